/* SPDX-License-Identifier: MIT */
/* Small-model layout of QUORVEX.EXE.
 *
 * The load image is the code segment (offset 0 = the image's first byte),
 * then, from the next paragraph, the data segment: its read-only and
 * initialised data come from the file, .bss and the stack follow in the
 * memory DOS adds (the MZ header's minimum allocation).  DS = ES = SS, so
 * every data pointer, including one to a local, is an offset in that one
 * segment.  Switch tables sit in .rodata and hold code offsets.
 *
 * The first bytes of the data segment stay unused so that no object has
 * offset 0, the null pointer.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__stack_size = 4096;

SECTIONS
{
    .text 0 : AT(0)
    {
        *(.text.dos_entry)
        *(.text .text.*)
        . = ALIGN(16);
    }
    __code_size = SIZEOF(.text);
    /* Paragraph of the data segment, counted from the code segment. */
    __data_paras = __code_size / 16;

    .data 0 : AT(__code_size)
    {
        LONG(0) LONG(0) LONG(0) LONG(0)
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(16);
    }
    __data_size = SIZEOF(.data);
    __image_size = __code_size + __data_size;

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }

    .stack (NOLOAD) :
    {
        . += __stack_size;
        __stack_top = .;
    }

    /* Nothing runs static constructors here: there must be none. */
    .ctors_check (NOLOAD) :
    {
        *(.init_array .init_array.* .ctors .ctors.* .preinit_array*)
    }

    /DISCARD/ :
    {
        *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*)
        *(.fini_array*) *(.dtors*)
    }
}

ASSERT(SIZEOF(.ctors_check) == 0, "static constructors are not supported")
ASSERT(__code_size <= 0x10000, "code does not fit one 64 KiB segment")
ASSERT(__stack_top < 0x10000, "data, .bss and stack do not fit one 64 KiB segment")

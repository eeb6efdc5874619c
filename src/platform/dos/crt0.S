// SPDX-License-Identifier: MIT
// Start-up of QUORVEX.EXE (real mode, small model, 386 or later).
//
// DOS enters here with DS = ES = the PSP.  This sets up the data segment
// (DS = ES = SS, stack at its top), clears .bss, copies what the C++ side
// needs out of the PSP and the environment, calls dos_start() and ends the
// process with its result as the exit status.  The tool's INT 23h and
// INT 24h handlers are in place before its first DOS call.
//
// Copied into the data segment (see dos_startup.h):
//   dos_tail, dos_tail_length  the command tail (PSP:81h, length at PSP:80h)
//   dos_path, dos_path_cut     the program path stored behind the
//                              environment strings (DOS 3.0 and later),
//                              empty on DOS 2; dos_path_cut = 1 when it did
//                              not fit
//   dos_version                DOS version, major in the low byte

#define TAIL_MAX 127
#define PATH_ROOM 256
#define ENV_MAX 0x8000

    .code16
    .section .text.dos_entry, "ax", @progbits
    .globl _start
_start:
    cld
    // The compiled code is 32-bit code with size prefixes: on an 8086 or a
    // 286 say so and stop, in instructions those can run.  FLAGS bits 12-15
    // stay set on an 8086 and cannot be set in real mode on a 286.
    pushfw
    popw    %ax
    movw    %ax, %cx
    andw    $0x0fff, %ax
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    andw    $0xf000, %ax
    cmpw    $0xf000, %ax
    je      no_386
    movw    %cx, %ax
    orw     $0x7000, %ax
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    pushw   %cx
    popfw
    testw   $0x7000, %ax
    jnz     cpu_ok
no_386:
    pushw   %cs
    popw    %ds
    movw    $no_386_text, %dx
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4c01, %ax
    int     $0x21

no_386_text:
    .ascii  "QUORVEX needs a 386 or later.\r\n$"

cpu_ok:
    movw    %cs, %dx
    addw    $__data_paras, %dx      // DX = data segment
    movw    %dx, %ss                // no interrupt between these two
    movl    $__stack_top, %esp      // the 32-bit code uses all of ESP
    movw    %dx, %es
    xorl    %ebp, %ebp

    // Clear .bss.
    movw    $__bss_start, %di
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb

    // The Ctrl-C and critical-error handlers before any DOS call: a call
    // may look for Ctrl-C, and DOS's own handler would end the program.
    calll   dos_install_handlers

    // DOS version: AL major, AH minor.  DS still addresses the PSP.
    movw    $0x3000, %ax
    int     $0x21
    movw    %ax, %es:dos_version

    // The command tail, at most 127 bytes; dos_start takes one of 126 or
    // more (a line DOSBox may have cut) as a line cut short (dos_args.h).
    xorw    %cx, %cx
    movb    0x80, %cl
    cmpw    $TAIL_MAX, %cx
    jbe     1f
    movw    $TAIL_MAX, %cx
1:  movw    %cx, %es:dos_tail_length
    movw    $0x81, %si
    movw    $dos_tail, %di
    rep movsb

    // The program path: DOS 3.0 and later store a word count and the full
    // path after the double zero that ends the environment strings.
    cmpb    $3, %es:dos_version
    jb      path_done
    movw    0x2c, %ax               // environment segment
    testw   %ax, %ax
    jz      path_done
    movw    %ax, %ds
    xorw    %si, %si
skip_string:
    cmpw    $ENV_MAX, %si
    jae     path_done
    lodsb
    testb   %al, %al
    jz      strings_end             // an empty string ends the block
skip_rest:
    cmpw    $ENV_MAX, %si
    jae     path_done
    lodsb
    testb   %al, %al
    jnz     skip_rest
    jmp     skip_string
strings_end:
    lodsw                           // count of strings that follow
    testw   %ax, %ax
    jz      path_done
    movw    $dos_path, %di
    movw    $PATH_ROOM, %cx
copy_path:
    lodsb
    stosb
    testb   %al, %al
    jz      path_done
    loop    copy_path
    // No room for the terminating zero: leave an empty text, marked cut.
    movb    $0, %es:dos_path
    movb    $1, %es:dos_path_cut

path_done:
    movw    %es, %ax
    movw    %ax, %ds
    calll   dos_start               // 32-bit call: the C++ side returns with retl
    movb    $0x4c, %ah              // AL = exit status
    int     $0x21

    .section .note.GNU-stack, "", @progbits

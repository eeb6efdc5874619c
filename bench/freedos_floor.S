# SPDX-License-Identifier: MIT
# FLOOR.COM, for bench/freedos_bench.py: the least a program must do to
# rewrite IN.DAT in place through DOS, and nothing else.  It opens the file
# twice, as the tool does, reads each 32 KiB chunk through one handle and
# writes the same bytes back through the other, commits the file and ends.
# No table, no lookup, no checks: its time is the floor under the tool's.
#
#   gcc -m16 -c freedos_floor.S && ld -m elf_i386 -Ttext 0x100 --oformat binary
        .code16
        .text
        .globl _start
        .set CHUNK, 0x8000
_start:
        mov $0x3d02, %ax        # open IN.DAT for reading and writing
        mov $name, %dx
        int $0x21
        jc fail
        mov %ax, %si            # the reader
        mov $0x3d02, %ax
        mov $name, %dx
        int $0x21
        jc fail
        mov %ax, %di            # the writer
next:
        mov $0x3f00, %ax        # read a chunk
        mov %si, %bx
        mov $CHUNK, %cx
        mov $buffer, %dx
        int $0x21
        jc fail
        test %ax, %ax
        jz done
        mov %ax, %cx            # write back what was read
        mov $0x4000, %ax
        mov %di, %bx
        mov $buffer, %dx
        int $0x21
        jc fail
        jmp next
done:
        mov $0x6800, %ax        # commit, as the tool does before "Done"
        mov %di, %bx
        int $0x21
        mov $0x3e00, %ax
        mov %di, %bx
        int $0x21
        mov $0x3e00, %ax
        mov %si, %bx
        int $0x21
        mov $0x4c00, %ax
        int $0x21
fail:
        mov $0x4c01, %ax
        int $0x21
name:   .asciz "IN.DAT"
        .balign 16
buffer:                         # CHUNK bytes, in the rest of the segment

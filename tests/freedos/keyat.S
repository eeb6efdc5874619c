// SPDX-License-Identifier: MIT
// KEYAT.COM K ARGS: runs \QUORVEX.EXE with ARGS as its command tail and
// ends with its exit status; at the program's first Get Version call
// (30h), the first DOS call of its start-up, the user "types" a key:
// K = C puts a Ctrl-C in the BIOS keyboard buffer (INT 16h, 05h), K = B
// presses Ctrl-Break (INT 1Bh, as the keyboard interrupt does).  The
// FreeDOS tests use it to stop the tool at its very start, at a known
// moment, which no key typed from outside the machine can hit.
#include "exec_child.inc"
    launcher_start

    // The tail: K, then the rest as the child's tail.
    xorb    %ch, %ch
    movb    0x80, %cl
    movw    $0x81, %si
    movw    %si, %bx
    addw    %cx, %bx
    movb    $0x0d, (%bx)            // a CR ends the tail, whatever DOS put there
1:  lodsb
    cmpb    $' ', %al
    je      1b
    movb    %al, kind
    movw    $child_tail + 1, %di
2:  lodsb
    stosb
    cmpb    $0x0d, %al
    jne     2b
    movw    %di, %ax
    subw    $child_tail + 2, %ax
    movb    %al, child_tail

    // INT 21h through the hook below for the child's run.
    movw    $0x3521, %ax
    int     $0x21
    movw    %bx, old21
    movw    %es, old21 + 2
    pushw   %cs
    popw    %es
    movw    $hook21, %dx
    movw    $0x2521, %ax
    int     $0x21
    movb    $1, armed

    movw    $program, %dx
    exec_child
    pushfw
    pushw   %ds
    ldsw    old21, %dx
    movw    $0x2521, %ax
    int     $0x21
    popw    %ds
    popfw
    jc      failed
    exit_as_child

// INT 21h: the first 30h call after the hook is set gets the key first.
hook21:
    cmpb    $0x30, %ah
    jne     chain
    cmpb    $0, %cs:armed
    je      chain
    movb    $0, %cs:armed
    pushw   %ax
    pushw   %cx
    cmpb    $'B', %cs:kind
    je      1f
    movw    $0x2e03, %cx            // scan code of C, ASCII 03h
    movb    $0x05, %ah
    int     $0x16
    jmp     2f
1:  int     $0x1b
2:  popw    %cx
    popw    %ax
chain:
    ljmpw   *%cs:old21

old21:
    .long   0
armed:
    .byte   0
kind:
    .byte   0
program:
    .asciz  "\\QUORVEX.EXE"
    exec_param child_tail
child_tail:
    .space  129

    .section .note.GNU-stack, "", @progbits

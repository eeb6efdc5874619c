// SPDX-License-Identifier: MIT
// CLOSE1.COM: closes its standard output (handle 1), then runs \QUORVEX.EXE
// with its own command tail and ends with that program's exit status.
// The FreeDOS tests use it to start the tool without a standard output.
    .code16
    .text
    .globl start
start:
    movw    $0x0ffe, %sp            // the stack stays inside the 4 KiB kept
    movw    $0x0100, %bx            // keep 4 KiB (PSP included), free the rest
    movb    $0x4a, %ah
    int     $0x21
    movw    $1, %bx                 // close standard output
    movb    $0x3e, %ah
    int     $0x21
    movw    %cs, param_tail_seg
    movw    %cs, param_fcb1_seg
    movw    %cs, param_fcb2_seg
    movw    $program, %dx
    movw    $param, %bx
    movw    $0x4b00, %ax
    int     $0x21
    movw    %cs, %ax                // DOS 2 keeps no registers over EXEC
    cli
    movw    %ax, %ss
    movw    $0x0ffe, %sp
    sti
    movw    %ax, %ds
    movw    %ax, %es
    jc      failed
    movb    $0x4d, %ah              // the child's exit status in AL
    int     $0x21
    movb    $0x4c, %ah
    int     $0x21
failed:
    movw    $0x4c7f, %ax
    int     $0x21

program:
    .asciz  "\\QUORVEX.EXE"
param:
    .word   0                       // the environment: a copy of ours
    .word   0x80                    // the command tail: ours
param_tail_seg:
    .word   0
    .word   0x5c
param_fcb1_seg:
    .word   0
    .word   0x6c
param_fcb2_seg:
    .word   0

    .section .note.GNU-stack, "", @progbits

// SPDX-License-Identifier: MIT
// CLOSE1.COM: closes its standard output (handle 1), then runs \QUORVEX.EXE
// with its own command tail and ends with that program's exit status.
// The FreeDOS tests use it to start the tool without a standard output.
#include "exec_child.inc"
    launcher_start
    movw    $1, %bx                 // close standard output
    movb    $0x3e, %ah
    int     $0x21
    movw    $program, %dx
    exec_child
    jc      failed
    exit_as_child

program:
    .asciz  "\\QUORVEX.EXE"
    exec_param 0x80                 // the command tail: ours

    .section .note.GNU-stack, "", @progbits

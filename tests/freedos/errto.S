// SPDX-License-Identifier: MIT
// ERRTO.COM FILE PROGRAM ARGS: runs PROGRAM (its full name, extension
// included) with ARGS as its command tail and its standard error (handle
// 2) on FILE, made anew, and ends with that program's exit status.  The
// FreeDOS tests use it to read what the tool writes to standard error,
// which COMMAND.COM cannot redirect.  Should the Ctrl-C or critical-error
// vector (INT 23h, 24h) not be as before once PROGRAM ended, it says so
// on standard error.
#include "exec_child.inc"
    launcher_start

    // The tail: FILE, PROGRAM, then the rest as the child's tail.
    xorb    %ch, %ch
    movb    0x80, %cl
    movw    $0x81, %si
    movw    %si, %bx
    addw    %cx, %bx
    movb    $0x0d, (%bx)            // a CR ends the tail, whatever DOS put there
    call    skip_blanks
    movw    %si, err_name
    call    end_word
    call    skip_blanks
    movw    %si, program
    call    end_word                // AL: what ended PROGRAM
    movw    $child_tail + 1, %di
    cmpb    $0x0d, %al
    je      2f
    movb    $' ', %al
    stosb
1:  lodsb
    cmpb    $0x0d, %al
    je      2f
    stosb
    jmp     1b
2:  movb    $0x0d, (%di)
    movw    %di, %ax
    subw    $child_tail + 1, %ax
    movb    %al, child_tail

    // Handle 2 onto FILE.
    movw    err_name, %dx
    xorw    %cx, %cx
    movb    $0x3c, %ah
    int     $0x21
    jc      failed
    movw    %ax, %bx
    movw    $2, %cx
    movb    $0x46, %ah
    int     $0x21
    jc      failed
    movb    $0x3e, %ah
    int     $0x21

    // PROGRAM's full path (60h), so that DOS stores it for the child.
    movw    program, %si
    movw    $full_path, %di
    movb    $0x60, %ah
    int     $0x21
    jc      3f
    movw    $full_path, program
3:
    movw    $0x3523, %ax
    int     $0x21
    movw    %bx, vector23
    movw    %es, vector23 + 2
    movw    $0x3524, %ax
    int     $0x21
    movw    %bx, vector24
    movw    %es, vector24 + 2
    pushw   %cs
    popw    %es

    movw    program, %dx
    exec_child
    jc      failed

    movw    $0x3523, %ax
    int     $0x21
    cmpw    %bx, vector23
    jne     moved
    movw    %es, %ax
    cmpw    %ax, vector23 + 2
    jne     moved
    movw    $0x3524, %ax
    int     $0x21
    cmpw    %bx, vector24
    jne     moved
    movw    %es, %ax
    cmpw    %ax, vector24 + 2
    je      status
moved:
    pushw   %cs
    popw    %es
    movw    $2, %bx
    movw    $moved_text_end - moved_text, %cx
    movw    $moved_text, %dx
    movb    $0x40, %ah
    int     $0x21
status:
    exit_as_child

// Moves SI past blanks and tabs.
skip_blanks:
    cmpb    $' ', (%si)
    je      1f
    cmpb    $0x09, (%si)
    jne     2f
1:  incw    %si
    jmp     skip_blanks
2:  ret

// Moves SI past a word and the blank after it, which becomes a zero.  At
// the tail's end (CR, or a zero left by an earlier word) SI stays on it,
// now a zero, and AL = 0Dh.
end_word:
    lodsb
    cmpb    $' ', %al
    je      1f
    cmpb    $0x09, %al
    je      1f
    cmpb    $0x0d, %al
    je      2f
    testb   %al, %al
    jnz     end_word
2:  decw    %si
    movb    $0, (%si)
    movb    $0x0d, %al
    ret
1:  movb    $0, -1(%si)
    ret

moved_text:
    .ascii  "ERRTO: INT 23h or 24h not restored\r\n"
moved_text_end:

err_name:
    .word   0
program:
    .word   0
vector23:
    .long   0
vector24:
    .long   0
    exec_param child_tail
child_tail:
    .space  129
full_path:
    .space  128

    .section .note.GNU-stack, "", @progbits

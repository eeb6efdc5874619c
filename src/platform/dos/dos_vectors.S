// SPDX-License-Identifier: MIT
// The tool's own Ctrl-C (INT 23h) and critical-error (INT 24h) handlers,
// and dos_install_handlers(), which points the two vectors at them for the
// run.  DOS puts both vectors back from the PSP when the program ends.
//
// DOS calls either handler with its own DS: each finds the data segment
// from CS (the small model's data follows the code, see dos16.ld) and keeps
// every register but the ones DOS says it may change.

    .code16
    .text

// INT 23h: notes the request in dos_break_seen and returns with IRET, so
// DOS goes on with the call it was in (restarting it when it had not begun).
int23_handler:
    pushw   %ds
    pushw   %ax
    movw    %cs, %ax
    addw    $__data_paras, %ax
    movw    %ax, %ds
    movb    $1, dos_break_seen
    popw    %ax
    popw    %ds
    iret

// INT 24h, entered with AH = what failed and which answers DOS allows
// (bit 3: Fail, DOS 3.0 and later) and DI's low byte = the error code.
// The code is kept in dos_critical_code.  Where Fail is allowed and the
// DOS knows it, the answer is Fail (AL = 3): the call ends with the carry
// set.  Otherwise (DOS 2, or an error that DOS offers no Fail for) none of
// DOS's answers is sound: Ignore would pass off lost data as read or
// written, Retry may repeat for ever, Abort ends the run without its
// closing line or its exit status.  The
// handler then does what DOS documents for a handler that takes control
// back: it drops DOS's frame and returns to the caller of INT 21h itself,
// with the carry set and AX = 53h (the code DOS 3 gives a call whose
// critical error was failed).  DOS is sound again at the next call above
// 0Ch, and every later call of the tool is one.
//
// The stack at entry (the caller's stack, as DOS documents it):
//   IP CS FLAGS            of the INT 24h, into DOS
//   AX BX CX DX SI DI BP DS ES   the caller's registers at INT 21h
//   IP CS FLAGS            of the INT 21h, into the caller
int24_handler:
    pushw   %ds
    pushw   %dx
    movw    %cs, %dx
    addw    $__data_paras, %dx
    movw    %dx, %ds
    movw    %di, %dx
    movb    %dl, dos_critical_code
    movb    $1, dos_critical_seen
    movb    dos_fail_allowed, %dl
    andb    %ah, %dl                // dos_fail_allowed is 08h or 00h
    popw    %dx
    popw    %ds
    jz      1f
    movb    $3, %al                 // Fail
    iret
1:  addw    $6, %sp                 // DOS's own return address and flags
    popw    %ax
    popw    %bx
    popw    %cx
    popw    %dx
    popw    %si
    popw    %di
    popw    %bp
    popw    %ds
    popw    %es
    pushw   %bp
    movw    %sp, %bp
    orw     $1, 6(%bp)              // the carry in the caller's FLAGS
    popw    %bp
    movw    $0x53, %ax
    iret

// void dos_install_handlers(): sets INT 23h and INT 24h (25h, DS:DX = the
// handler).  Called from the 32-bit C++ code: returns with retl.
    .globl  dos_install_handlers
dos_install_handlers:
    pushw   %ds
    pushw   %cs
    popw    %ds
    movw    $int23_handler, %dx
    movw    $0x2523, %ax
    int     $0x21
    movw    $int24_handler, %dx
    movw    $0x2524, %ax
    int     $0x21
    popw    %ds
    retl

    .section .note.GNU-stack, "", @progbits

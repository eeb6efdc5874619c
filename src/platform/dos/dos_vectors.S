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

// INT 23h.  Before the input file is opened (dos_break_deferred still 0:
// the banner, the table's open and read, a table typed at CON) the run
// ends at once with status 12 through 4Ch, which DOS allows a Ctrl-C
// handler; nothing has been opened for writing, and DOS closes what is
// open.  From then on it notes the request in dos_break_seen and returns
// with IRET, so DOS goes on with the call it was in (restarting it when it
// had not begun), and the pass ends before its first write-back or after
// the chunk in hand.
int23_handler:
    pushw   %ds
    pushw   %ax
    movw    %cs, %ax
    addw    $__data_paras, %ax
    movw    %ax, %ds
    cmpb    $0, dos_break_deferred
    je      1f
    movb    $1, dos_break_seen
    popw    %ax
    popw    %ds
    iret
1:  movw    $0x4c0c, %ax
    int     $0x21

// INT 24h, entered with AH = what failed and which answers DOS allows
// (bit 3 Fail, bit 4 Retry, bit 5 Ignore; bits 1-2 the disk area) and
// DI's low byte = the error code, which is kept in dos_critical_code.
// The answer is decided from those bits alone, never from the version
// (FreeDOS offers Fail under VERSION=2.11, for one):
// - Fail (AL = 3) wherever it is offered: the call ends with the carry
//   set, and DOS clears its critical-error state and the failed buffer.
// - Where it is not (DOS 2, whose AH has no such bits, or an error DOS
//   offers no Fail for), Abort (AL = 2): DOS ends the program through its
//   own exit, which leaves the kernel sound, at the price of the closing
//   line and the tool's exit status.  Ignore would pass off lost data as
//   read or written and may leave a sector of junk in DOS's buffers (a
//   FAT one included); Retry may repeat for ever; returning to the program
//   past DOS leaves its critical-error state set and the failed buffer
//   dirty, which hangs a later call or brings the prompt back to the next
//   program.
int24_handler:
    pushw   %ds
    pushw   %dx
    movw    %cs, %dx
    addw    $__data_paras, %dx
    movw    %dx, %ds
    movw    %di, %dx
    movb    %dl, dos_critical_code
    movb    $1, dos_critical_seen
    popw    %dx
    popw    %ds
    movb    $3, %al                 // Fail
    testb   $0x08, %ah
    jnz     1f
    movb    $2, %al                 // Abort
1:  iret

// void dos_install_handlers(): points INT 23h and INT 24h at the handlers
// by writing the interrupt table itself, with interrupts off: no DOS call
// (each may look for Ctrl-C, which DOS's own handler would answer by
// ending the program) comes before the tool's handler is in place.  The
// start-up calls it first of all; returns with retl.
    .globl  dos_install_handlers
dos_install_handlers:
    pushw   %es
    pushw   %ax
    pushfw
    xorw    %ax, %ax
    movw    %ax, %es
    cli
    movw    $int23_handler, %es:0x23*4
    movw    %cs, %es:0x23*4+2
    movw    $int24_handler, %es:0x24*4
    movw    %cs, %es:0x24*4+2
    popfw
    popw    %ax
    popw    %es
    retl

    .section .note.GNU-stack, "", @progbits

// SPDX-License-Identifier: MIT
// The doors of the DOS layer to DOS and the PC: INT 21h with a set of
// registers, the extended error, the BIOS tick count, and the records of
// the tool's own Ctrl-C and critical-error handlers (dos_vectors.S).
//
// Kept apart so that a host-side test can link the layer against a gate of
// its own that records every call (tests/dos16/dos_layer_test.cpp).
#ifndef QUORVEX_DOS_GATE_H
#define QUORVEX_DOS_GATE_H

#include <stdint.h>

// The registers an INT 21h call takes and gives back.
struct DosRegs {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
};

// Calls INT 21h; true when DOS left the carry flag clear.  The carry is set
// before the call, so a DOS that ignores an unknown function reports it as
// failed.
bool dos_call(DosRegs* r);

// Get Extended Error (59h, DOS 3.0 and later): the error code of the most
// recent failed DOS call.  The call changes CX, DX, SI, DI, BP, DS and ES;
// all are kept here.
uint16_t dos_extended_error();

// The BIOS tick count since midnight (0040:006Ch, about 18.2 a second),
// read from memory: INT 1Ah would clear the midnight flag DOS's date needs.
uint32_t dos_ticks();

// Whether a Ctrl-C (ASCII 03h) waits anywhere in the BIOS keyboard buffer
// (0040:001Ah head, 001Ch tail, the buffer from 0040:0080h to 0082h), read
// from memory without taking any key out.
bool dos_ctrl_c_typed();

extern "C" {
// Set by the INT 23h handler: Ctrl-C or Ctrl-Break reached DOS.
extern volatile uint8_t dos_break_seen;
// Set by the INT 24h handler (and cleared by the layer): a critical error
// happened, with DOS's code for it (0 write-protected, 2 drive not ready,
// ...; extended error 13h plus the code).
extern volatile uint8_t dos_critical_seen;
extern volatile uint8_t dos_critical_code;
// 0 until the input file is about to be opened: a Ctrl-C reaching INT 23h
// then ends the run at once (status 12).  Set by the layer, from when on
// the handler only notes it in dos_break_seen.
extern volatile uint8_t dos_break_deferred;
// Points INT 23h and INT 24h at the tool's handlers for the run; the
// start-up calls it before any DOS call.
void dos_install_handlers();
}

// The offset DOS wants in DS:DX or DS:SI for a data pointer.  In the small
// model DS = ES = SS is the one data segment, so it is the pointer's low
// 16 bits.
#if defined(QUORVEX_DOS_HOST_TEST)
uint16_t dos_offset(const void* p);
#else
inline uint16_t dos_offset(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}
#endif

#endif

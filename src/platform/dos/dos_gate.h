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

extern "C" {
// Set by the INT 23h handler: Ctrl-C or Ctrl-Break reached DOS.
extern volatile uint8_t dos_break_seen;
// Set by the INT 24h handler (and cleared by the layer): a critical error
// happened, with DOS's code for it (0 write-protected, 2 drive not ready,
// ...; extended error 13h plus the code).
extern volatile uint8_t dos_critical_seen;
extern volatile uint8_t dos_critical_code;
// 08h (AH's "Fail allowed" bit) where INT 24h may answer Fail, that is
// from DOS 3.0 on; 0 makes the handler return to the caller itself.
extern uint8_t dos_fail_allowed;
// Points INT 23h and INT 24h at the tool's handlers for the run.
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

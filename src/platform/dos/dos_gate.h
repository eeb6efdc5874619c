// SPDX-License-Identifier: MIT
// The one door of the DOS layer to DOS: INT 21h with a set of registers.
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

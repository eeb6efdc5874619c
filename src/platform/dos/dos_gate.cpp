// SPDX-License-Identifier: MIT
// INT 21h for the DOS layer (see dos_gate.h).
#include "dos_gate.h"

bool dos_call(DosRegs* r)
{
    bool carry;
    __asm__ volatile("stc\n\tint $0x21"
                     : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx),
                       "+S"(r->si), "+D"(r->di), "=@ccc"(carry)
                     :
                     : "memory");
    return !carry;
}

// SPDX-License-Identifier: MIT
// INT 21h and the PC's memory for the DOS layer (see dos_gate.h).
#include "dos_gate.h"

extern "C" {
volatile uint8_t dos_break_seen;
volatile uint8_t dos_critical_seen;
volatile uint8_t dos_critical_code;
uint8_t dos_fail_allowed;
}

bool dos_call(DosRegs* r)
{
    bool carry;
    // The "memory" clobber is needed because DOS reads and fills buffers known here only as 16-bit
    // offsets. AX is written back on failure too, which is where callers find the error code.
    __asm__ volatile("stc\n\tint $0x21"
                     : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx),
                       "+S"(r->si), "+D"(r->di), "=@ccc"(carry)
                     :
                     : "memory");
    return !carry;
}

uint16_t dos_extended_error()
{
    uint16_t ax = 0x5900;
    uint16_t bx = 0;
    // DS, ES and EBP are saved by hand, as a clobber list cannot name the segment registers.
    __asm__ volatile("pushw %%ds\n\tpushw %%es\n\tpushl %%ebp\n\t"
                     "int $0x21\n\t"
                     "popl %%ebp\n\tpopw %%es\n\tpopw %%ds"
                     : "+a"(ax), "+b"(bx)
                     :
                     : "ecx", "edx", "esi", "edi", "cc", "memory");
    return ax;
}

uint32_t dos_ticks()
{
    uint32_t ticks;
    uint16_t bios_data = 0x40;
    // FS is borrowed so that DS stays on the data segment. The single 32-bit load keeps a timer
    // interrupt from splitting the count's two halves.
    __asm__ volatile("pushw %%fs\n\tmovw %w1, %%fs\n\tmovl %%fs:0x6c, %0\n\tpopw %%fs"
                     : "=r"(ticks)
                     : "r"(bios_data));
    return ticks;
}

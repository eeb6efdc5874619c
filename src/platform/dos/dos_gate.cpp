// SPDX-License-Identifier: MIT
// INT 21h and the PC's memory for the DOS layer (see dos_gate.h).
#include "dos_gate.h"

extern "C" {
volatile uint8_t dos_break_seen;
volatile uint8_t dos_critical_seen;
volatile uint8_t dos_critical_code;
volatile uint8_t dos_break_deferred;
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

bool dos_ctrl_c_typed()
{
    // Head, tail and the buffer's bounds, as offsets into segment 40h; a
    // BIOS that keeps no bounds (an old PC's, zero there) uses 1Eh..3Eh.
    // Interrupts are off while the words are read, so that the keyboard
    // interrupt does not move head or tail in between.
    uint16_t bios_data = 0x40;
    uint16_t head = 0;
    uint16_t tail = 0;
    uint16_t start = 0;
    uint16_t end = 0;
    __asm__ volatile("pushw %%fs\n\tpushfw\n\tcli\n\tmovw %w4, %%fs\n\t"
                     "movw %%fs:0x1a, %w0\n\tmovw %%fs:0x1c, %w1\n\t"
                     "movw %%fs:0x80, %w2\n\tmovw %%fs:0x82, %w3\n\t"
                     "popfw\n\tpopw %%fs"
                     : "=&r"(head), "=&r"(tail), "=&r"(start), "=&r"(end)
                     : "r"(bios_data)
                     : "memory");
    if (start == 0 || end <= start || end > 0x200 || (end - start) % 2 != 0) {
        start = 0x1E;
        end = 0x3E;
    }
    if (head < start || head >= end || tail < start || tail >= end)
        return false;
    // Each key is a word, its ASCII code in the low byte.  At most the
    // buffer's length is looked at, so a head or tail changed meanwhile
    // cannot make this go round for ever.
    for (uint16_t at = head, seen = 0; at != tail && seen < end - start; seen += 2) {
        uint8_t ascii = 0;
        uint32_t address = at;
        __asm__ volatile("pushw %%fs\n\tmovw %w1, %%fs\n\tmovb %%fs:(%2), %0\n\tpopw %%fs"
                         : "=q"(ascii)
                         : "r"(bios_data), "r"(address)
                         : "memory");
        if (ascii == 0x03)
            return true;
        at = static_cast<uint16_t>(at + 2 >= end ? start : at + 2);
    }
    return false;
}

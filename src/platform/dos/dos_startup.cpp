// SPDX-License-Identifier: MIT
// The process's start in the DOS layer: dos_start, which crt0.S calls with
// the command tail and the program path in the data segment, the standard
// handles made whole, the program's own path, the clock and the Ctrl-C and
// Ctrl-Break check.
#include "platform/platform.h"

#include "dos_args.h"
#include "dos_layer.h"
#include "dos_startup.h"

extern "C" {
char dos_tail[128];
uint16_t dos_tail_length;
char dos_path[256];
uint8_t dos_path_cut;
uint16_t dos_version;
}

namespace {

// The progress line's clock: the BIOS ticks, with a day added at each
// midnight, when the count starts again.
struct Clock {
    uint32_t last_ticks;
    uint32_t days_ms;
};
Clock clock;

// Handles 0, 1 and 2 must not be free when the tool opens its files: DOS
// hands out the lowest free handle, and the tool's text, written to handle
// 1 at exit, would land in the input file.  A closed one is opened on NUL.
void open_standard_handles()
{
    static const char kNul[] = "NUL";
    for (int handle = 0; handle <= 2; ++handle) {
        DosRegs probe = {0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0};
        if (dos_call(&probe) || probe.ax != kInvalidHandle)
            continue;
        int opened = dos_open(kNul, kAccessReadWrite);
        if (opened == kNoHandle || opened == handle)
            continue;
        // Not the lowest free one (cannot happen on DOS, whose lowest free
        // handle this is): move it there with Force Duplicate (46h).
        DosRegs force = {0x4600, static_cast<uint16_t>(opened), static_cast<uint16_t>(handle),
                         0, 0, 0};
        if (dos_call(&force))
            dos_close_spare(opened);
    }
}

}  // namespace

const char* plat_self_path(const char* argv0)
{
    // The start-up put the system's program path (or "" on DOS 2) in argv[0].
    return dos_path_cut ? nullptr : argv0;
}

uint32_t plat_millis()
{
    // One read of memory per call.  A tick is 3600 / 65536 s; 55 - 3/40 ms
    // is that to 0.01 per cent.
    uint32_t ticks = dos_ticks();
    if (ticks < clock.last_ticks)
        clock.days_ms += 24u * 3600u * 1000u;
    clock.last_ticks = ticks;
    return clock.days_ms + ticks * 55u - ticks * 3u / 40u;
}

bool plat_interrupted()
{
    // With BREAK OFF, DOS looks for Ctrl-C and Ctrl-Break only during its
    // character calls, never during disk transfers, and a run whose text
    // goes to files makes none until it ends.  Check Standard Input Status
    // (0Bh), the cheapest of those calls, gives it a look once per chunk:
    // a Ctrl-C waiting there calls INT 23h, whose handler sets
    // dos_break_seen.  DOS looks at the next key only, so a Ctrl-C typed
    // behind another key is looked for in the BIOS keyboard buffer, where
    // it stays, as do the keys before it.
    if (!dos_break_seen) {
        DosRegs r = {0x0B00, 0, 0, 0, 0, 0};
        dos_call(&r);
    }
    if (!dos_break_seen && dos_ctrl_c_typed())
        dos_break_seen = 1;
    return dos_break_seen != 0;
}

extern "C" int dos_start()
{
    dos_files_start();
    open_standard_handles();
    enum { kMaxArgs = 64 };
    static char text[2 * sizeof dos_tail];
    static const char* argv[kMaxArgs + 1];
    int argc = kLineCut;
    argv[0] = dos_path;
    if (dos_tail_length < kTailFull)
        argc = split_command_tail(dos_tail, dos_tail_length, dos_path, text, argv, kMaxArgs);
    // The program closes every handle it opened before it returns, while
    // the tool's INT 24h handler still answers a critical error a close may
    // meet.
    int status = program_main(argc, argv);
    return status & 0xFF;
}

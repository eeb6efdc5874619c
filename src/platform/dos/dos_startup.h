// SPDX-License-Identifier: MIT
// What the start-up (crt0.S) hands the C++ side of the DOS build.
#ifndef QUORVEX_DOS_STARTUP_H
#define QUORVEX_DOS_STARTUP_H

#include <stdint.h>

extern "C" {

// Filled by the start-up before dos_start() runs; the sizes match crt0.S.
extern char dos_tail[128];        // the command tail, zero-terminated
extern uint16_t dos_tail_length;  // its length (0..127)
extern char dos_path[256];        // the program path, or "" (DOS 2)
extern uint8_t dos_path_cut;      // 1 when the program path did not fit
extern uint16_t dos_version;      // major in the low byte, minor in the high

// Splits the tail (one that fills the PSP goes to the tool as kLineCut),
// runs the tool, writes out what is still buffered and returns the exit
// status.
int dos_start();
}

#endif

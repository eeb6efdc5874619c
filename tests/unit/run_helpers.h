// SPDX-License-Identifier: MIT
// What the unit tests of whole runs over the fault platform share: the
// banner every run prints first, the table most runs use, the handles the
// fault platform gives the table and the input, and a run of the tool on
// "in.dat" with the table "t.cxm".
#ifndef QUORVEX_TEST_RUN_HELPERS_H
#define QUORVEX_TEST_RUN_HELPERS_H

#include "fault_platform.h"
#include "platform/platform.h"

inline const char kBanner[] = "Quorvex v" QUORVEX_VERSION "\nCopyright (c) 2026 the Quorvex developers\n\n";
inline const fault::Bytes kTable = {'a', 'b', 'x', 'x', 0x00, 0xff};

inline constexpr int kTableHandle = 3;  // the first handle opened
inline constexpr int kInputHandle = 4;

inline int run()
{
    const char* argv[] = {"quorvex", "in.dat", "t.cxm"};
    return quorvex_main(3, argv);
}

#endif

// SPDX-License-Identifier: MIT
// The table tool's entry.  Every start-up calls quorvex_main; the qvtable
// programs link this file, whose definition the linker then takes, so the
// tool's own (main.cpp) is never pulled out of the core library.
#include "platform/platform.h"

int quorvex_main(int argc, const char* const* argv)
{
    return qvtable_main(argc, argv);
}

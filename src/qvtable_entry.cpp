// SPDX-License-Identifier: MIT
// The table tool's entry: the qvtable programs link this file.
#include "platform/platform.h"

int program_main(int argc, const char* const* argv)
{
    return qvtable_main(argc, argv);
}

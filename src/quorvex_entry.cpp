// SPDX-License-Identifier: MIT
// The tool's entry: the quorvex programs link this file.
#include "platform/platform.h"

int program_main(int argc, const char* const* argv)
{
    return quorvex_main(argc, argv);
}

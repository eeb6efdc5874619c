// SPDX-License-Identifier: MIT
// Test program for the stack protection of the Windows build: the win32
// platform layer (its guard word and failure routine, no libssp) with an
// entry routine of its own that copies entry 0 into an 8-byte stack buffer,
// 4 bytes of it normally and 64 bytes when it is given any argument.  The
// overrun must end the process with STATUS_STACK_BUFFER_OVERRUN before the
// routine returns.
#include "platform/platform.h"

#include <string.h>

namespace {

__attribute__((noinline)) void copy_name(const char* text, size_t length)
{
    char small[8];
    memcpy(small, text, length);
    small[3] = '\0';
    plat_write_stream(kStdout, small, static_cast<uint32_t>(strlen(small)));
    plat_write_stream(kStdout, "\r\n", 2);
}

char long_name[64] = "overrun overrun overrun overrun overrun overrun overrun overrun";

}  // namespace

int program_main(int argc, const char* const* /*argv*/)
{
    if (argc > 1)
        copy_name(long_name, sizeof long_name);
    else
        copy_name("ok", 3);
    return 0;
}

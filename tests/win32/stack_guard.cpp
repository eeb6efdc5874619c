// SPDX-License-Identifier: MIT
// Test program for the stack protection of the Windows build: the win32
// platform layer (its guard word and failure routine, no libssp) with an
// entry routine of its own.  Given "guard" it prints the guard word the
// start-up drew, in hex; given any other argument it copies 64 bytes into
// an 8-byte stack buffer, which must end the process with
// STATUS_STACK_BUFFER_OVERRUN before the routine returns; given none it
// copies 4 bytes there and ends normally.
#include "platform/platform.h"

#include <stdint.h>
#include <string.h>

extern "C" uintptr_t __stack_chk_guard;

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

void show_guard()
{
    char text[2 * sizeof __stack_chk_guard + 2];
    uintptr_t guard = __stack_chk_guard;
    for (size_t i = 0; i < 2 * sizeof guard; ++i)
        text[i] = "0123456789abcdef"[(guard >> (4 * (2 * sizeof guard - 1 - i))) & 0xF];
    text[2 * sizeof guard] = '\r';
    text[2 * sizeof guard + 1] = '\n';
    plat_write_stream(kStdout, text, sizeof text);
}

}  // namespace

int program_main(int argc, const char* const* argv)
{
    if (argc > 1 && strcmp(argv[1], "guard") == 0)
        show_guard();
    else if (argc > 1)
        copy_name(long_name, sizeof long_name);
    else
        copy_name("ok", 3);
    return 0;
}

// SPDX-License-Identifier: MIT
// The POSIX layer's output streams: bytes written whole to a descriptor,
// and whether one is a terminal.
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"

#include <errno.h>
#include <unistd.h>

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    while (count > 0) {
        ssize_t put = SYSCALL(write)(stream, bytes, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        count -= static_cast<uint32_t>(put);
    }
    return true;
}

bool plat_is_terminal(int stream)
{
    return SYSCALL(isatty)(stream) == 1;
}

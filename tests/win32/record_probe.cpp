// SPDX-License-Identifier: MIT
// Test program for the Windows layer's record of a cut run, with an entry
// routine of its own.
//
//   record_probe FILE STEP...
//       Opens FILE for rewriting and takes each STEP in turn, printing one
//       line for each:
//         w:TEXT  plat_record_write of TEXT: "write kept", "write nowhere",
//                 or "write failed REASON"
//         big     the same with 4085 bytes, one more than a slot holds
//         r       plat_record_read: "read N TEXT", or "read -1 REASON"
//         r:N     the same into a buffer of N bytes
//         x       plat_record_remove: "remove 1", or "remove 0 REASON"
//         c       closes FILE and opens it again: "reopened"
//         s       whether FILE's volume has named streams: "streams 1" or
//                 "streams 0"
//       Ends with status 0, or 255 when FILE cannot be opened.
#define WIN32_LEAN_AND_MEAN
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"

namespace {

char text[8192];

void say(const char* words)
{
    DWORD length = static_cast<DWORD>(strlen(words));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), words, length, &written, nullptr);
}

void say_number(long value)
{
    char digits[16];
    int used = 15;
    digits[used] = '\0';
    bool negative = value < 0;
    unsigned long left = negative ? 0ul - static_cast<unsigned long>(value)
                                  : static_cast<unsigned long>(value);
    do {
        digits[--used] = static_cast<char>('0' + left % 10);
        left /= 10;
    } while (left != 0);
    if (negative)
        digits[--used] = '-';
    say(digits + used);
}

void say_write(int result)
{
    say(result == kRecordKept ? "write kept" : result == kRecordNowhere ? "write nowhere"
                                                                         : "write failed ");
    if (result == kRecordFailed)
        say(plat_reason());
    say("\n");
}

void read_step(int handle, const char* path, uint32_t capacity)
{
    int32_t got = plat_record_read(handle, path, text, capacity);
    say("read ");
    say_number(got);
    say(" ");
    if (got < 0) {
        say(plat_reason());
    } else {
        text[got] = '\0';
        say(text);
    }
    say("\n");
}

// The volume of FILE (an ASCII name), asked through a handle of the probe's
// own.
bool has_streams(const char* path)
{
    HANDLE os = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (os == INVALID_HANDLE_VALUE)
        return false;
    DWORD flags = 0;
    bool streams = GetVolumeInformationByHandleW(os, nullptr, 0, nullptr, nullptr, &flags,
                                                 nullptr, 0) != 0 &&
                   (flags & FILE_NAMED_STREAMS) != 0;
    CloseHandle(os);
    return streams;
}

}  // namespace

int program_main(int argc, const char* const* argv)
{
    if (argc < 3)
        return 2;
    const char* path = argv[1];
    int handle = plat_open_rewrite(path);
    if (handle == kNoHandle)
        return 255;
    for (int i = 2; i < argc; ++i) {
        const char* step = argv[i];
        if (strncmp(step, "w:", 2) == 0) {
            say_write(plat_record_write(handle, path, step + 2,
                                        static_cast<uint32_t>(strlen(step + 2))));
        } else if (strcmp(step, "big") == 0) {
            memset(text, 'b', 4085);
            say_write(plat_record_write(handle, path, text, 4085));
        } else if (strcmp(step, "r") == 0) {
            read_step(handle, path, sizeof text - 1);
        } else if (strncmp(step, "r:", 2) == 0) {
            read_step(handle, path, static_cast<uint32_t>(strtoul(step + 2, nullptr, 10)));
        } else if (strcmp(step, "x") == 0) {
            bool gone = plat_record_remove(handle, path);
            say(gone ? "remove 1" : "remove 0 ");
            if (!gone)
                say(plat_reason());
            say("\n");
        } else if (strcmp(step, "c") == 0) {
            if (!plat_close(handle))
                return 255;
            handle = plat_open_rewrite(path);
            if (handle == kNoHandle)
                return 255;
            say("reopened\n");
        } else if (strcmp(step, "s") == 0) {
            say(has_streams(path) ? "streams 1\n" : "streams 0\n");
        } else {
            return 2;
        }
    }
    plat_close(handle);
    return 0;
}

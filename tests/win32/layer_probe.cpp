// SPDX-License-Identifier: MIT
// Test program for the Windows layer's file calls, with an entry routine of
// its own; built with the layer's stop inside the end write-back.
//
//   layer_probe cut-before FILE
//   layer_probe cut-in-view FILE
//       Opens FILE for rewriting, takes its size, reads its last 64 KiB and
//       writes them back through plat_write_back, then flushes and prints
//       "write N" (the count stored, or -1 and the reason), "size N" (the
//       size now).  Before that write (cut-before), or once its view is
//       mapped (cut-in-view), it prints "cut", and goes on when a line comes
//       on standard input: the driver cuts the file in between.
//   layer_probe reason HEX
//       Prints the reason plat_reason gives for a failed open when the
//       system's message is HEX, UTF-16 units in 4-digit hexadecimal: the
//       program's own import entry of FormatMessageW, which the layer calls
//       through, is pointed at a stand-in that gives that text.
#define WIN32_LEAN_AND_MEAN
#include <string.h>
#include <windows.h>

#include "platform/platform.h"

extern "C" {
extern void* imported_format_message __asm__("__imp__FormatMessageW@28");
}

namespace {

enum { kChunk = 64 * 1024 };

char chunk[kChunk];
wchar_t message[512];
DWORD message_length;
bool stop_in_view;

void say(const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

void say_number(const char* label, long long value)
{
    char text[32];
    int used = 31;
    text[used] = '\0';
    bool negative = value < 0;
    unsigned long long left = negative ? 0ull - static_cast<unsigned long long>(value)
                                       : static_cast<unsigned long long>(value);
    do {
        text[--used] = static_cast<char>('0' + left % 10);
        left /= 10;
    } while (left != 0);
    if (negative)
        text[--used] = '-';
    say(label);
    say(text + used);
}

// Says "cut" and waits for the driver's line.
void wait_for_cut()
{
    say("cut\n");
    char line[8];
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &got, nullptr) || got == 0)
        ExitProcess(254);
}

int cut_run(const char* path, bool in_view)
{
    int handle = plat_open_rewrite(path);
    FilePos size = 0;
    if (handle == kNoHandle || !plat_size(handle, &size) || size < kChunk)
        return 255;
    FilePos last = size - kChunk;
    if (plat_read_at(handle, last, chunk, kChunk) != kChunk)
        return 255;
    stop_in_view = in_view;
    if (!in_view)
        wait_for_cut();
    int32_t put = plat_write_back(handle, last, chunk, kChunk, size);
    say_number("write ", put);
    if (put < 0) {
        say(" ");
        say(plat_reason());
    }
    say("\n");
    plat_sync(handle);
    if (!plat_size(handle, &size))
        return 255;
    say_number("size ", static_cast<long long>(size));
    say("\n");
    plat_close(handle);
    return 0;
}

DWORD WINAPI given_message(DWORD, LPCVOID, DWORD, DWORD, LPWSTR out, DWORD capacity, va_list*)
{
    if (message_length >= capacity)
        return 0;
    for (DWORD i = 0; i <= message_length; ++i)
        out[i] = message[i];
    return message_length;
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int reason_run(const char* hex)
{
    for (const char* p = hex; p[0] != '\0'; p += 4) {
        unsigned unit = 0;
        for (int k = 0; k < 4; ++k) {
            int digit = hex_digit(p[k]);
            if (digit < 0 || message_length + 1 >= sizeof message / sizeof message[0])
                return 255;
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        message[message_length++] = static_cast<wchar_t>(unit);
    }
    message[message_length] = 0;
    DWORD was = 0;
    if (!VirtualProtect(&imported_format_message, sizeof imported_format_message, PAGE_READWRITE,
                        &was))
        return 255;
    imported_format_message = reinterpret_cast<void*>(&given_message);
    VirtualProtect(&imported_format_message, sizeof imported_format_message, was, &was);
    if (plat_open_read("no such folder\\no such file") != kNoHandle)
        return 255;
    say(plat_reason());
    say("\n");
    return 0;
}

}  // namespace

void quorvex_end_view_hook()
{
    if (stop_in_view)
        wait_for_cut();
}

int program_main(int argc, const char* const* argv)
{
    if (argc == 3 && strcmp(argv[1], "cut-before") == 0)
        return cut_run(argv[2], false);
    if (argc == 3 && strcmp(argv[1], "cut-in-view") == 0)
        return cut_run(argv[2], true);
    if (argc == 3 && strcmp(argv[1], "reason") == 0)
        return reason_run(argv[2]);
    return 2;
}

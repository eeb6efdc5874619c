// SPDX-License-Identifier: MIT
// Test program for the Windows layer's standard streams: the win32 platform
// layer and the core's output and progress code, with an entry routine of
// its own.
//
//   console_probe progress
//       Draws the progress line through the core for about two seconds (it
//       shows after one), then prints "done".  Exits with 1 when standard
//       output is a console (plat_is_terminal), plus 2 when standard error
//       is one.
//   console_probe bytes HEX...
//       Hands each HEX argument's bytes to plat_write_stream(kStdout) as one
//       call, as they are: the file or pipe path.
//   console_probe units HEX...
//       The same, with every stream taken for a console and WriteConsoleW
//       only recorded: at exit, each call it got is printed as one line of
//       4-digit hexadecimal UTF-16 units.
//
// For "units", the program's own import entries of GetConsoleMode and
// WriteConsoleW, which the layer calls through, are pointed at the stand-ins
// below before the layer's start-up looks at the streams.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "output.h"
#include "platform/platform.h"
#include "progress.h"

extern "C" {
extern void* imported_get_console_mode __asm__("__imp__GetConsoleMode@8");
extern void* imported_write_console __asm__("__imp__WriteConsoleW@20");
}

namespace {

enum { kLogUnits = 1 << 16, kMaxCalls = 4096 };

wchar_t logged_units[kLogUnits];
DWORD logged_ends[kMaxCalls];  // where each call's units end
DWORD logged_calls;
DWORD logged_used;

BOOL WINAPI any_console_mode(HANDLE, LPDWORD mode)
{
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
}

BOOL WINAPI record_console_write(HANDLE, const VOID* units, DWORD count, LPDWORD written, LPVOID)
{
    if (logged_calls == kMaxCalls || logged_used + count > kLogUnits)
        return FALSE;
    for (DWORD i = 0; i < count; ++i)
        logged_units[logged_used++] = static_cast<const wchar_t*>(units)[i];
    logged_ends[logged_calls++] = logged_used;
    *written = count;
    return TRUE;
}

void say(const char* text, DWORD length)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

void print_log()
{
    const char* hex = "0123456789abcdef";
    DWORD start = 0;
    for (DWORD call = 0; call < logged_calls; ++call) {
        for (DWORD i = start; i < logged_ends[call]; ++i) {
            unsigned unit = static_cast<uint16_t>(logged_units[i]);
            char text[5] = {hex[unit >> 12], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15],
                            hex[unit & 15], i + 1 < logged_ends[call] ? ' ' : '\n'};
            say(text, 5);
        }
        start = logged_ends[call];
    }
}

void point_at(void** entry, void* function)
{
    DWORD was = 0;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &was))
        ExitProcess(255);
    *entry = function;
    VirtualProtect(entry, sizeof *entry, was, &was);
}

// Runs before the layer's wmain, so that its look at the streams already
// meets the stand-in.
__attribute__((constructor)) void record_units_when_asked()
{
    if (wcsstr(GetCommandLineW(), L" units") == nullptr)
        return;
    point_at(&imported_get_console_mode, reinterpret_cast<void*>(&any_console_mode));
    point_at(&imported_write_console, reinterpret_cast<void*>(&record_console_write));
    atexit(print_log);
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

char chunk[1 << 16];

int write_chunks(int argc, const char* const* argv)
{
    for (int a = 2; a < argc; ++a) {
        uint32_t used = 0;
        for (const char* p = argv[a]; p[0] != '\0' && p[1] != '\0'; p += 2) {
            int high = hex_digit(p[0]);
            int low = hex_digit(p[1]);
            if (high < 0 || low < 0 || used == sizeof chunk)
                return 255;
            chunk[used++] = static_cast<char>(high << 4 | low);
        }
        if (!plat_write_stream(kStdout, chunk, used))
            return 254;
    }
    return 0;
}

bool same(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

int program_main(int argc, const char* const* argv)
{
    if (argc >= 2 && (same(argv[1], "bytes") || same(argv[1], "units")))
        return write_chunks(argc, argv);
    if (argc != 2 || !same(argv[1], "progress"))
        return 2;
    const FilePos total = 10 << 20;
    begin_progress(total);
    for (FilePos step = 1; step <= 8; ++step) {
        Sleep(250);
        show_progress(total / 8 * step);
    }
    print_out("done\n");
    flush_output();
    return (plat_is_terminal(kStdout) ? 1 : 0) | (plat_is_terminal(kStderr) ? 2 : 0);
}

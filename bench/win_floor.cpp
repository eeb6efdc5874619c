// SPDX-License-Identifier: MIT
// win_floor.exe, for bench/compare.py: the least a Windows program must do
// to rewrite a file in place, and nothing else.  It opens the file once,
// reads each 64 KiB chunk and writes the same bytes back at the same place
// through that one handle (the place given with each call, so no pointer
// moves), flushes the file and ends.  No table, no lookup, no size checks:
// its time is the floor under the Windows build's.
//
//   win_floor.exe FILE
#include <windows.h>

namespace {

enum { kChunk = 64 * 1024 };
unsigned char buffer[kChunk];

OVERLAPPED at(unsigned long long position)
{
    OVERLAPPED place = {};
    place.Offset = static_cast<DWORD>(position);
    place.OffsetHigh = static_cast<DWORD>(position >> 32);
    return place;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    unsigned long long position = 0;
    for (;;) {
        OVERLAPPED from = at(position);
        DWORD got = 0;
        if (!ReadFile(file, buffer, kChunk, &got, &from)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return 4;
        }
        if (got == 0)
            break;
        OVERLAPPED to = at(position);
        DWORD put = 0;
        if (!WriteFile(file, buffer, got, &put, &to) || put != got)
            return 5;
        position += got;
    }
    if (!FlushFileBuffers(file))
        return 6;
    return CloseHandle(file) ? 0 : 7;
}

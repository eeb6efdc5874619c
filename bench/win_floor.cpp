// SPDX-License-Identifier: MIT
// win_floor.exe, for bench/compare.py: the least a Windows program must do
// to rewrite a file in place, and nothing else.  It opens the file once,
// reads each 64 KiB chunk, moves the file pointer back to the chunk's start
// and writes the same bytes there through that one handle, flushes the file
// and ends.  No table, no lookup, no size checks: its time is the floor
// under the Windows build's.  (Positioned calls, an OVERLAPPED offset with
// each ReadFile and WriteFile in place of the pointer move, took twice as
// long under Wine: this loop is the faster floor.)
//
//   win_floor.exe FILE
#include <windows.h>

namespace {

enum { kChunk = 64 * 1024 };
unsigned char buffer[kChunk];

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    LARGE_INTEGER position;
    position.QuadPart = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, kChunk, &got, nullptr))
            return 4;
        if (got == 0)
            break;
        DWORD put = 0;
        if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
            !WriteFile(file, buffer, got, &put, nullptr) || put != got)
            return 5;
        position.QuadPart += got;
    }
    if (!FlushFileBuffers(file))
        return 6;
    return CloseHandle(file) ? 0 : 7;
}

// SPDX-License-Identifier: MIT
// Prototype, not built: WORKERS threads copy 1 MiB chunks out of a view of
// the whole file and write them back in turns through the one handle (a
// pointer move and WriteFile).  MODE bit 2 asks the file's size before
// each write.  No lookup.
//   i686-w64-mingw32-g++ -O2 -municode -static bench/prototypes/win_view_threads.cpp -o view.exe
//   wine view.exe FILE WORKERS MODE
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
enum { kChunk = 1024 * 1024 };
static HANDLE file; static LONGLONG size; static int workers; static int mode;
static volatile LONG turn;
static unsigned char buffers[8][kChunk];
static unsigned char* view;
static DWORD WINAPI work(void* arg) {
    int w = (int)(INT_PTR)arg;
    unsigned char* buffer = buffers[w];
    LONGLONG chunks = (size + kChunk - 1) / kChunk;
    for (LONGLONG c = w; c < chunks; c += workers) {
        LONGLONG pos = c * kChunk;
        DWORD got = (DWORD)(size - pos < kChunk ? size - pos : kChunk);
        memcpy(buffer, view + pos, got);
        for (DWORD i = 0; i < got; i += 64) buffer[i] ^= 0;
        while (turn != (LONG)c) YieldProcessor();
        LARGE_INTEGER sz; if (mode & 2) GetFileSizeEx(file, &sz);
        LARGE_INTEGER p; p.QuadPart = pos;
        DWORD put = 0;
        if (!SetFilePointerEx(file, p, nullptr, FILE_BEGIN) || !WriteFile(file, buffer, got, &put, nullptr) || put != got) exit(5);
        InterlockedIncrement(&turn);
    }
    return 0;
}
int wmain(int argc, wchar_t** argv) {
    workers = _wtoi(argv[2]); mode = argc > 3 ? _wtoi(argv[3]) : 0;
    file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER s; GetFileSizeEx(file, &s); size = s.QuadPart;
    HANDLE m = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    view = (unsigned char*)MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    if (!view) return 9;
    HANDLE t[8];
    for (int i = 1; i < workers; ++i) t[i] = CreateThread(nullptr, 65536, work, (void*)(INT_PTR)i, 0, nullptr);
    work(0);
    for (int i = 1; i < workers; ++i) WaitForSingleObject(t[i], INFINITE);
    UnmapViewOfFile(view); CloseHandle(m);
    FlushFileBuffers(file); CloseHandle(file); return 0;
}

// SPDX-License-Identifier: MIT
// Prototype, not built: win_floor.exe's loop on WORKERS threads, each
// ReadFile and WriteFile with an OVERLAPPED offset on the one handle, the
// writes in turns.  MODE bits: 1 yields while waiting, 2 asks the file's
// size before each write.
//   i686-w64-mingw32-g++ -O2 -municode -static bench/prototypes/win_positioned_threads.cpp -o positioned.exe
//   wine positioned.exe FILE WORKERS MODE
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
enum { kChunk = 64 * 1024 };
static HANDLE file; static LONGLONG size; static int workers; static int mode;
static volatile LONG turn;
static unsigned char buffers[8][kChunk];
static DWORD WINAPI work(void* arg) {
    int w = (int)(INT_PTR)arg;
    unsigned char* buffer = buffers[w];
    LONGLONG chunks = (size + kChunk - 1) / kChunk;
    for (LONGLONG c = w; c < chunks; c += workers) {
        OVERLAPPED o = {}; LONGLONG pos = c * kChunk;
        o.Offset = (DWORD)pos; o.OffsetHigh = (DWORD)(pos >> 32);
        DWORD got = 0;
        if (!ReadFile(file, buffer, kChunk, &got, &o)) { printf("read %lu\n", GetLastError()); exit(4); }
        for (DWORD i = 0; i < got; i += 64) buffer[i] ^= 0;  // touch
        while (turn != (LONG)c) { if (mode & 1) SwitchToThread(); else YieldProcessor(); }
        OVERLAPPED ow = {}; ow.Offset = o.Offset; ow.OffsetHigh = o.OffsetHigh;
        LARGE_INTEGER sz; if (mode & 2) GetFileSizeEx(file, &sz);
        DWORD put = 0;
        if (!WriteFile(file, buffer, got, &put, &ow) || put != got) exit(5);
        InterlockedIncrement(&turn);
    }
    return 0;
}
int wmain(int argc, wchar_t** argv) {
    workers = _wtoi(argv[2]); mode = argc > 3 ? _wtoi(argv[3]) : 0;
    file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER s; GetFileSizeEx(file, &s); size = s.QuadPart;
    HANDLE t[8];
    for (int i = 1; i < workers; ++i) t[i] = CreateThread(nullptr, 65536, work, (void*)(INT_PTR)i, 0, nullptr);
    work(0);
    for (int i = 1; i < workers; ++i) WaitForSingleObject(t[i], INFINITE);
    FlushFileBuffers(file); CloseHandle(file); return 0;
}

// SPDX-License-Identifier: MIT
// A Win32 console prototype for bench/wine_mapping.py: rewrites a file in
// place through a .cxm table, either as the Windows build does (64 KiB
// ReadFile/WriteFile at the file pointer) or through mapped windows of the
// file, so the two ways of reaching the bytes can be timed side by side.
// Both use the tool's own exchange kernel (src/swap_kernels.cpp), so only
// the I/O differs.
//
//     wine_mapping_proto.exe none                      starts and ends
//     wine_mapping_proto.exe rw FILE TABLE             64 KiB reads and writes
//     wine_mapping_proto.exe map WINDOW_KIB FILE TABLE mapped windows, changed
//                                                      16-byte blocks stored
//     wine_mapping_proto.exe mapbytes WINDOW_KIB FILE TABLE   changed bytes
//
// Prints "inner_us N": the microseconds from opening the file to closing it
// (QueryPerformanceCounter), so Wine's start-up can be told apart.  Exit
// status 0, or 1 with a line on standard error.
#define WIN32_LEAN_AND_MEAN

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>

#include "swap_kernels.h"

namespace {

enum { kChunk = 64 * 1024 };

uint8_t to[256];
uint8_t hit[256];
SwapKernelPlan plan;
uint8_t buffer[kChunk];

int fail(const char* what)
{
    fprintf(stderr, "wine_mapping_proto: %s failed (error %lu)\n", what,
            static_cast<unsigned long>(GetLastError()));
    return 1;
}

// The lookup of a .cxm table: for each byte, the first pair holding it
// decides (at most 256 pairs count; the size must be even).
bool load_table(const char* path)
{
    for (int b = 0; b < 256; ++b) {
        to[b] = static_cast<uint8_t>(b);
        hit[b] = 0;
    }
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t pairs[512];
    size_t got = fread(pairs, 1, sizeof pairs, file);
    fclose(file);
    if (got % 2 != 0)
        return false;
    for (size_t i = 0; i < got; i += 2) {
        uint8_t a = pairs[i];
        uint8_t b = pairs[i + 1];
        if (!hit[a]) {
            to[a] = b;
            hit[a] = 1;
        }
        if (!hit[b]) {
            to[b] = a;
            hit[b] = 1;
        }
    }
    plan_fastest_swap_kernel(to, hit, &plan);
    return true;
}

HANDLE open_rewrite(const char* path)
{
    // The share mode and flags of the Windows build.
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool seek(HANDLE file, LONGLONG position)
{
    LARGE_INTEGER to_position;
    to_position.QuadPart = position;
    return SetFilePointerEx(file, to_position, nullptr, FILE_BEGIN) != 0;
}

// Reads or writes all `length` bytes at the file pointer, call after call.
bool move_all(HANDLE file, uint8_t* buffer, DWORD length, bool write)
{
    for (DWORD done = 0; done < length;) {
        DWORD moved = 0;
        BOOL ok = write ? WriteFile(file, buffer + done, length - done, &moved, nullptr)
                        : ReadFile(file, buffer + done, length - done, &moved, nullptr);
        if (!ok || moved == 0)
            return false;
        done += moved;
    }
    return true;
}

// The Windows build's pass, call for call: per chunk a seek and a read, and
// where the chunk changes a size check, a seek, a write and a look at where
// the file pointer ended.
int rewrite_rw(HANDLE file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return fail("GetFileSizeEx");
    for (LONGLONG position = 0; position < size.QuadPart; position += kChunk) {
        LONGLONG left = size.QuadPart - position;
        DWORD length = left < kChunk ? static_cast<DWORD>(left) : static_cast<DWORD>(kChunk);
        if (!seek(file, position))
            return fail("SetFilePointerEx");
        if (!move_all(file, buffer, length, false))
            return fail("ReadFile");
        bool changed = false;
        run_swap_kernel(plan, to, hit, buffer, buffer, length, &changed);
        if (!changed)
            continue;
        LARGE_INTEGER now;
        if (!GetFileSizeEx(file, &now) || now.QuadPart != size.QuadPart)
            return fail("GetFileSizeEx");
        if (!seek(file, position))
            return fail("SetFilePointerEx");
        if (!move_all(file, buffer, length, true))
            return fail("WriteFile");
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(file, zero, &now, FILE_CURRENT) ||
            now.QuadPart != position + length)
            return fail("SetFilePointerEx");
    }
    return FlushFileBuffers(file) ? 0 : fail("FlushFileBuffers");
}

// The stores back into a view, after the lookup of `length` bytes into
// `result`: kBlocks writes each 16-byte block in which a byte changed (a
// block or page that nothing changes is never written); kBytes writes
// exactly the changed bytes, through SSE2's byte-masked store.  (A plain
// byte-by-byte compare and store costs several times either: a branch per
// byte that the text makes unpredictable.)
enum StoreMode { kBlocks, kBytes };

__attribute__((target("sse2"))) void store_changes(uint8_t* view, const uint8_t* result,
                                                   DWORD length, StoreMode mode)
{
    const __m128i all = _mm_set1_epi8(-1);
    DWORD i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i old_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view + i));
        __m128i new_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(result + i));
        __m128i same = _mm_cmpeq_epi8(old_bytes, new_bytes);
        if (mode == kBytes)
            _mm_maskmoveu_si128(new_bytes, _mm_xor_si128(same, all),
                                reinterpret_cast<char*>(view + i));
        else if (_mm_movemask_epi8(same) != 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(view + i), new_bytes);
    }
    if (mode == kBytes)
        _mm_sfence();  // the masked stores are weakly ordered
    for (; i < length; ++i) {
        if (view[i] != result[i])
            view[i] = result[i];
    }
}

// The file through one mapping, `window` bytes mapped at a time: each
// window is looked up 64 KiB at a time into a buffer, the changed bytes
// stored back, and the window flushed before it is unmapped; the file's
// buffers are flushed at the end.
int rewrite_mapped(HANDLE file, DWORD window, StoreMode mode)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return fail("GetFileSizeEx");
    if (size.QuadPart == 0)
        return 0;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping == nullptr)
        return fail("CreateFileMappingA");
    for (LONGLONG position = 0; position < size.QuadPart; position += window) {
        LONGLONG left = size.QuadPart - position;
        DWORD length = left < window ? static_cast<DWORD>(left) : window;
        uint8_t* view = static_cast<uint8_t*>(MapViewOfFile(
            mapping, FILE_MAP_READ | FILE_MAP_WRITE, static_cast<DWORD>(position >> 32),
            static_cast<DWORD>(position & 0xFFFFFFFF), length));
        if (view == nullptr)
            return fail("MapViewOfFile");
        for (DWORD at = 0; at < length; at += kChunk) {
            DWORD piece = length - at < kChunk ? length - at : static_cast<DWORD>(kChunk);
            bool changed = false;
            run_swap_kernel(plan, to, hit, view + at, buffer, piece, &changed);
            if (changed)
                store_changes(view + at, buffer, piece, mode);
        }
        if (!FlushViewOfFile(view, length))
            return fail("FlushViewOfFile");
        if (!UnmapViewOfFile(view))
            return fail("UnmapViewOfFile");
    }
    if (!CloseHandle(mapping))
        return fail("CloseHandle");
    return FlushFileBuffers(file) ? 0 : fail("FlushFileBuffers");
}

int usage()
{
    fputs("usage: wine_mapping_proto.exe none | rw FILE TABLE\n"
          "       | map WINDOW_KIB FILE TABLE | mapbytes WINDOW_KIB FILE TABLE\n",
          stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    int status = 0;
    if (strcmp(argv[1], "none") == 0 && argc == 2) {
        QueryPerformanceCounter(&start);
        QueryPerformanceCounter(&end);
    } else if ((strcmp(argv[1], "rw") == 0 && argc == 4) ||
               ((strcmp(argv[1], "map") == 0 || strcmp(argv[1], "mapbytes") == 0) &&
                argc == 5)) {
        bool mapped = argv[1][0] == 'm';
        StoreMode mode = strcmp(argv[1], "mapbytes") == 0 ? kBytes : kBlocks;
        const char* path = argv[mapped ? 3 : 2];
        DWORD window = 0;
        if (mapped) {
            long kib = strtol(argv[2], nullptr, 10);
            // Views start on the allocation granularity, 64 KiB.
            if (kib <= 0 || kib % 64 != 0 || kib > 512 * 1024)
                return usage();
            window = static_cast<DWORD>(kib) * 1024;
        }
        if (!load_table(argv[mapped ? 4 : 3])) {
            fprintf(stderr, "wine_mapping_proto: cannot read the table %s\n", argv[mapped ? 4 : 3]);
            return 1;
        }
        QueryPerformanceCounter(&start);
        HANDLE file = open_rewrite(path);
        if (file == INVALID_HANDLE_VALUE)
            return fail("CreateFileA");
        status = mapped ? rewrite_mapped(file, window, mode) : rewrite_rw(file);
        if (!CloseHandle(file) && status == 0)
            status = fail("CloseHandle");
        QueryPerformanceCounter(&end);
    } else {
        return usage();
    }
    long long ticks = end.QuadPart - start.QuadPart;
    printf("inner_us %lld\n", ticks * 1000000 / frequency.QuadPart);
    return status;
}

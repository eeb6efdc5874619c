// SPDX-License-Identifier: MIT
// Prototype, not built: ROT13 through a shared mapping of the file, window
// by window, exchanged in place (no read or write calls).  MODE bits: 1
// populates each window writable first (MADV_POPULATE_WRITE), 2 maps with
// MAP_POPULATE, 4 maps every window at one address (MAP_FIXED).
//   g++ -O2 -std=c++17 -Isrc bench/prototypes/map_in_place.cpp src/swap_kernels.cpp -static -o map_in_place
//   taskset -c 0 ./map_in_place FILE WINDOW_KIB MODE
#include "swap_kernels.h"
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#define MADV_POPULATE_READ 22
#endif
static uint8_t to[256], hit[256];
int main(int argc, char** argv) {
    const char* path = argv[1]; size_t win = strtoul(argv[2],0,0) * 1024; int mode = atoi(argv[3]);
    for (int i = 0; i < 256; ++i) { to[i] = i; hit[i] = 0; }
    for (int c = 'a'; c <= 'z'; ++c) { to[c] = 'a' + (c - 'a' + 13) % 26; hit[c] = 1; }
    for (int c = 'A'; c <= 'Z'; ++c) { to[c] = 'A' + (c - 'A' + 13) % 26; hit[c] = 1; }
    SwapKernelPlan plan; plan_fastest_swap_kernel(to, hit, &plan);
    int fd = open(path, O_RDWR); struct stat st; fstat(fd, &st);
    off_t size = st.st_size; uint64_t matched = 0;
    uint8_t* base = 0;
    if (mode & 4) base = (uint8_t*)mmap(0, win, PROT_NONE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0);
    for (off_t pos = 0; pos < size; pos += win) {
        size_t len = size - pos < (off_t)win ? size - pos : win;
        int flags = MAP_SHARED | ((mode & 2) ? MAP_POPULATE : 0) | ((mode & 4) ? MAP_FIXED : 0);
        uint8_t* p = (uint8_t*)mmap(base, len, PROT_READ|PROT_WRITE, flags, fd, pos);
        if (p == MAP_FAILED) { perror("mmap"); return 1; }
        if (mode & 1) if (madvise(p, len, MADV_POPULATE_WRITE)) { perror("madvise"); return 1; }
        if (mode & 8) madvise(p, len, MADV_SEQUENTIAL);
        for (size_t o = 0; o < len; o += 65536) {
            bool ch; size_t l = len - o < 65536 ? len - o : 65536;
            matched += run_swap_kernel(plan, to, hit, p + o, p + o, l, &ch);
        }
        if (!(mode & 4)) munmap(p, len);
    }
    fprintf(stderr, "%llu\n", (unsigned long long)matched);
    return 0;
}

// SPDX-License-Identifier: MIT
// Prototype, not built: ROT13 read through a read-only mapping of the file,
// exchanged into a buffer and written back with pwrite.  MODE bits: 1
// populates each window first (MADV_POPULATE_READ), 2 maps with
// MAP_POPULATE.
//   g++ -O2 -std=c++17 -Isrc bench/prototypes/map_read_pwrite.cpp src/swap_kernels.cpp -static -o map_read_pwrite
//   taskset -c 0 ./map_read_pwrite FILE WINDOW_KIB MODE [CHUNK_KIB]
#include "swap_kernels.h"
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static uint8_t to[256], hit[256];
static uint8_t out[1<<20] __attribute__((aligned(64)));
int main(int argc, char** argv) {
    const char* path = argv[1]; size_t win = strtoul(argv[2],0,0) * 1024; int mode = atoi(argv[3]);
    size_t chunk = argc > 4 ? strtoul(argv[4],0,0)*1024 : 65536;
    for (int i = 0; i < 256; ++i) { to[i] = i; hit[i] = 0; }
    for (int c = 'a'; c <= 'z'; ++c) { to[c] = 'a' + (c - 'a' + 13) % 26; hit[c] = 1; }
    for (int c = 'A'; c <= 'Z'; ++c) { to[c] = 'A' + (c - 'A' + 13) % 26; hit[c] = 1; }
    SwapKernelPlan plan; plan_fastest_swap_kernel(to, hit, &plan);
    int fd = open(path, O_RDWR); struct stat st; fstat(fd, &st);
    off_t size = st.st_size; uint64_t matched = 0;
    for (off_t pos = 0; pos < size; pos += win) {
        size_t len = size - pos < (off_t)win ? size - pos : win;
        uint8_t* p = (uint8_t*)mmap(0, len, PROT_READ, MAP_SHARED | ((mode&2)?MAP_POPULATE:0), fd, pos);
        if (p == MAP_FAILED) { perror("mmap"); return 1; }
        if (mode & 1) madvise(p, len, 22 /*POPULATE_READ*/);
        for (size_t o = 0; o < len; o += chunk) {
            bool ch; size_t l = len - o < chunk ? len - o : chunk;
            matched += run_swap_kernel(plan, to, hit, p + o, out, l, &ch);
            if (pwrite(fd, out, l, pos + o) != (ssize_t)l) return 2;
        }
        munmap(p, len);
    }
    fprintf(stderr, "%llu\n", (unsigned long long)matched);
    return 0;
}

// SPDX-License-Identifier: MIT
// Prototype, not built: each kernel the processor offers over one 64 KiB
// buffer 4096 times (256 MiB), by table: 13 (ROT13), 2 (a-e, o-z), 129
// (128 random pairs over every byte value), 200+G (G unlike groups), other
// N (N pairs of neighbours); an extra argument exchanges in place.
//   g++ -O2 -std=c++17 -Isrc bench/prototypes/kernel_time.cpp src/swap_kernels.cpp -o kernel_time
//   ./kernel_time TABLE [in-place]
#include "swap_kernels.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static uint8_t to[256], hit[256];
static uint8_t buf[65536], out[65536];
static double now(){ timespec t; clock_gettime(CLOCK_MONOTONIC,&t); return t.tv_sec+t.tv_nsec*1e-9; }
int main(int argc, char** argv) {
    int pairs = atoi(argv[1]);
    for (int i = 0; i < 256; ++i) { to[i] = i; hit[i] = 0; }
    if (pairs == 13) {
    for (int c = 'a'; c <= 'z'; ++c) { to[c] = 'a' + (c - 'a' + 13) % 26; hit[c] = 1; }
    for (int c = 'A'; c <= 'Z'; ++c) { to[c] = 'A' + (c - 'A' + 13) % 26; hit[c] = 1; }
    } else if (pairs > 200) { for (int h = 0; h < pairs-200; ++h) { int a=h*16+h%15, b=a+1; to[a]=b; to[b]=a; hit[a]=hit[b]=1; } } else if (pairs == 129) { int v[256]; for (int i=0;i<256;++i) v[i]=i; srand(128); for (int i=255;i>0;--i){int j=rand()%(i+1); int t=v[i]; v[i]=v[j]; v[j]=t;} for (int i=0;i<128;++i){int a=v[2*i],b=v[2*i+1]; to[a]=b; to[b]=a; hit[a]=hit[b]=1;} } else for (int i = 0; i < pairs; ++i) { int a = 2*i, b = 2*i+1; if (pairs==2){a="ae"[i]; b="eo"[i]; a = i? 'o':'a'; b = i? 'z':'e';} to[a]=b; to[b]=a; hit[a]=hit[b]=1; }
    for (int i = 0; i < 65536; ++i) buf[i] = 32 + rand() % 90;
    for (int k = 0; k < 4; ++k) {
        SwapKernelPlan plan; if (!plan_swap_kernel(k, to, hit, &plan)) continue;
        double t = now(); uint64_t m = 0; bool ch;
        for (int r = 0; r < 4096; ++r) m += run_swap_kernel(plan, to, hit, buf, (argc>2)?buf:out, 65536, &ch);
        printf("%s pairs=%d %.1f ms per 256 MiB (%llu)\n", swap_kernel_name(k), pairs, (now()-t)*1000, (unsigned long long)m);
    }
}

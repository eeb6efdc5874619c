// SPDX-License-Identifier: MIT
// Exchange kernels: the byte lookup applied to a whole chunk.  The portable
// one looks each byte up in the 256-entry table; on x86, a nibble kernel
// (SSSE3, AVX2) does two byte shuffles per group of high nibbles that the
// table changes alike, and AVX-512 VBMI looks 64 bytes up in the whole
// table at once.
// The fastest the processor offers (and the system saves the registers of)
// is chosen once per run.  Every kernel
// gives the same bytes, the same count and the same "changed" as the
// portable lookup.
#ifndef QUORVEX_SWAP_KERNELS_H
#define QUORVEX_SWAP_KERNELS_H

#include <stdint.h>

// The vector kernels exist only in the x86 builds made by GCC or Clang;
// QUORVEX_SCALAR_KERNEL_ONLY (the DOS build) and every other target keep
// the portable lookup alone.
#if !defined(QUORVEX_SCALAR_KERNEL_ONLY) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define QUORVEX_X86_KERNELS 1
#endif

enum SwapKernel {
    kKernelScalar = 0,   // 256-entry lookup, one byte at a time
    kKernelSsse3Nibble,  // a shuffle per changed high nibble, 16 bytes
    kKernelAvx2Nibble,   // the same, 32 bytes
    kKernelAvx512Vbmi,   // the whole table in registers, 64 bytes
    kKernelCount
};

// What the nibble kernels need besides the lookup, derived once per run.
// For high nibble h, flip[h][l] is what byte h*16+l differs by from its
// result (0 when it stays), kept[h][l] is 0xFF when that byte is matched by
// a pair of two equal bytes (it counts without changing).  High nibbles
// whose rows of differences are alike form one group: group_flip[g] is that
// row, group_member[g][h] 0xFF for each high nibble h of the group, and
// group_high[g] its first high nibble (its only one when groups_single).
// `kept_rows` lists the high nibbles with a kept byte.  `exact` tells that
// a pair matches exactly the bytes that change (no byte is kept).
struct SwapKernelPlan {
    uint8_t kernel;
    bool exact;
    uint8_t group_count;
    bool groups_single;
    uint8_t group_high[16];
    uint8_t kept_row_count;
    uint8_t kept_rows[16];
    uint8_t flip[16][16];
    uint8_t kept[16][16];
    uint8_t group_flip[16][16];
    uint8_t group_member[16][16];
};

// Prepares `plan` for the given kernel over the lookup `to`/`hit` (256
// entries each, as in SwapLookup).  False, leaving the plan on the portable
// kernel, when this build or this processor lacks that kernel.
bool plan_swap_kernel(int kernel, const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan);

// Prepares `plan` for the fastest kernel this processor offers (no wider
// than QUORVEX_WIDEST_KERNEL, a SwapKernel, where the build defines it).
void plan_fastest_swap_kernel(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan);

// Exchanges `length` bytes from `source` into `target` (the same place, or
// two that do not overlap) through the lookup with the planned kernel.
// Returns how many bytes a pair matched; `*changed` tells whether any byte
// took another value.
uint32_t run_swap_kernel(const SwapKernelPlan& plan, const uint8_t* to, const uint8_t* hit,
                         const uint8_t* source, uint8_t* target, uint32_t length, bool* changed);

// A short name of the kernel, for benchmark labels and test messages.
const char* swap_kernel_name(int kernel);

#endif

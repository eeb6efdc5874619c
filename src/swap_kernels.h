// SPDX-License-Identifier: MIT
// Exchange kernels: the byte lookup applied to a whole chunk, in a portable
// scalar form and, on x86, in SSE2, SSSE3 and AVX2 forms chosen once per run
// from what the processor offers.  Every kernel gives the same bytes and the
// same count as the scalar lookup.
#ifndef QUORVEX_SWAP_KERNELS_H
#define QUORVEX_SWAP_KERNELS_H

#include <stdint.h>

// The vector kernels exist only in the x86 builds made by GCC or Clang;
// QUORVEX_SCALAR_KERNEL_ONLY (the DOS build) and every other target keep
// the scalar lookup alone.
#if !defined(QUORVEX_SCALAR_KERNEL_ONLY) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define QUORVEX_X86_KERNELS 1
#if defined(__x86_64__)
#define QUORVEX_AVX2_KERNELS 1
#endif
#endif

enum SwapKernel {
    kKernelScalar = 0,    // 256-entry lookup, one byte at a time
    kKernelSse2Compare,   // compare and select per matched value, 16 bytes
    kKernelSsse3Nibble,   // one byte shuffle per matched high nibble, 16 bytes
    kKernelAvx2Compare,   // compare and blend per matched value, 32 bytes
    kKernelAvx2Nibble,    // one byte shuffle per matched high nibble, 32 bytes
    kKernelCount
};

// What a kernel needs besides the lookup, derived from it once per run.
// "Changed" values are those a pair maps to another byte; "kept" values are
// matched but map to themselves (a pair of equal members), so they count
// without changing.
struct SwapKernelPlan {
    uint8_t kernel;
#if defined(QUORVEX_X86_KERNELS)
    uint16_t changed_count;
    uint16_t kept_count;
    uint8_t changed_from[256];
    uint8_t changed_to[256];
    uint8_t kept[256];
    // High nibbles holding a changed value, and those holding a kept one;
    // for high nibble h, nibble_to[h][l] is what byte h*16+l becomes and
    // nibble_kept[h][l] is 0xFF when that byte is a kept value.
    uint8_t nibble_count;
    uint8_t kept_nibble_count;
    uint8_t nibbles[16];
    uint8_t kept_nibbles[16];
    uint8_t nibble_to[16][16];
    uint8_t nibble_kept[16][16];
#endif
};

// Prepares `plan` for the given kernel over the lookup `to`/`hit` (256
// entries each, as in SwapLookup).  False, leaving the plan on the scalar
// kernel, when this build or this processor lacks that kernel.
bool plan_swap_kernel(int kernel, const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan);

// Prepares `plan` for the fastest kernel this processor offers for the table.
void plan_fastest_swap_kernel(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan);

// Exchanges `length` bytes in place through the lookup with the planned
// kernel; returns how many a pair matched.
uint32_t run_swap_kernel(const SwapKernelPlan& plan, const uint8_t* to, const uint8_t* hit,
                         uint8_t* bytes, uint32_t length);

// A short name of the kernel, for benchmark labels and test messages.
const char* swap_kernel_name(int kernel);

#endif

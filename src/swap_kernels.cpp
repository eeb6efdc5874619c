// SPDX-License-Identifier: MIT
#include "swap_kernels.h"

#if defined(QUORVEX_X86_KERNELS)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Whether exactly the bytes a pair holds change (no pair keeps a byte as it
// is): then a span changed when anything in it matched.
bool hit_means_change(const uint8_t* to, const uint8_t* hit)
{
    bool exact = true;
    for (uint32_t b = 0; b < 256; ++b)
        exact &= hit[b] == (to[b] != b);
    return exact;
}

uint32_t scalar_swap(const uint8_t* to, const uint8_t* hit, const uint8_t* source,
                     uint8_t* target, uint32_t length, bool* changed)
{
    uint32_t matched = 0;
    // A long span rewritten in place, as the pass does it, by a table that
    // keeps no byte: two lookups and a store per byte, one pointer, nothing
    // else to track, so that a 386 (or an emulated one) keeps it all in
    // registers.  The check of the table costs 256 steps, paid only where
    // the span is long.
    if (length >= 4096 && source == target && hit_means_change(to, hit)) {
        for (uint8_t* p = target; p != target + length; ++p) {
            uint8_t b = *p;
            matched += hit[b];
            *p = to[b];
        }
        *changed = *changed || matched != 0;
        return matched;
    }
    uint8_t differ = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = source[i];
        matched += hit[b];
        differ |= static_cast<uint8_t>(to[b] ^ b);
        target[i] = to[b];
    }
    *changed = *changed || differ != 0;
    return matched;
}

#if defined(QUORVEX_X86_KERNELS)

// The nibble kernels count the bytes no pair matched: a byte is unmatched
// when it came out unchanged and is not a kept one.  Each byte lane of the
// counter gains at most one per vector, so it is summed before 255 vectors
// (every 254: an even count, for the kernels that take two a step).
const uint32_t kCounterBlock = 254;

#define QUORVEX_SSSE3 __attribute__((target("ssse3")))

QUORVEX_SSSE3 __m128i splat16(uint8_t value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

QUORVEX_SSSE3 __m128i row16(const uint8_t* sixteen)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
}

// Splits each byte into nibbles; for every group of high nibbles that share
// one row of differences, one shuffle looks the low nibble up in that row
// and another the high nibble in the group's members, and where both agree
// the difference is flipped in.  Where every group is one high nibble
// (Single), a compare finds it, which leaves the shuffles to the rows.
template <bool Single>
QUORVEX_SSSE3 uint32_t ssse3_groups(const SwapKernelPlan& plan, const uint8_t* source,
                                    uint8_t* target, uint32_t vectors, bool* changed)
{
    __m128i flip[16], member[16], kept_high[16], kept[16];
    for (int g = 0; g < plan.group_count; ++g) {
        flip[g] = row16(plan.group_flip[g]);
        member[g] = Single ? splat16(plan.group_high[g]) : row16(plan.group_member[g]);
    }
    for (int j = 0; j < plan.kept_row_count; ++j) {
        kept_high[j] = splat16(plan.kept_rows[j]);
        kept[j] = row16(plan.kept[plan.kept_rows[j]]);
    }
    const __m128i low_mask = splat16(0x0F);
    __m128i differ = _mm_setzero_si128();
    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m128i counter = _mm_setzero_si128();
        for (; block > 0; --block, source += 16, target += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
            __m128i lo = _mm_and_si128(x, low_mask);
            __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low_mask);
            __m128i d = _mm_setzero_si128();
            for (int g = 0; g < plan.group_count; ++g) {
                __m128i in_group = Single ? _mm_cmpeq_epi8(hi, member[g])
                                          : _mm_shuffle_epi8(member[g], hi);
                d = _mm_or_si128(d, _mm_and_si128(in_group, _mm_shuffle_epi8(flip[g], lo)));
            }
            __m128i held = _mm_setzero_si128();
            for (int j = 0; j < plan.kept_row_count; ++j)
                held = _mm_or_si128(held, _mm_and_si128(_mm_cmpeq_epi8(hi, kept_high[j]),
                                                        _mm_shuffle_epi8(kept[j], lo)));
            __m128i same = _mm_andnot_si128(held, _mm_cmpeq_epi8(d, _mm_setzero_si128()));
            counter = _mm_sub_epi8(counter, same);
            differ = _mm_or_si128(differ, d);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_xor_si128(x, d));
        }
        __m128i sums = _mm_sad_epu8(counter, _mm_setzero_si128());
        unmatched += static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    *changed = *changed || _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF;
    return unmatched;
}

QUORVEX_SSSE3 uint32_t ssse3_nibble(const SwapKernelPlan& plan, const uint8_t* source,
                                    uint8_t* target, uint32_t vectors, bool* changed)
{
    return plan.groups_single ? ssse3_groups<true>(plan, source, target, vectors, changed)
                              : ssse3_groups<false>(plan, source, target, vectors, changed);
}

#define QUORVEX_AVX2 __attribute__((target("avx2")))
#define QUORVEX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

QUORVEX_AVX2 __m256i splat32(uint8_t value)
{
    return _mm256_set1_epi8(static_cast<char>(value));
}

QUORVEX_AVX2 __m256i row32(const uint8_t* sixteen)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// The registers one AVX2 run keeps: each group's rows, the kept ones, and
// for tables of many groups every high nibble's row.
struct Avx2Rows {
    __m256i row[16];
    __m256i flip[16];
    __m256i member[16];
    __m256i kept_high[16];
    __m256i kept[16];
    int groups;
    int kept_rows;
};

// From this many groups on, the lookup through every row is the faster: on
// a Zen 3 each group costs about 4 ms per 256 MiB, the tree 42 ms.
const int kTreeGroups = 10;

// A table of many unlike rows: each of the 16 rows looks the low nibble up,
// and the high nibble's four bits pick among the 16 results, a bit at a
// time (the bit shifted to the top of its byte selects a blend).
QUORVEX_AVX2_INLINE __m256i avx2_tree(const Avx2Rows& r, __m256i x, __m256i lo)
{
    __m256i level[16];
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h)
        level[h] = _mm256_shuffle_epi8(r.row[h], lo);
    __m256i pick = _mm256_slli_epi16(x, 3);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        level[k] = _mm256_blendv_epi8(level[2 * k], level[2 * k + 1], pick);
    pick = _mm256_slli_epi16(x, 2);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        level[k] = _mm256_blendv_epi8(level[2 * k], level[2 * k + 1], pick);
    pick = _mm256_slli_epi16(x, 1);
    level[0] = _mm256_blendv_epi8(level[0], level[1], pick);
    level[1] = _mm256_blendv_epi8(level[2], level[3], pick);
    return _mm256_blendv_epi8(level[0], level[1], x);
}

// One vector of 32 bytes, as ssse3_nibble does 16.  Groups is a constant
// (1 to 4: everything stays in registers and the loop unrolls), 0 for the
// plan's count, or -1 for the lookup through every row (avx2_tree); Kept
// says whether any pair keeps a byte.
template <int Groups, bool Kept>
QUORVEX_AVX2_INLINE void avx2_vector(const Avx2Rows& r, const uint8_t* source, uint8_t* target,
                                     __m256i* counter, __m256i* differ)
{
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    __m256i lo = _mm256_and_si256(x, low_mask);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low_mask);
    const int groups = Groups > 0 ? Groups : r.groups;
    __m256i d = zero;
    if (Groups < 0)
        d = avx2_tree(r, x, lo);
    else
        for (int g = 0; g < groups; ++g)
            d = _mm256_or_si256(d, _mm256_and_si256(_mm256_shuffle_epi8(r.member[g], hi),
                                                    _mm256_shuffle_epi8(r.flip[g], lo)));
    __m256i same = _mm256_cmpeq_epi8(d, zero);
    if (Kept) {
        __m256i held = zero;
        for (int j = 0; j < r.kept_rows; ++j)
            held = _mm256_or_si256(held, _mm256_and_si256(_mm256_cmpeq_epi8(hi, r.kept_high[j]),
                                                          _mm256_shuffle_epi8(r.kept[j], lo)));
        same = _mm256_andnot_si256(held, same);
    }
    *counter = _mm256_sub_epi8(*counter, same);
    *differ = _mm256_or_si256(*differ, d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_xor_si256(x, d));
}

// Two vectors a step, so the rows are read once for 64 bytes and the two
// lookups overlap.  The counter gains at most two a step: it is summed
// every 127 steps.
template <int Groups, bool Kept>
QUORVEX_AVX2 uint32_t avx2_run(const Avx2Rows& r, const uint8_t* source, uint8_t* target,
                               uint32_t vectors, bool* changed)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i differ = zero;
    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m256i counter = zero;
        for (; block >= 2; block -= 2, source += 64, target += 64) {
            avx2_vector<Groups, Kept>(r, source, target, &counter, &differ);
            avx2_vector<Groups, Kept>(r, source + 32, target + 32, &counter, &differ);
        }
        if (block > 0) {
            avx2_vector<Groups, Kept>(r, source, target, &counter, &differ);
            source += 32;
            target += 32;
        }
        __m256i sums = _mm256_sad_epu8(counter, zero);
        __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        unmatched += static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
                     static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
    }
    *changed = *changed || !_mm256_testz_si256(differ, differ);
    return unmatched;
}

QUORVEX_AVX2 uint32_t avx2_nibble(const SwapKernelPlan& plan, const uint8_t* source,
                                  uint8_t* target, uint32_t vectors, bool* changed)
{
    Avx2Rows r;
    r.groups = plan.group_count;
    r.kept_rows = plan.kept_row_count;
    for (int g = 0; g < r.groups; ++g) {
        r.flip[g] = row32(plan.group_flip[g]);
        r.member[g] = row32(plan.group_member[g]);
    }
    for (int j = 0; j < r.kept_rows; ++j) {
        r.kept_high[j] = splat32(plan.kept_rows[j]);
        r.kept[j] = row32(plan.kept[plan.kept_rows[j]]);
    }
    if (r.kept_rows > 0)
        return avx2_run<0, true>(r, source, target, vectors, changed);
    if (r.groups >= kTreeGroups) {
        for (int h = 0; h < 16; ++h)
            r.row[h] = row32(plan.flip[h]);
        return avx2_run<-1, false>(r, source, target, vectors, changed);
    }
    switch (r.groups) {
    case 1: return avx2_run<1, false>(r, source, target, vectors, changed);
    case 2: return avx2_run<2, false>(r, source, target, vectors, changed);
    case 3: return avx2_run<3, false>(r, source, target, vectors, changed);
    case 4: return avx2_run<4, false>(r, source, target, vectors, changed);
    default: return avx2_run<0, false>(r, source, target, vectors, changed);
    }
}

#define QUORVEX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))
#define QUORVEX_VBMI_INLINE \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"), always_inline)) inline

// The 256-entry table in four registers: two two-register byte permutes
// look a byte up in either half, its top bit (`top`) picks the half.
QUORVEX_VBMI_INLINE __m512i vbmi_lookup(__m512i x, __mmask64 top, __m512i t0, __m512i t1,
                                        __m512i t2, __m512i t3)
{
    return _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(t0, x, t1),
                                  _mm512_permutex2var_epi8(t2, x, t3));
}

// A table whose pairs match exactly the bytes that change (no pair of two
// equal bytes): the matched count is that of the bytes that differ, one
// byte lane of a counter each, summed before a lane can wrap.  The table's
// four registers, the input, two for the lookup and the counter: the loop
// fits the eight of 32-bit x86 (zmm0-7) without a spill, and no mask goes
// through a general register (which takes two there).
QUORVEX_VBMI uint32_t avx512_vbmi_exact(const uint8_t* to, const uint8_t* source, uint8_t* target,
                                        uint32_t vectors, bool* changed)
{
    const __m512i t0 = _mm512_loadu_si512(to), t1 = _mm512_loadu_si512(to + 64);
    const __m512i t2 = _mm512_loadu_si512(to + 128), t3 = _mm512_loadu_si512(to + 192);
    uint32_t matched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m512i counter = _mm512_setzero_si512();
        for (; block > 0; --block, source += 64, target += 64) {
            __m512i x = _mm512_loadu_si512(source);
            __m512i r = vbmi_lookup(x, _mm512_movepi8_mask(x), t0, t1, t2, t3);
            counter = _mm512_sub_epi8(counter, _mm512_movm_epi8(_mm512_cmpneq_epi8_mask(r, x)));
            _mm512_storeu_si512(target, r);
        }
        uint64_t sums[8];
        _mm512_storeu_si512(sums, _mm512_sad_epu8(counter, _mm512_setzero_si512()));
        for (uint64_t sum : sums)
            matched += static_cast<uint32_t>(sum);
    }
    *changed = *changed || matched != 0;
    return matched;
}

// Any other table: the matched count comes the same way from the hit table,
// in four more registers (on 32-bit x86 the compiler keeps some of the
// eight in memory).
QUORVEX_VBMI uint32_t avx512_vbmi(const uint8_t* to, const uint8_t* hit, const uint8_t* source,
                                  uint8_t* target, uint32_t vectors, bool* changed)
{
    const __m512i t0 = _mm512_loadu_si512(to), t1 = _mm512_loadu_si512(to + 64);
    const __m512i t2 = _mm512_loadu_si512(to + 128), t3 = _mm512_loadu_si512(to + 192);
    const __m512i h0 = _mm512_loadu_si512(hit), h1 = _mm512_loadu_si512(hit + 64);
    const __m512i h2 = _mm512_loadu_si512(hit + 128), h3 = _mm512_loadu_si512(hit + 192);
    uint32_t matched = 0;
    __mmask64 differ = 0;
    for (; vectors > 0; --vectors, source += 64, target += 64) {
        __m512i x = _mm512_loadu_si512(source);
        __mmask64 top = _mm512_movepi8_mask(x);
        __m512i r = vbmi_lookup(x, top, t0, t1, t2, t3);
        __m512i h = vbmi_lookup(x, top, h0, h1, h2, h3);
        matched += static_cast<uint32_t>(__builtin_popcountll(_mm512_test_epi8_mask(h, h)));
        differ |= _mm512_cmpneq_epi8_mask(r, x);
        _mm512_storeu_si512(target, r);
    }
    *changed = *changed || differ != 0;
    return matched;
}

// XCR0's state components: the SSE and AVX halves of the vector registers
// (bits 1-2), and AVX-512's mask registers and the rest of the ZMM
// registers (bits 5-7).
const uint32_t kAvxState = 0x06;
const uint32_t kAvx512State = 0xE6;

// Whether the system saves all of `state` across task switches: a kernel
// whose registers it does not save must not run, whatever the processor has.
bool system_saves(uint32_t state)
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0)
        return false;
    uint32_t low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return (low & state) == state;
}

bool cpu_offers(int kernel)
{
    __builtin_cpu_init();
    switch (kernel) {
    case kKernelSsse3Nibble: return __builtin_cpu_supports("ssse3");
    case kKernelAvx2Nibble: return __builtin_cpu_supports("avx2") && system_saves(kAvxState);
    case kKernelAvx512Vbmi:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt") &&
               system_saves(kAvx512State);
    default: return false;
    }
}

bool same_row(const uint8_t* a, const uint8_t* b)
{
    for (int l = 0; l < 16; ++l)
        if (a[l] != b[l])
            return false;
    return true;
}

void fill_plan(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan)
{
    plan->exact = hit_means_change(to, hit);
    uint32_t changed_rows = 0;
    uint32_t kept_rows = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t h = b >> 4;
        uint32_t l = b & 15;
        bool kept = hit[b] && to[b] == b;
        plan->flip[h][l] = static_cast<uint8_t>(to[b] ^ b);
        plan->kept[h][l] = kept ? 0xFF : 0;
        if (kept)
            kept_rows |= 1u << h;
        else if (to[b] != b)
            changed_rows |= 1u << h;
    }
    // Rows of differences that are alike (ROT13's upper and lower case)
    // are looked up once, for every high nibble that has them.
    plan->group_count = 0;
    plan->groups_single = true;
    plan->kept_row_count = 0;
    for (uint8_t h = 0; h < 16; ++h) {
        if (kept_rows & (1u << h))
            plan->kept_rows[plan->kept_row_count++] = h;
        if (!(changed_rows & (1u << h)))
            continue;
        int g = 0;
        while (g < plan->group_count && !same_row(plan->group_flip[g], plan->flip[h]))
            ++g;
        if (g == plan->group_count) {
            for (int l = 0; l < 16; ++l) {
                plan->group_flip[g][l] = plan->flip[h][l];
                plan->group_member[g][l] = 0;
            }
            plan->group_high[g] = h;
            ++plan->group_count;
        } else {
            plan->groups_single = false;
        }
        plan->group_member[g][h] = 0xFF;
    }
}

#endif  // QUORVEX_X86_KERNELS

}  // namespace

bool plan_swap_kernel(int kernel, const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan)
{
    plan->kernel = kKernelScalar;
    if (kernel == kKernelScalar)
        return true;
#if defined(QUORVEX_X86_KERNELS)
    if (kernel > kKernelScalar && kernel < kKernelCount && cpu_offers(kernel)) {
        fill_plan(to, hit, plan);
        plan->kernel = static_cast<uint8_t>(kernel);
        return true;
    }
#else
    (void)to;
    (void)hit;
#endif
    return false;
}

// The widest kernel a run may choose: any, unless the build names a
// narrower one (QUORVEX_WIDEST_KERNEL=kKernelAvx2Nibble, as the benchmarks'
// quorvex_avx2 is built, times on a processor with AVX-512 the kernel that
// one without it runs).
#if defined(QUORVEX_WIDEST_KERNEL)
const int kWidestKernel = QUORVEX_WIDEST_KERNEL;
#else
const int kWidestKernel = kKernelCount - 1;
#endif
static_assert(kWidestKernel >= kKernelScalar && kWidestKernel < kKernelCount,
              "QUORVEX_WIDEST_KERNEL names no kernel");

void plan_fastest_swap_kernel(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan)
{
    // The widest the processor has: each is faster than the one before for
    // every table (bench/kernels_bench.cpp; docs/speed.md).
    for (int kernel = kWidestKernel; kernel > kKernelScalar; --kernel) {
        if (plan_swap_kernel(kernel, to, hit, plan))
            return;
    }
    plan_swap_kernel(kKernelScalar, to, hit, plan);
}

// 32-bit Windows promises a caller's stack only 4-byte alignment, and the
// vector kernels keep 16- to 64-byte values there: realign it to 16 on the
// way in (the compiler's own assumption), and each kernel that keeps wider
// ones realigns its own frame further.
#if defined(QUORVEX_X86_KERNELS) && defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
uint32_t run_swap_kernel(const SwapKernelPlan& plan, const uint8_t* to, const uint8_t* hit,
                         const uint8_t* source, uint8_t* target, uint32_t length, bool* changed)
{
    *changed = false;
    uint32_t done = 0;
    uint32_t matched = 0;
#if defined(QUORVEX_X86_KERNELS)
    switch (plan.kernel) {
    case kKernelSsse3Nibble:
        done = length / 16 * 16;
        matched = done - ssse3_nibble(plan, source, target, length / 16, changed);
        break;
    case kKernelAvx2Nibble:
        done = length / 32 * 32;
        matched = done - avx2_nibble(plan, source, target, length / 32, changed);
        break;
    case kKernelAvx512Vbmi:
        done = length / 64 * 64;
        matched = plan.exact ? avx512_vbmi_exact(to, source, target, length / 64, changed)
                             : avx512_vbmi(to, hit, source, target, length / 64, changed);
        break;
    default:
        break;
    }
#else
    (void)plan;
#endif
    return matched + scalar_swap(to, hit, source + done, target + done, length - done, changed);
}

const char* swap_kernel_name(int kernel)
{
    switch (kernel) {
    case kKernelScalar: return "scalar";
    case kKernelSsse3Nibble: return "ssse3-nibble";
    case kKernelAvx2Nibble: return "avx2-nibble";
    case kKernelAvx512Vbmi: return "avx512-vbmi";
    default: return "unknown";
    }
}

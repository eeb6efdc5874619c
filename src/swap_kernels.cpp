// SPDX-License-Identifier: MIT
#include "swap_kernels.h"

#if defined(QUORVEX_X86_KERNELS)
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
// counter gains at most one per vector, so it is summed before 255 vectors.
const uint32_t kCounterBlock = 255;

#define QUORVEX_SSSE3 __attribute__((target("ssse3")))

QUORVEX_SSSE3 __m128i splat16(uint8_t value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

QUORVEX_SSSE3 __m128i row16(const uint8_t* sixteen)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
}

// Splits each byte into nibbles; for every high nibble with a byte that
// changes, one shuffle looks the low nibble up in that nibble's row of
// differences, which is flipped in where the high nibble is that one.
QUORVEX_SSSE3 uint32_t ssse3_nibble(const SwapKernelPlan& plan, const uint8_t* source,
                                    uint8_t* target, uint32_t vectors, bool* changed)
{
    __m128i high[16], flip[16], kept_high[16], kept[16];
    for (int j = 0; j < plan.row_count; ++j) {
        high[j] = splat16(plan.rows[j]);
        flip[j] = row16(plan.flip[plan.rows[j]]);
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
            for (int j = 0; j < plan.row_count; ++j)
                d = _mm_or_si128(d, _mm_and_si128(_mm_cmpeq_epi8(hi, high[j]),
                                                  _mm_shuffle_epi8(flip[j], lo)));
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

#if defined(QUORVEX_X86_64_KERNELS)

#define QUORVEX_AVX2 __attribute__((target("avx2")))

QUORVEX_AVX2 __m256i splat32(uint8_t value)
{
    return _mm256_set1_epi8(static_cast<char>(value));
}

QUORVEX_AVX2 __m256i row32(const uint8_t* sixteen)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// As ssse3_nibble, 32 bytes at a time.
QUORVEX_AVX2 uint32_t avx2_nibble(const SwapKernelPlan& plan, const uint8_t* source,
                                  uint8_t* target, uint32_t vectors, bool* changed)
{
    __m256i high[16], flip[16], kept_high[16], kept[16];
    for (int j = 0; j < plan.row_count; ++j) {
        high[j] = splat32(plan.rows[j]);
        flip[j] = row32(plan.flip[plan.rows[j]]);
    }
    for (int j = 0; j < plan.kept_row_count; ++j) {
        kept_high[j] = splat32(plan.kept_rows[j]);
        kept[j] = row32(plan.kept[plan.kept_rows[j]]);
    }
    const __m256i low_mask = splat32(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    __m256i differ = zero;
    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m256i counter = zero;
        for (; block > 0; --block, source += 32, target += 32) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
            __m256i lo = _mm256_and_si256(x, low_mask);
            __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low_mask);
            __m256i d = zero;
            for (int j = 0; j < plan.row_count; ++j)
                d = _mm256_or_si256(d, _mm256_and_si256(_mm256_cmpeq_epi8(hi, high[j]),
                                                        _mm256_shuffle_epi8(flip[j], lo)));
            __m256i held = zero;
            for (int j = 0; j < plan.kept_row_count; ++j)
                held = _mm256_or_si256(held, _mm256_and_si256(_mm256_cmpeq_epi8(hi, kept_high[j]),
                                                              _mm256_shuffle_epi8(kept[j], lo)));
            __m256i same = _mm256_andnot_si256(held, _mm256_cmpeq_epi8(d, zero));
            counter = _mm256_sub_epi8(counter, same);
            differ = _mm256_or_si256(differ, d);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_xor_si256(x, d));
        }
        __m256i sums = _mm256_sad_epu8(counter, zero);
        __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        unmatched += static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
                     static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
    }
    *changed = *changed || !_mm256_testz_si256(differ, differ);
    return unmatched;
}

#define QUORVEX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))

// The 256-entry table in four registers: two two-register byte permutes
// look a byte up in either half, its top bit picks the half.  The matched
// count comes the same way from the hit table.
QUORVEX_VBMI uint32_t avx512_vbmi(const uint8_t* to, const uint8_t* hit, const uint8_t* source,
                                  uint8_t* target, uint32_t vectors, bool* changed)
{
    const __m512i t0 = _mm512_loadu_si512(to), t1 = _mm512_loadu_si512(to + 64);
    const __m512i t2 = _mm512_loadu_si512(to + 128), t3 = _mm512_loadu_si512(to + 192);
    const __m512i h0 = _mm512_loadu_si512(hit), h1 = _mm512_loadu_si512(hit + 64);
    const __m512i h2 = _mm512_loadu_si512(hit + 128), h3 = _mm512_loadu_si512(hit + 192);
    const __m512i zero = _mm512_setzero_si512();
    uint64_t matched = 0;
    __mmask64 differ = 0;
    for (; vectors > 0; --vectors, source += 64, target += 64) {
        __m512i x = _mm512_loadu_si512(source);
        __mmask64 top = _mm512_movepi8_mask(x);
        __m512i r = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(t0, x, t1),
                                           _mm512_permutex2var_epi8(t2, x, t3));
        __m512i h = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(h0, x, h1),
                                           _mm512_permutex2var_epi8(h2, x, h3));
        matched += static_cast<uint64_t>(__builtin_popcountll(_mm512_cmpneq_epi8_mask(h, zero)));
        differ |= _mm512_cmpneq_epi8_mask(r, x);
        _mm512_storeu_si512(target, r);
    }
    *changed = *changed || differ != 0;
    return static_cast<uint32_t>(matched);
}

#endif  // QUORVEX_X86_64_KERNELS

bool cpu_offers(int kernel)
{
    __builtin_cpu_init();
    switch (kernel) {
    case kKernelSsse3Nibble: return __builtin_cpu_supports("ssse3");
#if defined(QUORVEX_X86_64_KERNELS)
    case kKernelAvx2Nibble: return __builtin_cpu_supports("avx2");
    case kKernelAvx512Vbmi:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt");
#endif
    default: return false;
    }
}

void fill_plan(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan)
{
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
    plan->row_count = 0;
    plan->kept_row_count = 0;
    for (uint8_t h = 0; h < 16; ++h) {
        if (changed_rows & (1u << h))
            plan->rows[plan->row_count++] = h;
        if (kept_rows & (1u << h))
            plan->kept_rows[plan->kept_row_count++] = h;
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

void plan_fastest_swap_kernel(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan)
{
    // The widest the processor has: each is faster than the one before for
    // every table (bench/kernels_bench.cpp; docs/speed.md).
    for (int kernel = kKernelCount - 1; kernel > kKernelScalar; --kernel) {
        if (plan_swap_kernel(kernel, to, hit, plan))
            return;
    }
    plan_swap_kernel(kKernelScalar, to, hit, plan);
}

// 32-bit Windows promises a caller's stack only 4-byte alignment, and the
// vector kernels keep 16-byte values there: realign it on the way in.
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
#if defined(QUORVEX_X86_64_KERNELS)
    case kKernelAvx2Nibble:
        done = length / 32 * 32;
        matched = done - avx2_nibble(plan, source, target, length / 32, changed);
        break;
    case kKernelAvx512Vbmi:
        done = length / 64 * 64;
        matched = avx512_vbmi(to, hit, source, target, length / 64, changed);
        break;
#endif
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

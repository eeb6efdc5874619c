// SPDX-License-Identifier: MIT
#include "swap_kernels.h"

#if defined(QUORVEX_X86_KERNELS)
#include <immintrin.h>
#endif

namespace {

uint32_t scalar_swap(const uint8_t* to, const uint8_t* hit, uint8_t* bytes, uint32_t length)
{
    uint32_t matched = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = bytes[i];
        matched += hit[b];
        bytes[i] = to[b];
    }
    return matched;
}

#if defined(QUORVEX_X86_KERNELS)

// The vector kernels count the bytes no pair matched: a byte is unmatched
// when it came out unchanged and is not a kept value.  Each byte lane of the
// counter gains at most one per vector, so it is summed before 255 vectors.
const uint32_t kCounterBlock = 255;

#define QUORVEX_SSE2 __attribute__((target("sse2")))

QUORVEX_SSE2 uint32_t sum_counter(__m128i counter)
{
    __m128i sums = _mm_sad_epu8(counter, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

QUORVEX_SSE2 __m128i splat16(uint8_t value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

// SSE2 has neither a byte shuffle nor a byte blend: each changed value is
// compared for and its bits flipped into the partner's where it matched.
// kFixed >= 0 is the number of changed values known at compile time (the
// loop unrolls, the constants stay in registers, no kept values); -1 takes
// both counts from the plan.
template <int kFixed>
QUORVEX_SSE2 uint32_t sse2_compare(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    const int changed = kFixed >= 0 ? kFixed : plan.changed_count;
    const int kept = kFixed >= 0 ? 0 : plan.kept_count;
    __m128i from[kFixed >= 0 ? (kFixed > 0 ? kFixed : 1) : 256];
    __m128i flip[kFixed >= 0 ? (kFixed > 0 ? kFixed : 1) : 256];
    __m128i keep[kFixed >= 0 ? 1 : 256];
    for (int j = 0; j < changed; ++j) {
        from[j] = splat16(plan.changed_from[j]);
        flip[j] = splat16(static_cast<uint8_t>(plan.changed_from[j] ^ plan.changed_to[j]));
    }
    for (int j = 0; j < kept; ++j)
        keep[j] = splat16(plan.kept[j]);

    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m128i counter = _mm_setzero_si128();
        for (; block > 0; --block, bytes += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            __m128i r = x;
            for (int j = 0; j < changed; ++j)
                r = _mm_xor_si128(r, _mm_and_si128(_mm_cmpeq_epi8(x, from[j]), flip[j]));
            __m128i same = _mm_cmpeq_epi8(r, x);
            if (kFixed < 0) {
                __m128i held = _mm_setzero_si128();
                for (int j = 0; j < kept; ++j)
                    held = _mm_or_si128(held, _mm_cmpeq_epi8(x, keep[j]));
                same = _mm_andnot_si128(held, same);
            }
            counter = _mm_sub_epi8(counter, same);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), r);
        }
        unmatched += sum_counter(counter);
    }
    return unmatched;
}

QUORVEX_SSE2 uint32_t sse2_compare_any(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    if (plan.kept_count == 0) {
        switch (plan.changed_count) {
        case 0: return sse2_compare<0>(plan, bytes, vectors);
        case 1: return sse2_compare<1>(plan, bytes, vectors);
        case 2: return sse2_compare<2>(plan, bytes, vectors);
        case 3: return sse2_compare<3>(plan, bytes, vectors);
        case 4: return sse2_compare<4>(plan, bytes, vectors);
        case 5: return sse2_compare<5>(plan, bytes, vectors);
        case 6: return sse2_compare<6>(plan, bytes, vectors);
        case 7: return sse2_compare<7>(plan, bytes, vectors);
        case 8: return sse2_compare<8>(plan, bytes, vectors);
        default: break;
        }
    }
    return sse2_compare<-1>(plan, bytes, vectors);
}

#define QUORVEX_SSSE3 __attribute__((target("ssse3")))

// As avx2_nibble below, 16 bytes at a time.  Without a byte blend, each row
// holds what its bytes differ by from themselves, and the shuffled
// difference is flipped in where the high nibble matches.
template <int kFixed>
QUORVEX_SSSE3 uint32_t ssse3_nibble(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    const int rows = kFixed >= 0 ? kFixed : plan.nibble_count;
    const int kept_rows = kFixed >= 0 ? 0 : plan.kept_nibble_count;
    const __m128i low_mask = splat16(0x0F);
    const __m128i low_values = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i high[kFixed > 0 ? kFixed : 16];
    __m128i flip[kFixed > 0 ? kFixed : 16];
    __m128i kept_high[kFixed >= 0 ? 1 : 16];
    __m128i kept_row[kFixed >= 0 ? 1 : 16];
    for (int j = 0; j < rows; ++j) {
        uint8_t h = plan.nibbles[j];
        high[j] = splat16(h);
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.nibble_to[h]));
        flip[j] = _mm_xor_si128(row, _mm_or_si128(low_values, splat16(static_cast<uint8_t>(h << 4))));
    }
    for (int j = 0; j < kept_rows; ++j) {
        kept_high[j] = splat16(plan.kept_nibbles[j]);
        kept_row[j] = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(plan.nibble_kept[plan.kept_nibbles[j]]));
    }

    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m128i counter = _mm_setzero_si128();
        for (; block > 0; --block, bytes += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            __m128i lo = _mm_and_si128(x, low_mask);
            __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low_mask);
            __m128i r = x;
            for (int j = 0; j < rows; ++j)
                r = _mm_xor_si128(r, _mm_and_si128(_mm_cmpeq_epi8(hi, high[j]),
                                                   _mm_shuffle_epi8(flip[j], lo)));
            __m128i same = _mm_cmpeq_epi8(r, x);
            if (kFixed < 0) {
                __m128i held = _mm_setzero_si128();
                for (int j = 0; j < kept_rows; ++j)
                    held = _mm_or_si128(held, _mm_and_si128(_mm_cmpeq_epi8(hi, kept_high[j]),
                                                            _mm_shuffle_epi8(kept_row[j], lo)));
                same = _mm_andnot_si128(held, same);
            }
            counter = _mm_sub_epi8(counter, same);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), r);
        }
        unmatched += sum_counter(counter);
    }
    return unmatched;
}

QUORVEX_SSSE3 uint32_t ssse3_nibble_any(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    if (plan.kept_nibble_count == 0) {
        switch (plan.nibble_count) {
        case 0: return ssse3_nibble<0>(plan, bytes, vectors);
        case 1: return ssse3_nibble<1>(plan, bytes, vectors);
        case 2: return ssse3_nibble<2>(plan, bytes, vectors);
        case 3: return ssse3_nibble<3>(plan, bytes, vectors);
        case 4: return ssse3_nibble<4>(plan, bytes, vectors);
        case 5: return ssse3_nibble<5>(plan, bytes, vectors);
        case 6: return ssse3_nibble<6>(plan, bytes, vectors);
        case 7: return ssse3_nibble<7>(plan, bytes, vectors);
        case 8: return ssse3_nibble<8>(plan, bytes, vectors);
        default: break;
        }
    }
    return ssse3_nibble<-1>(plan, bytes, vectors);
}

#if defined(QUORVEX_AVX2_KERNELS)

#define QUORVEX_AVX2 __attribute__((target("avx2")))

QUORVEX_AVX2 uint32_t sum_counter(__m256i counter)
{
    __m256i sums = _mm256_sad_epu8(counter, _mm256_setzero_si256());
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

QUORVEX_AVX2 __m256i splat32(uint8_t value)
{
    return _mm256_set1_epi8(static_cast<char>(value));
}

// One compare and one blend per changed value.  kFixed as for sse2_compare.
template <int kFixed>
QUORVEX_AVX2 uint32_t avx2_compare(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    const int changed = kFixed >= 0 ? kFixed : plan.changed_count;
    const int kept = kFixed >= 0 ? 0 : plan.kept_count;
    __m256i from[kFixed >= 0 ? (kFixed > 0 ? kFixed : 1) : 256];
    __m256i into[kFixed >= 0 ? (kFixed > 0 ? kFixed : 1) : 256];
    __m256i keep[kFixed >= 0 ? 1 : 256];
    for (int j = 0; j < changed; ++j) {
        from[j] = splat32(plan.changed_from[j]);
        into[j] = splat32(plan.changed_to[j]);
    }
    for (int j = 0; j < kept; ++j)
        keep[j] = splat32(plan.kept[j]);

    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m256i counter = _mm256_setzero_si256();
        for (; block > 0; --block, bytes += 32) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
            __m256i r = x;
            for (int j = 0; j < changed; ++j)
                r = _mm256_blendv_epi8(r, into[j], _mm256_cmpeq_epi8(x, from[j]));
            __m256i same = _mm256_cmpeq_epi8(r, x);
            if (kFixed < 0) {
                __m256i held = _mm256_setzero_si256();
                for (int j = 0; j < kept; ++j)
                    held = _mm256_or_si256(held, _mm256_cmpeq_epi8(x, keep[j]));
                same = _mm256_andnot_si256(held, same);
            }
            counter = _mm256_sub_epi8(counter, same);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), r);
        }
        unmatched += sum_counter(counter);
    }
    return unmatched;
}

QUORVEX_AVX2 uint32_t avx2_compare_any(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    if (plan.kept_count == 0) {
        switch (plan.changed_count) {
        case 0: return avx2_compare<0>(plan, bytes, vectors);
        case 1: return avx2_compare<1>(plan, bytes, vectors);
        case 2: return avx2_compare<2>(plan, bytes, vectors);
        case 3: return avx2_compare<3>(plan, bytes, vectors);
        case 4: return avx2_compare<4>(plan, bytes, vectors);
        case 5: return avx2_compare<5>(plan, bytes, vectors);
        case 6: return avx2_compare<6>(plan, bytes, vectors);
        case 7: return avx2_compare<7>(plan, bytes, vectors);
        case 8: return avx2_compare<8>(plan, bytes, vectors);
        default: break;
        }
    }
    return avx2_compare<-1>(plan, bytes, vectors);
}

QUORVEX_AVX2 __m256i table32(const uint8_t* sixteen)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// Splits each byte into nibbles; for every high nibble that holds a changed
// value, one shuffle looks the low nibble up in that nibble's row of the
// lookup and a blend takes it where the high nibble is that one.  kFixed is
// the number of such nibbles known at compile time (no kept values), or -1.
template <int kFixed>
QUORVEX_AVX2 uint32_t avx2_nibble(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    const int rows = kFixed >= 0 ? kFixed : plan.nibble_count;
    const int kept_rows = kFixed >= 0 ? 0 : plan.kept_nibble_count;
    __m256i high[kFixed > 0 ? kFixed : 16];
    __m256i row[kFixed > 0 ? kFixed : 16];
    __m256i kept_high[kFixed >= 0 ? 1 : 16];
    __m256i kept_row[kFixed >= 0 ? 1 : 16];
    for (int j = 0; j < rows; ++j) {
        high[j] = splat32(plan.nibbles[j]);
        row[j] = table32(plan.nibble_to[plan.nibbles[j]]);
    }
    for (int j = 0; j < kept_rows; ++j) {
        kept_high[j] = splat32(plan.kept_nibbles[j]);
        kept_row[j] = table32(plan.nibble_kept[plan.kept_nibbles[j]]);
    }
    const __m256i low_mask = splat32(0x0F);

    uint32_t unmatched = 0;
    while (vectors > 0) {
        uint32_t block = vectors < kCounterBlock ? vectors : kCounterBlock;
        vectors -= block;
        __m256i counter = _mm256_setzero_si256();
        for (; block > 0; --block, bytes += 32) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
            __m256i lo = _mm256_and_si256(x, low_mask);
            __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low_mask);
            __m256i r = x;
            for (int j = 0; j < rows; ++j)
                r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(row[j], lo),
                                       _mm256_cmpeq_epi8(hi, high[j]));
            __m256i same = _mm256_cmpeq_epi8(r, x);
            if (kFixed < 0) {
                __m256i held = _mm256_setzero_si256();
                for (int j = 0; j < kept_rows; ++j)
                    held = _mm256_or_si256(
                        held, _mm256_and_si256(_mm256_cmpeq_epi8(hi, kept_high[j]),
                                               _mm256_shuffle_epi8(kept_row[j], lo)));
                same = _mm256_andnot_si256(held, same);
            }
            counter = _mm256_sub_epi8(counter, same);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), r);
        }
        unmatched += sum_counter(counter);
    }
    return unmatched;
}

QUORVEX_AVX2 uint32_t avx2_nibble_any(const SwapKernelPlan& plan, uint8_t* bytes, uint32_t vectors)
{
    if (plan.kept_nibble_count == 0) {
        switch (plan.nibble_count) {
        case 0: return avx2_nibble<0>(plan, bytes, vectors);
        case 1: return avx2_nibble<1>(plan, bytes, vectors);
        case 2: return avx2_nibble<2>(plan, bytes, vectors);
        case 3: return avx2_nibble<3>(plan, bytes, vectors);
        case 4: return avx2_nibble<4>(plan, bytes, vectors);
        case 5: return avx2_nibble<5>(plan, bytes, vectors);
        case 6: return avx2_nibble<6>(plan, bytes, vectors);
        case 7: return avx2_nibble<7>(plan, bytes, vectors);
        case 8: return avx2_nibble<8>(plan, bytes, vectors);
        case 9: return avx2_nibble<9>(plan, bytes, vectors);
        case 10: return avx2_nibble<10>(plan, bytes, vectors);
        case 11: return avx2_nibble<11>(plan, bytes, vectors);
        case 12: return avx2_nibble<12>(plan, bytes, vectors);
        case 13: return avx2_nibble<13>(plan, bytes, vectors);
        case 14: return avx2_nibble<14>(plan, bytes, vectors);
        case 15: return avx2_nibble<15>(plan, bytes, vectors);
        case 16: return avx2_nibble<16>(plan, bytes, vectors);
        default: break;
        }
    }
    return avx2_nibble<-1>(plan, bytes, vectors);
}

#endif  // QUORVEX_AVX2_KERNELS

bool cpu_offers(int kernel)
{
    __builtin_cpu_init();
    switch (kernel) {
    case kKernelSse2Compare:
        return __builtin_cpu_supports("sse2");
    case kKernelSsse3Nibble:
        return __builtin_cpu_supports("ssse3");
#if defined(QUORVEX_AVX2_KERNELS)
    case kKernelAvx2Compare:
    case kKernelAvx2Nibble:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

void fill_plan(const uint8_t* to, const uint8_t* hit, SwapKernelPlan* plan)
{
    plan->changed_count = 0;
    plan->kept_count = 0;
    uint32_t changed_rows = 0;
    uint32_t kept_rows = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t h = static_cast<uint8_t>(b >> 4);
        uint8_t l = static_cast<uint8_t>(b & 15);
        bool kept = hit[b] && to[b] == b;
        plan->nibble_to[h][l] = to[b];
        plan->nibble_kept[h][l] = kept ? 0xFF : 0;
        if (kept) {
            plan->kept[plan->kept_count++] = static_cast<uint8_t>(b);
            kept_rows |= 1u << h;
        } else if (hit[b]) {
            plan->changed_from[plan->changed_count] = static_cast<uint8_t>(b);
            plan->changed_to[plan->changed_count] = to[b];
            ++plan->changed_count;
            changed_rows |= 1u << h;
        }
    }
    plan->nibble_count = 0;
    plan->kept_nibble_count = 0;
    for (uint8_t h = 0; h < 16; ++h) {
        if (changed_rows & (1u << h))
            plan->nibbles[plan->nibble_count++] = h;
        if (kept_rows & (1u << h))
            plan->kept_nibbles[plan->kept_nibble_count++] = h;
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
    plan->kernel = kKernelScalar;
#if defined(QUORVEX_X86_KERNELS)
    if (!cpu_offers(kKernelSse2Compare))
        return;
    fill_plan(to, hit, plan);
    // Rough cost per vector, counted in the kernels' inner loops and checked
    // against the kernel benchmarks: a compare and a blend per changed value
    // while they fit the unrolled forms (kept values, or more than 8 changed
    // ones, run the slower general loop); a compare, a shuffle and a blend
    // per high nibble.  The scalar lookup costs about 100 on 16 bytes.
    uint32_t changed = plan->changed_count;
    uint32_t kept = plan->kept_count;
    bool unrolled = kept == 0 && changed <= 8;
    uint32_t rows = plan->nibble_count + plan->kept_nibble_count;
    if (cpu_offers(kKernelAvx2Compare)) {
        uint32_t compare = unrolled ? 2 * changed + 4 : 4 * changed + 2 * kept + 4;
        uint32_t nibble = 3 * rows + 7;
        plan->kernel = compare <= nibble ? kKernelAvx2Compare : kKernelAvx2Nibble;
        return;
    }
    uint32_t best = 100;
    uint32_t compare = unrolled ? 3 * changed + 4 : 5 * changed + 2 * kept + 4;
    uint32_t nibble = 4 * rows + 7;
    if (compare < best) {
        best = compare;
        plan->kernel = kKernelSse2Compare;
    }
    if (nibble < best && cpu_offers(kKernelSsse3Nibble))
        plan->kernel = kKernelSsse3Nibble;
#else
    (void)to;
    (void)hit;
#endif
}

// 32-bit Windows promises a caller's stack only 4-byte alignment, and the
// vector kernels keep 16-byte values there: realign it on the way in.
#if defined(QUORVEX_X86_KERNELS) && defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
uint32_t run_swap_kernel(const SwapKernelPlan& plan, const uint8_t* to, const uint8_t* hit,
                         uint8_t* bytes, uint32_t length)
{
    uint32_t done = 0;
    uint32_t matched = 0;
#if defined(QUORVEX_X86_KERNELS)
    switch (plan.kernel) {
    case kKernelSse2Compare:
        done = length / 16 * 16;
        matched = done - sse2_compare_any(plan, bytes, length / 16);
        break;
    case kKernelSsse3Nibble:
        done = length / 16 * 16;
        matched = done - ssse3_nibble_any(plan, bytes, length / 16);
        break;
#if defined(QUORVEX_AVX2_KERNELS)
    case kKernelAvx2Compare:
        done = length / 32 * 32;
        matched = done - avx2_compare_any(plan, bytes, length / 32);
        break;
    case kKernelAvx2Nibble:
        done = length / 32 * 32;
        matched = done - avx2_nibble_any(plan, bytes, length / 32);
        break;
#endif
    default:
        break;
    }
#else
    (void)plan;
#endif
    return matched + scalar_swap(to, hit, bytes + done, length - done);
}

const char* swap_kernel_name(int kernel)
{
    switch (kernel) {
    case kKernelScalar: return "scalar";
    case kKernelSse2Compare: return "sse2-compare";
    case kKernelSsse3Nibble: return "ssse3-nibble";
    case kKernelAvx2Compare: return "avx2-compare";
    case kKernelAvx2Nibble: return "avx2-nibble";
    default: return "unknown";
    }
}

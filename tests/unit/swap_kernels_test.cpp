// SPDX-License-Identifier: MIT
// Every exchange kernel this processor offers, forced one by one, against the
// exchange rule written over the table in the test: same bytes, same count,
// same "changed", nothing outside the span touched, in place and from one
// buffer into another, on random tables, lengths, starting offsets and tails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pair_rule.h"
#include "swap_kernels.h"
#include "swap_pass.h"
#include "swap_table.h"

namespace {

SwapTable table_of(const std::string& bytes)
{
    return SwapTable{reinterpret_cast<const SwapPair*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size() / 2)};
}

// Random pairs: a small alphabet makes repeated members and pairs of equal
// members common, the full one spreads the table over every high nibble.
std::string random_pairs(std::mt19937& random)
{
    static const int kAlphabets[] = {2, 8, 40, 256};
    int alphabet = kAlphabets[random() % 4];
    int base = static_cast<int>(random() % 256);
    std::string pairs(2 * (1 + random() % 256), '\0');
    for (char& c : pairs)
        c = static_cast<char>((base + static_cast<int>(random() % alphabet)) % 256);
    return pairs;
}

// Input mostly drawn from the table's own members, so matches are dense,
// with every other byte value mixed in.
std::vector<uint8_t> random_input(std::mt19937& random, const std::string& pairs, size_t length)
{
    std::vector<uint8_t> bytes(length);
    int from_table = static_cast<int>(random() % 101);
    for (uint8_t& b : bytes)
        b = static_cast<int>(random() % 100) < from_table
                ? static_cast<uint8_t>(pairs[random() % pairs.size()])
                : static_cast<uint8_t>(random());
    return bytes;
}

// Runs `kernel`, planned for the table's own rule, over `input` placed
// `offset` bytes into a guarded buffer and checks it against that rule;
// returns false (after reporting) on a mismatch.
bool kernel_agrees(int kernel, const std::string& pairs, const std::vector<uint8_t>& input,
                   size_t offset, const std::string& what)
{
    const PairRule rule = pair_rule(pairs);
    SwapExchange lookup;
    std::copy(rule.to, rule.to + 256, lookup.lookup.to);
    std::copy(rule.hit, rule.hit + 256, lookup.lookup.hit);
    EXPECT_TRUE(plan_swap_kernel(kernel, lookup.lookup.to, lookup.lookup.hit, &lookup.kernel));

    std::vector<uint8_t> expected = input;
    uint32_t expected_count = 0;
    bool expected_changed = false;
    for (uint8_t& b : expected) {
        expected_count += rule.hit[b];
        expected_changed = expected_changed || rule.to[b] != b;
        b = rule.to[b];
    }

    const size_t kGuard = 64;
    bool good = true;
    for (bool in_place : {true, false}) {
        std::vector<uint8_t> buffer(offset + input.size() + kGuard, 0xA5);
        std::vector<uint8_t> source = buffer;
        std::copy(input.begin(), input.end(),
                  (in_place ? buffer : source).begin() + static_cast<long>(offset));
        bool changed = !expected_changed;
        uint32_t count = swap_chunk(lookup, (in_place ? buffer : source).data() + offset,
                                    buffer.data() + offset, static_cast<uint32_t>(input.size()),
                                    &changed);
        const std::string where = what + (in_place ? " in place" : " apart");
        for (size_t i = 0; i < buffer.size() && good; ++i) {
            bool inside = i >= offset && i < offset + input.size();
            uint8_t want = inside ? expected[i - offset] : 0xA5;
            if (buffer[i] != want) {
                ADD_FAILURE() << where << ": byte " << static_cast<long>(i - offset) << " is "
                              << int(buffer[i]) << ", want " << int(want);
                good = false;
            }
        }
        if (count != expected_count) {
            ADD_FAILURE() << where << ": count " << count << ", want " << expected_count;
            good = false;
        }
        if (changed != expected_changed) {
            ADD_FAILURE() << where << ": changed " << changed << ", want " << expected_changed;
            good = false;
        }
    }
    return good;
}

class EveryKernel : public testing::TestWithParam<int> {};

TEST_P(EveryKernel, EqualsTheRuleOnRandomTablesAndSpans)
{
    std::mt19937 random(20261222u + static_cast<unsigned>(GetParam()));
    for (int round = 0; round < 600; ++round) {
        std::string pairs = random_pairs(random);
        // Mostly short spans around the vector widths, some across the
        // counter's summing block (255 vectors) and a whole chunk.
        size_t length = round % 10 == 0 ? random() % (3 * 8192) : random() % 300;
        if (round % 97 == 0)
            length = kTransferSize;
        size_t offset = random() % 64;
        std::vector<uint8_t> input = random_input(random, pairs, length);
        std::string what = std::string(swap_kernel_name(GetParam())) + " round " +
                           std::to_string(round) + " pairs " + std::to_string(pairs.size() / 2) +
                           " length " + std::to_string(length) + " offset " +
                           std::to_string(offset);
        if (!kernel_agrees(GetParam(), pairs, input, offset, what))
            return;
    }
}

TEST_P(EveryKernel, EqualsTheRuleOnExtremeTables)
{
    std::string all_kept, all_changed, one_kept = "zz", high_bytes = "\x80\xff\x7f\x00";
    for (int b = 0; b < 256; ++b)
        all_kept += std::string(2, static_cast<char>(b));
    for (int b = 0; b < 128; ++b)
        all_changed += std::string{static_cast<char>(b), static_cast<char>(255 - b)};
    // High nibbles that change alike share one lookup: ROT13 (two alike
    // pairs of rows), five alike rows, and four and five unlike ones (the
    // most a kernel unrolls, and one more); every value in one of 128
    // shuffled pairs takes the lookup through all 16 rows.
    std::string rot13, alike, four_unlike, five_unlike, shuffled(256, '\0');
    for (int b = 0; b < 256; ++b)
        shuffled[b] = static_cast<char>(b);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(128));
    for (int c = 0; c < 13; ++c)
        rot13 += std::string{static_cast<char>('a' + c), static_cast<char>('n' + c),
                             static_cast<char>('A' + c), static_cast<char>('N' + c)};
    for (int h = 0; h < 5; ++h) {
        alike += std::string{static_cast<char>(h * 16 + 1), static_cast<char>(h * 16 + 2)};
        std::string unlike{static_cast<char>(h * 16 + h), static_cast<char>(h * 16 + h + 1)};
        five_unlike += unlike;
        if (h < 4)
            four_unlike += unlike;
    }
    // Also: a byte that becomes a kept value ('a' to 'x' beside "xx"), and
    // tables whose kept values share high nibbles with changed ones.
    const std::string tables[] = {all_kept, all_changed, one_kept, high_bytes, "xxax",
                                  "abccdd\x90\x91\x92\x92", rot13, alike, four_unlike,
                                  five_unlike, shuffled};

    std::vector<uint8_t> every(4 * 256 + 13);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<uint8_t>(i * 7);
    // Long enough that an unmatched byte in every lane overflows a byte
    // counter that is not summed in time.
    std::vector<uint8_t> unmatched(70000, 'q');
    for (const std::string& pairs : tables) {
        EXPECT_TRUE(kernel_agrees(GetParam(), pairs, every, 3, "every byte value"));
        EXPECT_TRUE(kernel_agrees(GetParam(), pairs, unmatched, 1, "long unmatched run"));
    }
}

// The kernels this build holds: all on x86 (64- and 32-bit), the scalar
// lookup alone elsewhere (aarch64).
#if defined(QUORVEX_X86_KERNELS)
const int kBuiltKernels = kKernelCount;
#else
const int kBuiltKernels = kKernelScalar + 1;
#endif

bool offered(int kernel)
{
    SwapExchange lookup;
    build_swap_lookup(table_of("ab"), &lookup.lookup);
    return plan_swap_kernel(kernel, lookup.lookup.to, lookup.lookup.hit, &lookup.kernel);
}

// The kernels of this build that this processor offers.  A kernel it does
// not offer can never run here, as no run of the tool here can choose it
// (KernelChoice below); it is compared with the rule on a processor that
// has its instructions, as a kernel another build holds is by that build.
std::vector<int> kernels_run_here()
{
    std::vector<int> kernels;
    for (int kernel = 0; kernel < kBuiltKernels; ++kernel)
        if (offered(kernel))
            kernels.push_back(kernel);
    return kernels;
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel, testing::ValuesIn(kernels_run_here()),
                         [](const testing::TestParamInfo<int>& info) {
                             std::string name = swap_kernel_name(info.param);
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// The run's choice is the widest kernel offered, never one the processor
// does not offer; the scalar lookup is offered everywhere.
TEST(KernelChoice, TheWidestOfferedKernelAndNoOther)
{
    ASSERT_TRUE(offered(kKernelScalar));
    int widest = kKernelScalar;
    for (int kernel = 0; kernel < kBuiltKernels; ++kernel) {
        if (offered(kernel))
            widest = kernel;
        else
            std::printf("%s: not offered by this processor, so never chosen here\n",
                        swap_kernel_name(kernel));
    }
    SwapExchange lookup;
    lookup.kernel.kernel = 0xEE;
    plan_exchange(table_of("abcd"), &lookup);
    EXPECT_EQ(lookup.kernel.kernel, widest);
}

#if !defined(QUORVEX_X86_KERNELS)
// Without vector kernels the run's choice is the scalar lookup, and no
// vector kernel can be forced.
TEST(KernelChoice, PortableBuildRunsTheScalarLookup)
{
    SwapExchange lookup;
    lookup.kernel.kernel = 0xEE;
    plan_exchange(table_of("abcd"), &lookup);
    EXPECT_EQ(lookup.kernel.kernel, 0);
    for (int kernel = 1; kernel < kKernelCount; ++kernel)
        EXPECT_FALSE(plan_swap_kernel(kernel, lookup.lookup.to, lookup.lookup.hit, &lookup.kernel))
            << kernel;
    EXPECT_EQ(lookup.kernel.kernel, 0);
}
#endif

}  // namespace

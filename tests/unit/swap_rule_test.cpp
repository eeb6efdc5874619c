// SPDX-License-Identifier: MIT
// The exchange rule, and the byte-indexed lookup the pass derives from it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pair_rule.h"
#include "swap_pass.h"
#include "swap_table.h"

namespace {

// Checks the exchange rule in two forms: swap_byte, which answers for one byte straight from a
// pair table, and the 256-entry lookup that build_swap_lookup fills and swap_chunk applies.
// Hand-written cases pin down swap_byte, while random tables compare the lookup with pair_rule.
// table_of points into the string's own storage, so the string must outlive the table made from
// it.
SwapTable table_of(const std::string& bytes)
{
    return SwapTable{reinterpret_cast<const SwapPair*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size() / 2)};
}

struct RuleCase {
    const char* pairs;
    char in;
    bool matched;
    char out;
};

TEST(SwapByte, FirstPairHoldingTheByteDecides)
{
    // In "abac", 'a' stands in both pairs and the first wins, giving 'b' rather than 'c'. "aa"
    // counts as a match although the byte stays the same, so matched cannot be inferred from the
    // output.
    const RuleCase cases[] = {
        {"ab", 'a', true, 'b'},   {"ab", 'b', true, 'a'},  {"ab", 'c', false, 'c'},
        {"abbc", 'b', true, 'a'}, {"abbc", 'c', true, 'b'}, {"abbc", 'a', true, 'b'},
        {"abac", 'a', true, 'b'}, {"abac", 'c', true, 'a'}, {"aa", 'a', true, 'a'},
        {"", 'a', false, 'a'},    {"\x80\xff", '\xff', true, '\x80'},
    };
    for (const RuleCase& c : cases) {
        std::string pairs = c.pairs;
        uint8_t out = static_cast<uint8_t>(c.in);
        bool matched = swap_byte(static_cast<uint8_t>(c.in), table_of(pairs), &out);
        EXPECT_EQ(matched, c.matched) << "pairs '" << c.pairs << "' byte " << c.in;
        EXPECT_EQ(out, static_cast<uint8_t>(c.out)) << "pairs '" << c.pairs << "' byte " << c.in;
    }
}

TEST(SwapByte, NulByteIsMatchedLikeAnyOther)
{
    // The explicit length keeps the leading NUL; without it the string would be empty and hold no
    // pair.
    std::string pairs("\0z", 2);
    uint8_t out = 0;
    ASSERT_TRUE(swap_byte(0, table_of(pairs), &out));
    EXPECT_EQ(out, 'z');
}

TEST(SwapLookup, AgreesWithTheRuleOnRandomTables)
{
    std::mt19937 random(20261222);
    for (int round = 0; round < 2000; ++round) {
        // Small alphabets make repeated and equal members common.
        int alphabet = round % 2 ? 256 : 8;
        std::string pairs(2 * (1 + random() % 256), '\0');
        for (char& c : pairs)
            c = static_cast<char>(random() % alphabet);
        SwapExchange exchange;
        plan_exchange(table_of(pairs), &exchange);
        const SwapLookup& lookup = exchange.lookup;
        const PairRule rule = pair_rule(pairs);

        uint8_t bytes[256];
        for (int b = 0; b < 256; ++b)
            bytes[b] = static_cast<uint8_t>(b);
        bool changed = false;
        uint32_t matched = swap_chunk(exchange, bytes, bytes, 256, &changed);

        uint32_t expected_matched = 0;
        for (int b = 0; b < 256; ++b) {
            expected_matched += rule.hit[b];
            ASSERT_EQ(lookup.to[b], rule.to[b]) << "round " << round << " byte " << b;
            ASSERT_EQ(lookup.hit[b], rule.hit[b]) << "round " << round << " byte " << b;
            ASSERT_EQ(bytes[b], rule.to[b]) << "round " << round << " byte " << b;
        }
        ASSERT_EQ(matched, expected_matched) << "round " << round;
    }
}

}  // namespace

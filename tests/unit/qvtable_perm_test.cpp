// SPDX-License-Identifier: MIT
// The table tool's permutation maths on its own: maps completed to
// permutations, permutations split into two tables of disjoint pairs, and
// the checks of what a table undoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qvtable_perm.h"

namespace {

// Copies the characters as they stand, with no bracket forms or escapes read, so a failing map
// case points at complete_map and not at the reading of sets.
ByteSet set_of(const std::string& bytes)
{
    // The zeroed count is the first index the loop below writes to.
    ByteSet set = {};
    for (char c : bytes)
        set.bytes[set.count++] = static_cast<uint8_t>(c);
    return set;
}

// What each byte becomes under a table of disjoint pairs.
void apply(const SwapPair* pairs, uint32_t count, uint8_t to[256])
{
    // Starting from the identity leaves a byte that no pair holds as itself.
    for (int b = 0; b < 256; ++b)
        to[b] = static_cast<uint8_t>(b);
    for (uint32_t i = 0; i < count; ++i) {
        // Both directions are written, so {'a', 'b'} turns a into b and b into a. A byte held by
        // two pairs would keep only the later partner, which is why callers run expect_disjoint
        // first.
        to[pairs[i].first] = pairs[i].second;
        to[pairs[i].second] = pairs[i].first;
    }
}

// Each byte in one pair at most, and no pair of two equal bytes.
void expect_disjoint(const SwapPair* pairs, uint32_t count)
{
    // A pair of two equal bytes raises its one count by 2, so it fails here as well as in the
    // check for unequal bytes.
    int held[256] = {};
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_NE(pairs[i].first, pairs[i].second) << "pair " << i;
        ++held[pairs[i].first];
        ++held[pairs[i].second];
    }
    for (int b = 0; b < 256; ++b)
        EXPECT_LE(held[b], 1) << "byte " << b;
}

TEST(QvtablePerm, APermutationIsTwoInvolutionsOfDisjointPairs)
{
    // The fixed seed makes the engine give the same numbers on each run.
    std::mt19937 random(20270311);
    for (int round = 0; round < 400; ++round) {
        // The identity, one cycle of every length, and random permutations
        // of a few or of all bytes.
        uint8_t perm[256];
        for (int b = 0; b < 256; ++b)
            perm[b] = static_cast<uint8_t>(b);
        std::vector<uint8_t> moved(256);
        for (int b = 0; b < 256; ++b)
            moved[b] = static_cast<uint8_t>(b);
        std::shuffle(moved.begin(), moved.end(), random);
        // Rounds 1 to 256 make one cycle of `round` bytes. In round 3, moved[0] goes to moved[1],
        // that to moved[2], and the remainder brings moved[2] back to moved[0]. Round 1 sends a
        // byte to itself, so it is the identity again.
        if (round > 0 && round <= 256) {
            for (int i = 0; i < round; ++i)
                perm[moved[i]] = moved[(i + 1) % round];
        } else if (round > 256) {
            // Even rounds move all 256 bytes, odd ones 1 to 12. `places` holds the same bytes as
            // the start of `moved` in another order, so the result stays one-to-one.
            size_t count = round % 2 == 0 ? 256 : 1 + random() % 12;
            std::vector<uint8_t> places(moved.begin(), moved.begin() + count);
            std::shuffle(places.begin(), places.end(), random);
            for (size_t i = 0; i < count; ++i)
                perm[moved[i]] = places[i];
        }
        SCOPED_TRACE("round " + std::to_string(round));

        SwapPair first[256];
        SwapPair second[256];
        uint32_t first_count = 0;
        uint32_t second_count = 0;
        split_permutation(perm, first, &first_count, second, &second_count);
        expect_disjoint(first, first_count);
        expect_disjoint(second, second_count);
        uint8_t one[256];
        uint8_t two[256];
        apply(first, first_count, one);
        apply(second, second_count, two);
        bool involution = true;
        bool identity = true;
        for (int b = 0; b < 256; ++b) {
            // The first table runs first and the second on its result; the other order would in
            // general give another permutation.
            EXPECT_EQ(two[one[b]], perm[b]) << "byte " << b;
            involution = involution && perm[perm[b]] == b;
            identity = identity && perm[b] == b;
        }
        // An involution is already a set of disjoint pairs and goes wholly into the second table.
        // Only the identity leaves that one empty too.
        EXPECT_EQ(first_count == 0, involution);
        EXPECT_EQ(first_not_undone(perm) < 0, involution);
        EXPECT_EQ(second_count == 0, identity);
        // Stops at the first bad round, so that one fault does not print hundreds of them.
        if (testing::Test::HasFailure())
            return;
    }
}

// `from` and `to` are matched by place: from[i] is to become to[i].
struct MapCase {
    const char* from;
    const char* to;
    int result;
    const char* named;  // the three bytes it names, or the map's displaced byte and where it goes
};

TEST(QvtablePerm, AMapIsCompletedOrRefusedNamingItsBytes)
{
    const MapCase cases[] = {
        {"ab", "cc", kMapMerge, "abc"},
        {"xab", "yzz", kMapMerge, "abz"},
        {"aa", "bc", kMapSplit, "abc"},
        // A byte named twice the same way is one move.
        {"aa", "bb", kMapComplete, "ba"},
        // A chain of moves: the byte displaced at its end takes its start.
        {"abc", "bcd", kMapComplete, "da"},
        {"a", "a", kMapComplete, "aa"},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        ByteSet from = set_of(c.from);
        ByteSet to = set_of(c.to);
        uint8_t perm[256];
        uint8_t a = 0;
        uint8_t b = 0;
        uint8_t d = 0;
        // Fatal on a wrong result, since which checks follow, and whether `perm` is read, depends
        // on it.
        ASSERT_EQ(complete_map(from, to, perm, &a, &b, &d), c.result);
        if (c.result != kMapComplete) {
            // A merge names the two sources and then their common target: "ab" to "cc" gives a, b,
            // c. A split names the source and then its two targets: "aa" to "bc" gives a, b, c as
            // well.
            EXPECT_EQ(std::string({char(a), char(b), char(d)}), c.named);
            continue;
        }
        // With 256 bytes on each side, every byte being reached also proves that no two bytes
        // become the same one.
        bool onto[256] = {};
        for (int x = 0; x < 256; ++x)
            onto[perm[x]] = true;
        for (int x = 0; x < 256; ++x)
            EXPECT_TRUE(onto[x]) << "nothing becomes " << x;
        for (uint32_t i = 0; i < from.count; ++i)
            EXPECT_EQ(perm[from.bytes[i]], to.bytes[i]);
        // In "abc" to "bcd" nothing says what d becomes, and nothing becomes a, so the completion
        // must send d to a.
        EXPECT_EQ(perm[uint8_t(c.named[0])], uint8_t(c.named[1]));
        for (int x = 0; x < 256; ++x) {
            bool touched = std::string(c.from).find(char(x)) != std::string::npos ||
                           std::string(c.to).find(char(x)) != std::string::npos;
            // Completion may move only bytes that one of the sets names.
            if (!touched) {
                EXPECT_EQ(perm[x], x) << "byte " << x << " moved";
            }
        }
    }
}

// `earlier` and `later` are indexes into `pairs`; with `byte` they are compared only when `shared`
// is true.
struct SharedCase {
    std::vector<SwapPair> pairs;
    bool shared;
    uint8_t byte;
    uint32_t earlier;
    uint32_t later;
};

// The first byte is the one whose second pair comes up first, not the one seen earliest. In ab,
// cd, da both d and a repeat in pair 2, but d stands before a there, so d is reported with pairs 1
// and 2. A pair such as xx repeats x only within itself and does not count.
TEST(QvtablePerm, TheFirstByteInTwoPairsIsFound)
{
    const SharedCase cases[] = {
        {{{'a', 'b'}, {'c', 'd'}}, false, 0, 0, 0},
        {{{'x', 'x'}}, false, 0, 0, 0},
        {{{'a', 'b'}, {'a', 'c'}}, true, 'a', 0, 1},
        {{{'a', 'b'}, {'c', 'c'}, {'d', 'b'}}, true, 'b', 0, 2},
        {{{'a', 'b'}, {'c', 'd'}, {'d', 'a'}}, true, 'd', 1, 2},
        {{{'a', 'a'}, {'b', 'a'}}, true, 'a', 0, 1},
    };
    for (const SharedCase& c : cases) {
        uint8_t byte = 0;
        uint32_t earlier = 0;
        uint32_t later = 0;
        bool shared = find_shared_byte(c.pairs.data(), static_cast<uint32_t>(c.pairs.size()),
                                       &byte, &earlier, &later);
        ASSERT_EQ(shared, c.shared) << c.pairs.size() << " pairs, from " << c.pairs[0].first;
        if (shared) {
            EXPECT_EQ(byte, c.byte);
            EXPECT_EQ(earlier, c.earlier);
            EXPECT_EQ(later, c.later);
        }
    }
}

TEST(QvtablePerm, TheFirstByteASecondRunDoesNotBringBack)
{
    uint8_t to[256];
    for (int b = 0; b < 256; ++b)
        to[b] = static_cast<uint8_t>(b);
    EXPECT_EQ(first_not_undone(to), -1);
    // c -> b, with a <-> b: c -> b -> a.
    to[static_cast<uint8_t>('a')] = 'b';
    // The swap a <-> b is now whole, and a second run brings both bytes back.
    to[static_cast<uint8_t>('b')] = 'a';
    EXPECT_EQ(first_not_undone(to), -1);
    // a and b still return to themselves, so c is the lowest byte that does not.
    to[static_cast<uint8_t>('c')] = 'b';
    EXPECT_EQ(first_not_undone(to), 'c');
}

}  // namespace

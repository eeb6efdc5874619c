// SPDX-License-Identifier: MIT
// The table tool's permutation maths (see qvtable_perm.h).
#include "qvtable_perm.h"

int complete_map(const ByteSet& from, const ByteSet& to, uint8_t perm[256], uint8_t* a,
                 uint8_t* b, uint8_t* c)
{
    // target[x]: what a named byte x becomes; source[y]: which named byte
    // becomes y; -1 for none.
    int16_t target[256];
    int16_t source[256];
    for (int x = 0; x < 256; ++x) {
        target[x] = -1;
        source[x] = -1;
    }
    for (uint32_t i = 0; i < from.count && i < to.count; ++i) {
        uint8_t x = from.bytes[i];
        uint8_t y = to.bytes[i];
        if (target[x] >= 0 && target[x] != y) {
            *a = x;
            *b = static_cast<uint8_t>(target[x]);
            *c = y;
            return kMapSplit;
        }
        target[x] = y;
    }
    for (int x = 0; x < 256; ++x) {
        if (target[x] < 0)
            continue;
        int16_t& named = source[target[x]];
        if (named >= 0) {
            *a = static_cast<uint8_t>(named);
            *b = static_cast<uint8_t>(x);
            *c = static_cast<uint8_t>(target[x]);
            return kMapMerge;
        }
        named = static_cast<int16_t>(x);
    }
    for (int x = 0; x < 256; ++x)
        perm[x] = static_cast<uint8_t>(target[x] >= 0 ? target[x] : x);
    // A byte that becomes the place of another but is not moved itself is
    // displaced: it goes to the start of its chain of moves, whose place no
    // named byte takes.  The chain back from it ends there, since every
    // byte has at most one named byte that becomes it.
    for (int y = 0; y < 256; ++y) {
        if (source[y] < 0 || target[y] >= 0)
            continue;
        int x = source[y];
        while (source[x] >= 0)
            x = source[x];
        perm[y] = static_cast<uint8_t>(x);
    }
    return kMapComplete;
}

void split_permutation(const uint8_t perm[256], SwapPair* first, uint32_t* first_count,
                       SwapPair* second, uint32_t* second_count)
{
    // Each cycle (c0 c1 ... c(k-1)) is c(i) -> c(-i) followed by
    // c(i) -> c(1-i), indices mod k: two reflections, each its own inverse.
    // Their pairs are disjoint, so their order in a table never matters.
    bool seen[256] = {};
    uint8_t cycle[256];
    *first_count = 0;
    *second_count = 0;
    for (int start = 0; start < 256; ++start) {
        if (seen[start] || perm[start] == start)
            continue;
        uint32_t k = 0;
        for (uint8_t x = static_cast<uint8_t>(start); !seen[x]; x = perm[x]) {
            seen[x] = true;
            cycle[k++] = x;
        }
        for (uint32_t i = 1; i < k - i; ++i)
            first[(*first_count)++] = SwapPair{cycle[i], cycle[k - i]};
        for (uint32_t i = 1; i <= k / 2; ++i)
            second[(*second_count)++] = SwapPair{cycle[i], cycle[(k + 1 - i) % k]};
    }
}

bool find_shared_byte(const SwapPair* pairs, uint32_t count, uint8_t* byte, uint32_t* earlier,
                      uint32_t* later)
{
    int16_t pair_of[256];
    for (int b = 0; b < 256; ++b)
        pair_of[b] = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t both[2] = {pairs[i].first, pairs[i].second};
        for (uint8_t b : both) {
            if (pair_of[b] < 0) {
                pair_of[b] = static_cast<int16_t>(i);
                continue;
            }
            if (pair_of[b] == static_cast<int16_t>(i))
                continue;  // a pair of two equal bytes
            *byte = b;
            *earlier = static_cast<uint32_t>(pair_of[b]);
            *later = i;
            return true;
        }
    }
    return false;
}

int first_not_undone(const uint8_t to[256])
{
    for (int x = 0; x < 256; ++x) {
        if (to[to[x]] != x)
            return x;
    }
    return -1;
}

// SPDX-License-Identifier: MIT
// The exchange rule written over a table of pairs for the tests, in a form
// of its own: the pairs are applied from the last to the first, each one
// setting both of its members, so the first pair that holds a byte is the
// one whose setting stays.  `to[b]` is what byte b becomes, `hit[b]` whether
// a pair holds it.
#ifndef QUORVEX_TEST_PAIR_RULE_H
#define QUORVEX_TEST_PAIR_RULE_H

#include <cstdint>
#include <string>

struct PairRule {
    uint8_t to[256];
    uint8_t hit[256];
};

inline PairRule pair_rule(const std::string& pairs)
{
    PairRule rule;
    for (int b = 0; b < 256; ++b) {
        rule.to[b] = static_cast<uint8_t>(b);
        rule.hit[b] = 0;
    }
    for (size_t k = pairs.size() / 2; k-- > 0;) {
        const uint8_t x = static_cast<uint8_t>(pairs[2 * k]);
        const uint8_t y = static_cast<uint8_t>(pairs[2 * k + 1]);
        rule.to[y] = x;
        rule.to[x] = y;
        rule.hit[x] = rule.hit[y] = 1;
    }
    return rule;
}

#endif

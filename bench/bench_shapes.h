// SPDX-License-Identifier: MIT
// The table shapes and inputs the kernel benchmarks share: the tables by
// pair count, and chunks whose share of matched bytes is set.
#ifndef QUORVEX_BENCH_SHAPES_H
#define QUORVEX_BENCH_SHAPES_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

namespace bench {

struct Shape {
    const char* name;
    std::string pairs;
};

inline std::string random_table(uint32_t pairs, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(2 * pairs, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

inline std::string rot13_pairs(bool upper_too)
{
    std::string bytes;
    for (char c = 'a'; c < 'n'; ++c)
        bytes += std::string{c, static_cast<char>(c + 13)};
    for (char c = 'A'; upper_too && c < 'N'; ++c)
        bytes += std::string{c, static_cast<char>(c + 13)};
    return bytes;
}

// 1, 2, 13, 26, 128 and 256 pairs: letters for the small ones and ROT13,
// random bytes for the large ones.
inline std::vector<Shape> shapes()
{
    return {
        {"pairs1", "ab"},
        {"pairs2", "eoat"},
        {"pairs13", rot13_pairs(false)},
        {"pairs26", rot13_pairs(true)},
        {"pairs128", random_table(128, 128)},
        {"pairs256", random_table(256, 256)},
    };
}

// `length` bytes of which about `percent` in a hundred are table members
// (all of them when every byte value is a member, none when none is).
inline std::vector<uint8_t> make_input(const std::string& pairs, int percent, size_t length,
                                       uint32_t seed)
{
    bool member[256] = {};
    for (char c : pairs)
        member[static_cast<uint8_t>(c)] = true;
    std::vector<uint8_t> in_table, outside;
    for (int b = 0; b < 256; ++b)
        (member[b] ? in_table : outside).push_back(static_cast<uint8_t>(b));
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) {
        bool matched = static_cast<int>(random() % 100) < percent;
        const std::vector<uint8_t>& from = (matched && !in_table.empty()) || outside.empty()
                                               ? in_table
                                               : outside;
        b = from[random() % from.size()];
    }
    return bytes;
}

}  // namespace bench

#endif

// SPDX-License-Identifier: MIT
// The record's sector hash: the build's own lanes agree with the two lanes
// every build may take, at every length up to a sector (the last word in
// part too), so that a cut run recorded by one build is finished by any.
#include <gtest/gtest.h>

#include <random>

#include "resume.h"

namespace {

TEST(SectorHash, AgreesWithTwoLanesAtEveryLength)
{
    std::mt19937 random(512);
    uint8_t bytes[kSector];
    for (int round = 0; round < 4; ++round) {
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
        for (uint32_t length = 0; length <= kSector; ++length) {
            FilePos sector = (FilePos{1} << 40) + length * 977u + static_cast<FilePos>(round);
            ASSERT_EQ(sector_hash(sector, bytes, length), sector_hash_lanes(sector, bytes, length))
                << "length " << length;
        }
    }
}

// Every word, and its place, counts: a word moved or changed gives another
// hash, and so does another sector number.
TEST(SectorHash, TellsMovedAndChangedWords)
{
    uint8_t bytes[kSector] = {};
    for (uint32_t i = 0; i < kSector; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint64_t first = sector_hash(9, bytes, kSector);
    EXPECT_NE(first, sector_hash(10, bytes, kSector));
    uint8_t swapped[kSector];
    __builtin_memcpy(swapped, bytes, kSector);
    for (int n = 0; n < 4; ++n) {
        swapped[100 + n] = bytes[200 + n];
        swapped[200 + n] = bytes[100 + n];
    }
    EXPECT_NE(first, sector_hash(9, swapped, kSector));
    bytes[kSector - 1] ^= 1;
    EXPECT_NE(first, sector_hash(9, bytes, kSector));
}

}  // namespace

// SPDX-License-Identifier: MIT
// Test probe: qvtable's reading of two sets, for qvtable_tr.py.
//
//   qvtable_sets_probe SET1 SET2
//
// Reads SET1 as a first set and SET2 as the second (read_set), and prints
// for each set a line of its bytes in hex (empty for an empty set) and a
// line of where its [:lower:] and [:upper:] start (offsets in the set,
// blank-separated), with status 0; or, when a set cannot be read, "SET RESULT" (1 or 2, and the
// name of the SetResult) with status 1.  Usage: status 2.
#include <cstdio>

#include "qvtable_sets.h"

namespace {

const char* const kResultNames[] = {
    "read", "bad-escape", "lone-backslash", "backwards", "too-long", "unknown-class",
    "bad-equivalence", "bad-count", "fill-in-first", "second-fill", "class-in-second",
    "equivalence-in-second", "misaligned",
};

void print_set(const ByteSet& set)
{
    for (uint32_t i = 0; i < set.count; ++i)
        std::printf("%02x", set.bytes[i]);
    std::printf("\n");
    const char* gap = "";
    for (uint32_t i = 0; i < set.count; ++i) {
        if (set.case_class[i]) {
            std::printf("%s%u", gap, i);
            gap = " ";
        }
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvtable_sets_probe SET1 SET2\n");
        return 2;
    }
    static ByteSet sets[2];
    for (int which = 0; which < 2; ++which) {
        SetSpot spot = {0, 0};
        int result = read_set(argv[1 + which], which == 0 ? nullptr : &sets[0], &sets[which], &spot);
        if (result != kSetRead) {
            std::printf("%d %s\n", which + 1, kResultNames[result]);
            return 1;
        }
    }
    print_set(sets[0]);
    print_set(sets[1]);
    return 0;
}

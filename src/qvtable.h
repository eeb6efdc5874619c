// SPDX-License-Identifier: MIT
// The table tool qvtable: writes .cxm tables from two sets of bytes, as
// pairs or as a one-way recoding (a map), and describes any table.
#ifndef QUORVEX_QVTABLE_H
#define QUORVEX_QVTABLE_H

#include <stdint.h>

#include "platform/platform.h"
#include "qvtable_sets.h"
#include "swap_table.h"

// Exit statuses.  6 to 10 are those of quorvex itself for a table that
// `show` cannot describe (outcomes.h), so that both tell the same.
enum QvtableStatus {
    kQvDone = 0,
    kQvUsage = 2,       // no or unknown command, wrong argument count
    kQvBadSet = 3,      // a set that cannot be read: bad escape, range backwards
    kQvUnequal = 4,     // sets of unequal length, or empty
    kQvTooLong = 5,     // a set of more than 256 bytes
    kQvMerge = 11,      // a map in which two bytes would become one
    kQvSplit = 12,      // a map in which one byte would become two
    kQvExists = 13,     // the table file exists already (and no --force)
    kQvWrite = 14,      // a table file could not be created or written
    kQvNoChange = 15,   // a map that changes no byte
    kQvLineCut = 16,    // the command line may have been cut short (DOS)
    kQvSharedByte = 17, // pairs in which a byte is in two pairs
    kQvBadBracket = 18, // a bracket form that cannot be read: [:foo:], [=ab=], [c*1x]
    kQvMisplaced = 19,  // a bracket form where tr takes none: [c*] in SET1, a class in SET2
};

// Completes the map FROM[i] -> TO[i] to a permutation of the 256 byte
// values in `perm`: every byte a named byte's move displaces takes the place
// that was freed; all other bytes stay.  Returns kQvDone, or kQvMerge with
// *a and *b the two bytes that would both become *c, or kQvSplit with *a
// the byte that would become both *b and *c.
int complete_map(const ByteSet& from, const ByteSet& to, uint8_t perm[256], uint8_t* a,
                 uint8_t* b, uint8_t* c);

// Writes `perm` as two involutions, each a table of disjoint pairs:
// running `first` and then `second` gives the permutation, the other order
// its inverse.  `first` is empty exactly when the permutation is its own
// inverse; both are empty for the identity.
void split_permutation(const uint8_t perm[256], SwapPair* first, uint32_t* first_count,
                       SwapPair* second, uint32_t* second_count);

// The second table's path: "-2" before the file name's extension.  With
// `eight_dot_three` the name before the dot keeps to eight characters, its
// base shortened as needed, and never equals the first's as DOS cuts it.
// False when the result does not fit in `capacity` bytes.
bool second_table_name(const char* first, bool eight_dot_three, char* out, uint32_t capacity);

#endif

// SPDX-License-Identifier: MIT
// The table tool's permutation maths: a map of bytes completed to a
// permutation of the 256 byte values, a permutation written as two tables
// of disjoint pairs, and the checks of what a table undoes.  Pure
// functions: no output, no system.
#ifndef QUORVEX_QVTABLE_PERM_H
#define QUORVEX_QVTABLE_PERM_H

#include <stdint.h>

#include "qvtable_sets.h"
#include "swap_table.h"

// How completing a map ended.
enum MapResult {
    kMapComplete = 0,
    kMapMerge,  // two bytes would become one
    kMapSplit,  // one byte would become two
};

// Completes the map FROM[i] -> TO[i] to a permutation of the 256 byte
// values in `perm`: every byte a named byte's move displaces takes the place
// that was freed; all other bytes stay.  Returns kMapComplete, or kMapMerge
// with *a and *b the two bytes that would both become *c, or kMapSplit with
// *a the byte that would become both *b and *c.
int complete_map(const ByteSet& from, const ByteSet& to, uint8_t perm[256], uint8_t* a,
                 uint8_t* b, uint8_t* c);

// Writes `perm` as two involutions, each a table of disjoint pairs:
// running `first` and then `second` gives the permutation, the other order
// its inverse.  `first` is empty exactly when the permutation is its own
// inverse; both are empty for the identity.
void split_permutation(const uint8_t perm[256], SwapPair* first, uint32_t* first_count,
                       SwapPair* second, uint32_t* second_count);

// The first byte that is in two of the `count` pairs (a pair of two equal
// bytes is one pair): true with the byte in *byte and the indices of the
// two pairs in *earlier and *later; false when the pairs share no byte,
// the one kind of table that undoes itself.
bool find_shared_byte(const SwapPair* pairs, uint32_t count, uint8_t* byte, uint32_t* earlier,
                      uint32_t* later);

// The first byte x for which running the table `to` (what each byte
// becomes) twice does not give x back; -1 when a second run undoes the
// first for every byte.
int first_not_undone(const uint8_t to[256]);

#endif

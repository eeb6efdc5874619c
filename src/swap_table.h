// SPDX-License-Identifier: MIT
// The table file of byte pairs and the rule by which one byte is exchanged.
#ifndef QUORVEX_SWAP_TABLE_H
#define QUORVEX_SWAP_TABLE_H

#include <stdint.h>

#include "outcomes.h"
#include "platform/platform.h"

struct SwapPair {
    uint8_t first;
    uint8_t second;
};

// The table buffer seen as pairs in file order, with the pair count (0..256).
struct SwapTable {
    const SwapPair* pairs;
    uint32_t count;
};

// The byte-indexed form of a table that the pass applies: `to[b]` is what
// byte b becomes, `hit[b]` is 1 when a pair holds b (it then counts as
// swapped, even when it keeps its value) and 0 otherwise.
struct SwapLookup {
    uint8_t to[256];
    uint8_t hit[256];
};

// The loader gives kTableLoaded, or one of the table's outcomes
// (outcomes.h).
enum { kTableLoaded = 0 };

// Loads the table file at `path` into `buffer` (the table buffer, 256 pairs)
// and describes it in `table`; with `file`, also takes the file's identity
// there while it is open (plat_file_id), for the pass to tell the input
// from it.  Prints the failure message, or the oversize warning, itself,
// with `open_hint` after the reason when the file cannot be opened;
// returns kTableLoaded or one of the statuses above.
int load_swap_table(const char* path, SwapPair* buffer, SwapTable* table,
                    FileId* file = nullptr, const char* open_hint = "");

// The exchange rule: the first pair that holds `byte` decides.  Returns
// whether a pair matched and, if so, stores the replacement in `*result`.
bool swap_byte(uint8_t byte, const SwapTable& table, uint8_t* result);

// Derives the lookup from swap_byte, once per run, so the two cannot
// disagree.
void build_swap_lookup(const SwapTable& table, SwapLookup* lookup);

#endif

// SPDX-License-Identifier: MIT
// The in-place pass: rewrites the input file chunk by chunk through the table.
#ifndef QUORVEX_SWAP_PASS_H
#define QUORVEX_SWAP_PASS_H

#include "outcomes.h"
#include "platform/platform.h"
#include "swap_kernels.h"
#include "swap_table.h"

// The pass gives kPassDone, or one of the input's outcomes (outcomes.h).
enum { kPassDone = 0 };

// What one worker moves a call, alone or in turns: a span of kSpanChunks
// chunks (config.h).
enum : uint32_t { kSpan = kSpanChunks * kTransferSize };

// The table file as the pass tells the input from it: its path, for the
// message, and its identity as the loader took it.
struct TableFile {
    const char* path;
    const FileId* id;
};

// Rewrites the file at `path` in place through the table, keeping the
// record of the run (src/resume.h) and finishing a cut run of the same
// table first.  The chunks go through the pass's own buffers.  An input
// that is the table file itself is refused once opened, before anything is
// read or written.  The file is closed on every path.  Prints its failure
// message and reason line itself; returns kPassDone with the number of
// matched bytes in `*count`, or the status of one of the input's outcomes.
int swap_in_place(const char* path, const SwapTable& table, const TableFile& table_file,
                  SwapCount* count);

// Reads exactly `length` bytes at `position`, going on after a short read.
// 1 when they all came, 0 when the file ended first, -1 when a read failed.
int read_fully_at(int handle, FilePos position, uint8_t* bytes, uint32_t length);

// Writes the whole chunk back at `position` into the file of `size` bytes
// at the start, going on after a short write.  False when a write-back
// fails (the file's size moved among its reasons) or stores nothing (a
// full medium).
bool write_back_fully(int handle, FilePos position, const uint8_t* bytes, uint32_t length,
                      FilePos size);

// The table's lookup as the pass applies it: with the exchange kernel the
// pass chose for it and this processor.
struct SwapExchange {
    SwapLookup lookup;
    SwapKernelPlan kernel;
};

// The lookup of `table`, with the fastest kernel this processor offers.
void plan_exchange(const SwapTable& table, SwapExchange* exchange);

// Exchanges `length` bytes from `source` into `target` (the same place, or
// apart) through the lookup; returns how many a pair matched, and tells in
// `*changed` whether any byte took another value.
uint32_t swap_chunk(const SwapExchange& exchange, const uint8_t* source, uint8_t* target,
                    uint32_t length, bool* changed);

#endif

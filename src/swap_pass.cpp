// SPDX-License-Identifier: MIT
#include "swap_pass.h"

namespace {

int write_failed()
{
    plat_print("Failed to overwrite the input file.\n");
    return kStatusInputWrite;
}

// Writes the whole chunk back at `position`, going on after a short write.
// False when a write fails or stores nothing (a full medium).
bool write_fully_at(int handle, FilePos position, const uint8_t* bytes, uint32_t length)
{
    while (length > 0) {
        int32_t put = plat_write_at(handle, position, bytes, length);
        if (put <= 0 || static_cast<uint32_t>(put) > length)
            return false;
        position += static_cast<uint32_t>(put);
        bytes += put;
        length -= static_cast<uint32_t>(put);
    }
    return true;
}

// True when the file still reaches past the chunk about to go back: a file
// that another process shrank, or one whose size does not behave as a
// regular file's (a pseudo-file reports 0), is never written past its end.
bool still_holds(int handle, FilePos position, uint32_t length)
{
    FilePos size = 0;
    return plat_size(handle, &size) && size >= position && size - position >= length;
}

}  // namespace

uint32_t swap_chunk(const SwapLookup& lookup, uint8_t* bytes, uint32_t length)
{
    return run_swap_kernel(lookup.kernel, lookup.to, lookup.hit, bytes, length);
}

int swap_in_place(const char* path, const SwapTable& table, uint8_t* buffer,
                  SwapCount* count)
{
    static SwapLookup lookup;
    build_swap_lookup(table, &lookup);
    *count = 0;

    int handle = plat_open_rewrite(path);
    if (handle == kNoHandle) {
        plat_print("Can't open the input file for writing.\n");
        return kStatusInputOpen;
    }

    // Each chunk is read at its own position and goes back to exactly that
    // position, so the pass moves on by the chunk's length every round and
    // never depends on where a handle was left.
    FilePos position = 0;
    int32_t got = plat_read_at(handle, position, buffer, kTransferSize);
    if (got == 0) {
        plat_print("The input file is empty.\n");
        return kStatusInputEmpty;
    }
    SwapCount swapped = 0;
    while (got > 0) {
        uint32_t length = static_cast<uint32_t>(got);
        if (length > kTransferSize)
            break;  // more than was asked for: not data
        swapped += swap_chunk(lookup, buffer, length);
        if (!still_holds(handle, position, length) ||
            !write_fully_at(handle, position, buffer, length))
            return write_failed();
        position += length;
        got = plat_read_at(handle, position, buffer, kTransferSize);
    }
    if (got != 0) {
        plat_print("Failed to read the input file.\n");
        return kStatusInputRead;
    }
    if (!plat_sync(handle))
        return write_failed();
    *count = swapped;
    return kPassDone;
}

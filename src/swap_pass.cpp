// SPDX-License-Identifier: MIT
#include "swap_pass.h"

namespace {

// Writes the whole chunk at the current position, going on after a short
// write.  False when a write fails or stores nothing (a full medium).
bool write_fully(int handle, const uint8_t* bytes, uint32_t length)
{
    while (length > 0) {
        int32_t put = plat_write(handle, bytes, length);
        if (put <= 0)
            return false;
        bytes += put;
        length -= static_cast<uint32_t>(put);
    }
    return true;
}

int fail(int status, const char* message)
{
    plat_print(message);
    return status;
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
    if (handle == kNoHandle)
        return fail(kStatusInputOpen, "Can't open the input file for writing.\n");

    int32_t got = plat_read(handle, buffer, kTransferSize);
    if (got < 0)
        return fail(kStatusInputRead, "Failed to read the input file.\n");
    if (got == 0)
        return fail(kStatusInputEmpty, "The input file is empty.\n");

    const char* write_failed = "Failed to overwrite the input file.\n";
    SwapCount swapped = 0;
    while (got > 0) {
        uint32_t length = static_cast<uint32_t>(got);
        swapped += swap_chunk(lookup, buffer, length);
        // Back to the chunk's start; a failed query or seek must not let the
        // chunk land anywhere else.
        FilePos end = 0;
        if (!plat_tell(handle, &end) || end < length || !plat_seek(handle, end - length))
            return fail(kStatusInputWrite, write_failed);
        if (!write_fully(handle, buffer, length))
            return fail(kStatusInputWrite, write_failed);
        got = plat_read(handle, buffer, kTransferSize);
    }
    if (got < 0)
        return fail(kStatusInputRead, "Failed to read the input file.\n");
    if (!plat_sync(handle))
        return fail(kStatusInputWrite, write_failed);
    *count = swapped;
    return kPassDone;
}

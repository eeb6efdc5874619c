// SPDX-License-Identifier: MIT
#include "swap_pass.h"

#include "output.h"
#include "progress.h"

namespace {

// What the pass tells about a file whose size moved during the run.
const char kSizeChanged[] = "file changed size during the run";
const char kEndedEarly[] = "file ended before the size it had at the start";

int write_failed(const char* path, const char* reason)
{
    print_outcome(kStatusInputWrite);
    print_reason(path, reason);
    return kStatusInputWrite;
}

int read_failed(const char* path, const char* reason)
{
    print_outcome(kStatusInputRead);
    print_reason(path, reason);
    return kStatusInputRead;
}

// Reads exactly `length` bytes at `position`, going on after a short read.
// 1 when they all came, 0 when the file ended first, -1 when a read failed.
int read_fully_at(int handle, FilePos position, uint8_t* bytes, uint32_t length)
{
    while (length > 0) {
        int32_t got = plat_read_at(handle, position, bytes, length);
        if (got < 0 || static_cast<uint32_t>(got) > length)
            return -1;
        if (got == 0)
            return 0;
        position += static_cast<uint32_t>(got);
        bytes += got;
        length -= static_cast<uint32_t>(got);
    }
    return 1;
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

// kPassDone when the file still has the size it had at the start; else the
// run ends with a failed write-back (its lines printed).
int size_unchanged(int handle, FilePos size, const char* path)
{
    FilePos now = 0;
    if (!plat_size(handle, &now))
        return write_failed(path, plat_reason());
    return now == size ? static_cast<int>(kPassDone) : write_failed(path, kSizeChanged);
}

}  // namespace

uint32_t swap_chunk(const SwapLookup& lookup, const uint8_t* source, uint8_t* target,
                    uint32_t length, bool* changed)
{
    return run_swap_kernel(lookup.kernel, lookup.to, lookup.hit, source, target, length, changed);
}

int swap_in_place(const char* path, const SwapTable& table, uint8_t* buffer,
                  SwapCount* count)
{
    static SwapLookup lookup;
    build_swap_lookup(table, &lookup);
    *count = 0;

    int handle = plat_open_rewrite(path);
    if (handle == kNoHandle) {
        const char* reason = plat_reason();
        print_outcome(kStatusInputOpen);
        // A mistyped option reaches here as a file name.
        if (path[0] == '-')
            print_err("quorvex: %s: %s (the options are --help and --version)\n", path,
                      reason);
        else
            print_reason(path, reason);
        return kStatusInputOpen;
    }

    // The pass rewrites the file as it was when the run began: exactly the
    // bytes of the size taken now.  Bytes another process appends are left
    // alone; a file that shrinks, or whose size changes at all, ends the
    // run with a failure, never with "Done".
    FilePos size = 0;
    if (!plat_size(handle, &size))
        return read_failed(path, plat_reason());
    if (size == 0) {
        // Empty, or a pseudo-file whose size tells nothing of its bytes.
        int got = read_fully_at(handle, 0, buffer, 1);
        if (got < 0)
            return read_failed(path, plat_reason());
        if (got > 0)
            return read_failed(path, "file holds more than its size");
        return print_outcome(kStatusInputEmpty);
    }

    begin_progress(size);
    SwapCount swapped = 0;
    bool skipped = false;
    FilePos position = 0;
    while (position < size) {
        FilePos left = size - position;
        uint32_t length = left < kTransferSize ? static_cast<uint32_t>(left)
                                               : static_cast<uint32_t>(kTransferSize);
        int got = read_fully_at(handle, position, buffer, length);
        if (got < 0)
            return read_failed(path, plat_reason());
        if (got == 0)
            return read_failed(path, kEndedEarly);
        bool changes = false;
        swapped += swap_chunk(lookup, buffer, buffer, length, &changes);
        // A chunk that nothing changes stays as it is on disk: no write, no
        // allocation in a sparse file's holes.
        if (changes) {
            int status = size_unchanged(handle, size, path);
            if (status != kPassDone)
                return status;
            if (!write_fully_at(handle, position, buffer, length))
                return write_failed(path, plat_reason());
        } else {
            skipped = true;
        }
        position += length;
        show_progress(position);
        if (plat_interrupted() && position < size) {
            char digits[24];
            return print_outcome(kStatusInterrupted,
                                 decimal_text(position, digits, sizeof digits));
        }
    }
    // A run that left chunks unwritten still moves the modification time, as
    // the write-backs would have.
    if (skipped && !plat_touch(handle))
        return write_failed(path, plat_reason());
    if (!plat_sync(handle))
        return write_failed(path, plat_reason());
    // Another process may have cut or extended the file after the last
    // check; whatever it did, the run does not end in "Done".
    int status = size_unchanged(handle, size, path);
    if (status != kPassDone)
        return status;
    if (!plat_close(handle))
        return write_failed(path, plat_reason());
    *count = swapped;
    return kPassDone;
}

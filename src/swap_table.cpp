// SPDX-License-Identifier: MIT
#include "swap_table.h"

#include "output.h"
#include "platform/platform.h"
#include "words.h"

namespace {

// Reads until `count` bytes arrived or the end of the file: a pipe or device
// may deliver less per call.  Returns the total, or -1 if a read failed.
int32_t read_fully(int handle, uint8_t* buffer, uint32_t count)
{
    uint32_t total = 0;
    while (total < count) {
        int32_t got = plat_read(handle, buffer + total, count - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(total);
}

// Checks the open table's size and reads its bytes into `buffer`; prints
// the failure itself.  `*got` is the count read, `*longer` whether the
// table goes on past the buffer.
int read_table(int handle, const char* path, SwapPair* buffer, int32_t* got, bool* longer)
{
    FilePos size = 0;
    if (!plat_size(handle, &size)) {
        print_outcome(kStatusTableSize);
        print_reason(path, plat_reason());
        return kStatusTableSize;
    }
    if (size % 2 != 0)
        return print_outcome(kStatusTableOdd);
    // A table without a size (a console, a pipe) may wait for input: what
    // was printed so far, the banner, is out before the wait.
    if (size == 0)
        flush_output();
    *got = read_fully(handle, reinterpret_cast<uint8_t*>(buffer), kTableBufferSize);
    // A size of 0 is what a pipe, a terminal or a device reports: the bytes
    // themselves then tell.  One byte past the buffer is enough to know the
    // table is longer; reading on could wait for ever on an endless stream.
    *longer = size > kTableBufferSize;
    if (size == 0 && *got == static_cast<int32_t>(kTableBufferSize)) {
        uint8_t past = 0;
        int32_t more = read_fully(handle, &past, 1);
        if (more < 0)
            *got = -1;
        *longer = more > 0;
    }
    if (*got < 0) {
        print_outcome(kStatusTableRead);
        print_reason(path, plat_reason());
        return kStatusTableRead;
    }
    if (*got == 0)
        return print_outcome(kStatusTableEmpty);
    if (*got % 2 != 0)
        return print_outcome(kStatusTableOdd);
    return kTableLoaded;
}

}  // namespace

int load_swap_table(const char* path, SwapPair* buffer, SwapTable* table, FileId* file,
                    const char* open_hint)
{
    int handle = plat_open_read(path);
    if (handle == kNoHandle) {
        print_outcome(kStatusTableOpen, path);
        print_reason(path, plat_reason(), open_hint);
        return kStatusTableOpen;
    }
    // Unknown (a pipe, a device, a layer that cannot tell) is no identity:
    // the pass then finds no input the same as it.
    if (file != nullptr)
        plat_file_id(handle, path, file);
    int32_t got = 0;
    bool longer = false;
    int status = read_table(handle, path, buffer, &got, &longer);
    // Closed on every path; a table that was only read loses nothing when
    // its close fails.
    plat_close(handle);
    if (status != kTableLoaded)
        return status;
    if (longer)
        print_word(kWordOversize);
    table->pairs = buffer;
    table->count = static_cast<uint32_t>(got) / 2;
    return kTableLoaded;
}

bool swap_byte(uint8_t byte, const SwapTable& table, uint8_t* result)
{
    for (uint32_t i = 0; i < table.count; ++i) {
        const SwapPair& pair = table.pairs[i];
        if (byte == pair.first) {
            *result = pair.second;
            return true;
        }
        if (byte == pair.second) {
            *result = pair.first;
            return true;
        }
    }
    return false;
}

void build_swap_lookup(const SwapTable& table, SwapLookup* lookup)
{
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t to = static_cast<uint8_t>(b);
        lookup->hit[b] = swap_byte(static_cast<uint8_t>(b), table, &to) ? 1 : 0;
        lookup->to[b] = to;
    }
}

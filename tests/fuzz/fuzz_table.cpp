// SPDX-License-Identifier: MIT
// Fuzz target: the table loader and the exchange rule.
//
// The fuzzer's bytes are a table file (regular or a device) and a chunk of
// input.  The loader's outcome and printed text, the pairs it hands back,
// swap_byte, the derived lookup and swap_chunk are all checked against a
// plain statement of the rule: the first occurrence of a byte in the table
// decides, and it becomes the other member of that pair.
//
// Layout: [flags] [table length, 2 bytes LE] [table bytes] [chunk bytes]
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault_platform.h"
#include "platform/platform.h"
#include "swap_pass.h"
#include "swap_table.h"

namespace {

SwapPair table_buffer[kTableBufferSize / 2];

void check(bool ok)
{
    if (!ok)
        abort();
}

// The rule, read straight off the table file's bytes.
bool reference_swap(const uint8_t* table, size_t length, uint8_t byte, uint8_t* result)
{
    for (size_t i = 0; i < length; ++i) {
        if (table[i] == byte) {
            *result = table[i ^ 1];
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool regular = (data[0] & 1) == 0;
    size_t table_size = static_cast<size_t>(data[1] | data[2] << 8) % 1100;
    data += 3;
    size -= 3;
    if (table_size > size)
        table_size = size;
    const fault::Bytes table_file(data, data + table_size);
    const uint8_t* chunk = data + table_size;
    const size_t chunk_size = size - table_size;

    fault::reset();
    fault::add_file("t.cxm", table_file, regular);
    memset(table_buffer, 0xA5, sizeof table_buffer);
    SwapTable table = {nullptr, 12345};
    const int status = load_swap_table("t.cxm", table_buffer, &table);

    // What a run must report: a regular file's size is checked before the
    // read; a device reports size 0, and the bytes it delivers (up to one
    // past the buffer) obey the same rules.
    const size_t read = table_size < 512 ? table_size : 512;
    int expected = kTableLoaded;
    std::string text;
    if (table_size % 2 != 0 && (regular || table_size <= 512)) {
        expected = kStatusTableOdd;
        text = "Table file size is odd, it must contain byte pairs.\n";
    } else if (read == 0) {
        expected = kStatusTableEmpty;
        text = "The table file is empty, dude.\n";
    } else if (table_size > 512) {
        text = "Table file size exceeds buffersize, all data after the first 512 bytes were ignored.\n";
    }
    check(status == expected);
    check(fault::output() == text);
    if (status != kTableLoaded)
        return 0;

    const size_t used = read / 2 * 2;
    check(table.pairs == table_buffer);
    check(table.count == used / 2);
    check(memcmp(table_buffer, table_file.data(), used) == 0);
    check(fault::calls().back().call == fault::Call::Close);

    SwapExchange exchange;
    plan_exchange(table, &exchange);
    const SwapLookup& lookup = exchange.lookup;
    uint8_t to[256];
    bool hits[256];
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t want = static_cast<uint8_t>(b), got = 0, untouched = 0x5A;
        const bool hit = reference_swap(table_file.data(), used, static_cast<uint8_t>(b), &want);
        to[b] = want;
        hits[b] = hit;
        check(swap_byte(static_cast<uint8_t>(b), table, &got) == hit);
        check(lookup.hit[b] == (hit ? 1 : 0));
        if (hit) {
            check(got == want);
            check(lookup.to[b] == want);
        } else {
            check(lookup.to[b] == b);
            check(!swap_byte(static_cast<uint8_t>(b), table, &untouched) && untouched == 0x5A);
        }
    }

    fault::Bytes bytes(chunk, chunk + chunk_size);
    bool changed = false;
    const uint32_t matched =
        swap_chunk(exchange, bytes.data(), bytes.data(), static_cast<uint32_t>(bytes.size()), &changed);
    uint32_t want_matched = 0;
    bool want_changed = false;
    for (size_t i = 0; i < chunk_size; ++i) {
        want_matched += hits[chunk[i]];
        want_changed = want_changed || to[chunk[i]] != chunk[i];
        check(bytes[i] == to[chunk[i]]);
    }
    check(matched == want_matched);
    check(changed == want_changed);
    return 0;
}

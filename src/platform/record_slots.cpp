// SPDX-License-Identifier: MIT
#include "platform/record_slots.h"

namespace {

uint32_t get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void put32(uint8_t* at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<uint8_t>(value >> (8 * k));
}

// CRC-32 (the polynomial of zip and Ethernet), bit by bit: a slot is at
// most 4 KiB, checked once a read.
uint32_t crc32_of(const uint8_t* bytes, uint32_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

int record_slot_newest(const uint8_t* area, uint32_t* sequence)
{
    int newest = -1;
    for (int slot = 0; slot < 2; ++slot) {
        const uint8_t* at = area + static_cast<uint32_t>(slot) * kRecordSlot;
        uint32_t length = get32(at);
        if (length > kRecordSlotMost ||
            get32(at + kRecordSlotHead + length) != crc32_of(at, kRecordSlotHead + length))
            continue;
        uint32_t number = get32(at + 4);
        if (newest < 0 || static_cast<int32_t>(number - *sequence) > 0) {
            newest = slot;
            *sequence = number;
        }
    }
    return newest;
}

const uint8_t* record_slot_bytes(const uint8_t* area, int slot, uint32_t* length)
{
    const uint8_t* at = area + static_cast<uint32_t>(slot) * kRecordSlot;
    *length = get32(at);
    return at + kRecordSlotHead;
}

uint32_t record_slot_fill(uint8_t* slot, uint32_t sequence, const void* bytes, uint32_t count)
{
    put32(slot, count);
    put32(slot + 4, sequence);
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i)
        slot[kRecordSlotHead + i] = from[i];
    put32(slot + kRecordSlotHead + count, crc32_of(slot, kRecordSlotHead + count));
    return kRecordSlotHead + count + kRecordSlotTail;
}

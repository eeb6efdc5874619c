// SPDX-License-Identifier: MIT
// The form in which the POSIX and Windows layers keep the record of a cut
// run in a file beside the input (and Windows in a named stream): two
// slots, kRecordSlot bytes apart so that no sector holds parts of both,
// each [length, sequence number, the record's bytes, checksum]: 32-bit
// little-endian numbers, and a CRC-32 of all before it.  A write goes into
// the slot that does not hold the newest whole record, so a cut while it is
// under way leaves that one whole; a read takes the whole slot of the later
// number.  One form, so that either build finishes the other's cut run.
// Pure functions: the layers do the reading and writing.
#ifndef QUORVEX_RECORD_SLOTS_H
#define QUORVEX_RECORD_SLOTS_H

#include <stdint.h>

enum : uint32_t { kRecordSlot = 4096, kRecordSlotHead = 8, kRecordSlotTail = 4 };
enum : uint32_t { kRecordSlotMost = kRecordSlot - kRecordSlotHead - kRecordSlotTail };

// The slot of the newest whole record in `area` (both slots, zeros where
// the file ended), with its sequence number in `*sequence`; -1 when there is
// none.
int record_slot_newest(const uint8_t* area, uint32_t* sequence);

// Where the bytes of the record in the whole slot `slot` (0 or 1) of `area`
// begin, and in `*length` how many there are.
const uint8_t* record_slot_bytes(const uint8_t* area, int slot, uint32_t* length);

// Fills `slot` with the record of `count` bytes (at most kRecordSlotMost)
// and the sequence number; returns how many bytes of it to write, at the
// slot's place: slot number times kRecordSlot.
uint32_t record_slot_fill(uint8_t* slot, uint32_t sequence, const void* bytes, uint32_t count);

#endif

// SPDX-License-Identifier: MIT
// The record of a cut run: what a run keeps beside its pass so that the
// same command, typed again after an interrupt, a kill or a power cut,
// finishes the file instead of applying the table a second time.
//
// The pass rewrites the file region by region.  Before the first byte of a
// region is written, the record says: the bytes before `done` are
// rewritten and on stable storage; each sector of [done, end) may be as it
// was or as the table makes it, nothing else; the rest is as it was.  For
// each sector of that region the record keeps a tag, taken from its
// original bytes, that tells the two forms apart, and a hash of the whole
// region as the table makes it.  A later run reads each sector there,
// decides by its tag which form it holds, and finishes only when the
// region so rebuilt hashes as the record says: a sector that is neither
// (torn, or changed by someone else) is reported, never guessed.  A region
// is flushed before the record moves past it.
//
// The disk this assumes: a sector (512 bytes) is written whole or not at
// all, and anything not yet flushed may be lost, in any order, by sectors.
#ifndef QUORVEX_RESUME_H
#define QUORVEX_RESUME_H

#include "platform/platform.h"
#include "swap_pass.h"
#include "swap_table.h"

enum : uint32_t { kSector = 512, kDescribeScratch = 4 * kSector };

// How each sector's tag is kept.  Where the table undoes itself (every
// byte's partner maps back to it), the first byte of a sector that the
// table changes is the same in both forms, and one bit of it tells them
// apart: one bit a sector.  Other tables keep that byte's place and the bit
// that tells: two bytes a sector, and so regions of fewer sectors.
enum TagKind { kTagBit = 1, kTagWide = 2 };

// The room for the table's path in the record, for the message that names
// the table a cut run was made with.
enum { kRecordPathBytes = 200 };
enum { kRecordHeaderBytes = 72 };
enum : uint32_t { kRecordTagBytes = kRecordCapacity - kRecordHeaderBytes - kRecordPathBytes };
// The tags of the largest record this build reads (another build's may
// hold more than its own).
enum : uint32_t {
    kRecordTagRoom = kRecordReadCapacity - kRecordHeaderBytes - kRecordPathBytes
};

// What one run keeps to describe a region, built chunk by chunk (each
// chunk by the worker that reads it) and written as the record when the
// region begins.
struct RegionTags {
    FilePos start;
    FilePos end;
    uint8_t tags[kRecordTagRoom];
    uint64_t hash;                 // XOR of the sectors' hashes, as the table makes them
    FilePos last_changed;          // the last sector the table changes, plus one (0: none)
    uint64_t last_changed_hash;
};

// The run's fixed facts that a record must match.
struct ResumeRun {
    const char* path;        // the input file, for the reason lines
    const char* table_path;  // the table as given, for a record's message
    uint64_t table_hash;
    TagKind kind;
    FilePos size;
};

// Sets up `run` for the table (its hash and tag kind).
void resume_setup(const SwapExchange& lookup, const SwapTable& table, const char* path,
                  const char* table_path, FilePos size, ResumeRun* run);

// The most sectors a region may hold with this kind of tag.
uint32_t region_sectors_most(TagKind kind);

// Describes `length` bytes read from the file at `position` (a whole number
// of sectors, or up to the end of the file): the tags of its sectors go
// into `tags`, those of the region that begins at `region_start`, and with
// `exchange` the bytes are then exchanged in place (without it they stay
// as read), through `scratch` (kDescribeScratch bytes, the caller's own).  Returns the matched count; `*changed` tells whether
// any byte took another value.  `*chunk_hash` is the XOR of its sectors'
// hashes as the table makes them; `*last_changed`, `*last_hash` its last
// sector that the table changes (plus one; 0 when none) and that sector's
// hash.  Different chunks of one region may be described at once by
// different workers: each writes only its own sectors' tag bits, which lie
// in bytes of their own when a chunk is a whole number of 8 sectors.
uint32_t describe_chunk(const SwapExchange& lookup, TagKind kind, uint8_t* tags,
                        FilePos region_start, FilePos position, uint8_t* bytes, uint32_t length,
                        uint8_t* scratch, bool exchange, bool* changed, uint64_t* chunk_hash,
                        FilePos* last_changed, uint64_t* last_hash);

// Merges a chunk's description (from describe_chunk) into its region's.
void add_chunk(RegionTags* region, uint64_t chunk_hash, FilePos last_changed,
               uint64_t last_hash);

// Keeps the record for `region` durably.  kRecordKept, or as
// plat_record_write tells.  `before` is the last sector before the region
// that the table changes (plus one; 0: none) with its hash.  With
// `background`, only starts it (plat_record_start; the caller finishes it
// with plat_record_finish before the next record call).
int keep_record(int handle, const ResumeRun& run, const RegionTags& region, FilePos before,
                uint64_t before_hash, bool background = false);

// How many bytes the tags of the sectors of [start, end) take.
uint32_t region_tag_bytes(TagKind kind, FilePos start, FilePos end);

// A sector's hash as the record keeps it: `length` bytes (at most a
// sector) of sector number `sector`.  sector_hash_lanes takes it in two
// lanes, as every build may; sector_hash, in as many as the build's
// registers hold, and agrees with it.
uint64_t sector_hash(FilePos sector, const uint8_t* bytes, uint32_t length);
uint64_t sector_hash_lanes(FilePos sector, const uint8_t* bytes, uint32_t length);

// What resume_check finds.
enum ResumeFound {
    kNoRecord = 0,     // start from the beginning
    kResumed = 1,      // the cut run's region is finished: go on from *from
    kResumeEnds = 2,  // the run ends: its lines printed, *status set
    kNoRecords = 3    // this layer keeps no records: the run keeps none
};

// Looks for the record of a cut run and, where one fits this run, finishes
// its region (in `buffer`, `capacity` bytes, a whole number of sectors):
// kResumed with the position to go on from, the bytes it matched, and the
// last changed sector before it (plus one) with its hash.  A record that
// does not fit, or a region that cannot be rebuilt, ends the run with
// nothing written.
int resume_check(int handle, const ResumeRun& run, const SwapExchange& lookup, uint8_t* buffer,
                 uint32_t capacity, FilePos* from, SwapCount* matched, FilePos* before,
                 uint64_t* before_hash, int* status);

// Removes the record of the file at `path` (quorvex --drop-record): its
// closing line and status.
int drop_record(const char* path);

#endif

// SPDX-License-Identifier: MIT
#include "resume.h"

#include "output.h"
#include "swap_kernels.h"
#include "swap_pass.h"
#include "words.h"

namespace {

// The record's bytes, little-endian whatever the build:
//   0  "QVCUT1" and two zero bytes
//   8  u32 the record's length      12  u8 tag kind, u8 path length, u16 0
//  16  u64 the file's size          24  u64 the table's hash
//  32  u64 done                     40  u64 end
//  48  u64 the region's hash        56  u64 last changed sector before done, plus one
//  64  u64 that sector's hash       72  the table's path, then the tags
const uint8_t kMagic[8] = {'Q', 'V', 'C', 'U', 'T', '1', 0, 0};

uint8_t record_bytes[kRecordReadCapacity];

void put64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A sector's hash, from its 32-bit little-endian words w(i) (a last part
// word padded with zeros): the sum of the words and the sum of i * w(i),
// mixed with the sector's number and length.  Both sums may be taken in
// any number of lanes (lane k the words k, k + L, ...; in each, the words'
// sum A and the sum B of its running sums, from which the lane's sum of
// its own step number times its word is J * A - B after J steps), so each
// build takes as many as its registers hold and all agree.

// The hash from the lanes' sums over the first `i` bytes (whole steps of
// the lanes), and the words after them, the last one perhaps in part.
uint64_t sector_hash_end(FilePos sector, const uint8_t* bytes, uint32_t length, uint32_t i,
                         uint32_t sum, uint32_t weighted)
{
    for (uint32_t word = i / 4; i < length; i += 4, ++word) {
        uint32_t w = 0;
        for (uint32_t n = 0; n < 4 && i + n < length; ++n)
            w |= static_cast<uint32_t>(bytes[i + n]) << (8 * n);
        sum += w;
        weighted += word * w;
    }
    uint64_t folded = (static_cast<uint64_t>(weighted) << 32 | sum) ^
                      static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull;
    return mix(folded ^ mix(static_cast<uint64_t>(sector)));
}

}  // namespace

uint64_t sector_hash_lanes(FilePos sector, const uint8_t* bytes, uint32_t length)
{
    enum { kLanes = 2 };
    uint32_t a[kLanes] = {0, 0};
    uint32_t b[kLanes] = {0, 0};
    uint32_t i = 0;
    for (; i + 4 * kLanes <= length; i += 4 * kLanes) {
        // No library header: the DOS build lacks them.
        uint32_t words[kLanes];
        __builtin_memcpy(words, bytes + i, sizeof words);
        for (int k = 0; k < kLanes; ++k) {
            a[k] += words[k];
            b[k] += a[k];
        }
    }
    uint32_t steps = i / (4 * kLanes);
    uint32_t sum = 0;
    uint32_t weighted = 0;
    for (int k = 0; k < kLanes; ++k) {
        sum += a[k];
        weighted += static_cast<uint32_t>(k) * a[k] +
                    static_cast<uint32_t>(kLanes) * (steps * a[k] - b[k]);
    }
    return sector_hash_end(sector, bytes, length, i, sum, weighted);
}

// Eight lanes, in two halves of four that 128-bit vector registers hold
// across the loop: on 64-bit x86 and ARM always, on 32-bit x86 where the
// processor has SSE2 (asked once).
#if defined(__x86_64__) || defined(__aarch64__)
#define QUORVEX_HASH_VECTORS 1
#define QUORVEX_HASH_TARGET
#elif defined(QUORVEX_X86_KERNELS)
#define QUORVEX_HASH_VECTORS 1
#define QUORVEX_HASH_TARGET __attribute__((target("sse2")))
#endif

#if defined(QUORVEX_HASH_VECTORS)
namespace {

QUORVEX_HASH_TARGET uint64_t sector_hash_vectors(FilePos sector, const uint8_t* bytes,
                                                 uint32_t length)
{
    typedef uint32_t Half __attribute__((vector_size(16)));
    enum : uint32_t { kLanes = 8, kStep = 4 * kLanes };
    Half a0 = {0, 0, 0, 0};
    Half a1 = a0;
    Half b0 = a0;
    Half b1 = a0;
    uint32_t i = 0;
    for (; i + kStep <= length; i += kStep) {
        Half w0;
        Half w1;
        __builtin_memcpy(&w0, bytes + i, sizeof w0);
        __builtin_memcpy(&w1, bytes + i + sizeof w0, sizeof w1);
        a0 += w0;
        a1 += w1;
        b0 += a0;
        b1 += a1;
    }
    const Half low = {0, 1, 2, 3};
    const Half high = {4, 5, 6, 7};
    uint32_t steps = i / kStep;
    Half weights = low * a0 + uint32_t{kLanes} * (steps * a0 - b0) + high * a1 +
                   uint32_t{kLanes} * (steps * a1 - b1);
    Half sums = a0 + a1;
    uint32_t sum = sums[0] + sums[1] + sums[2] + sums[3];
    uint32_t weighted = weights[0] + weights[1] + weights[2] + weights[3];
    return sector_hash_end(sector, bytes, length, i, sum, weighted);
}

}  // namespace
#endif

uint64_t sector_hash(FilePos sector, const uint8_t* bytes, uint32_t length)
{
#if defined(__x86_64__) || defined(__aarch64__)
    return sector_hash_vectors(sector, bytes, length);
#elif defined(QUORVEX_HASH_VECTORS)
    // 0: not asked yet; 1: no SSE2; 2: SSE2.
    static int vectors;
    int known = __atomic_load_n(&vectors, __ATOMIC_RELAXED);
    if (known == 0) {
        __builtin_cpu_init();
        known = __builtin_cpu_supports("sse2") ? 2 : 1;
        __atomic_store_n(&vectors, known, __ATOMIC_RELAXED);
    }
    return known == 2 ? sector_hash_vectors(sector, bytes, length)
                      : sector_hash_lanes(sector, bytes, length);
#else
    return sector_hash_lanes(sector, bytes, length);
#endif
}

namespace {

// The first place where two sectors differ; `length` when none.  A word
// at a time where the build is little-endian (the lowest set bit of the
// words' difference is then in the first byte that differs).
uint32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t length)
{
    uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    typedef unsigned long Word;
    for (; i + sizeof(Word) <= length; i += sizeof(Word)) {
        Word x;
        Word y;
        __builtin_memcpy(&x, a + i, sizeof x);
        __builtin_memcpy(&y, b + i, sizeof y);
        if (x != y)
            return i + static_cast<uint32_t>(__builtin_ctzl(x ^ y)) / 8;
    }
#endif
    while (i < length && a[i] == b[i])
        ++i;
    return i;
}

// The lowest bit in which two bytes differ (they do).
int lowest_bit(uint8_t x)
{
    return __builtin_ctz(x);
}

// The sectors of a block, exchanged in a scratch of their own, so that the
// original bytes stay for the tags.
enum : uint32_t { kBlock = kDescribeScratch };
uint8_t check_scratch[kDescribeScratch];

uint32_t tag_of(const RegionTags& region, TagKind kind, uint32_t index)
{
    if (kind == kTagBit)
        return (region.tags[index / 8] >> (index % 8)) & 1u;
    return static_cast<uint32_t>(region.tags[2 * index]) |
           static_cast<uint32_t>(region.tags[2 * index + 1]) << 8;
}

void set_tag(uint8_t* tags, TagKind kind, uint32_t index, uint32_t tag)
{
    if (kind == kTagBit) {
        uint8_t bit = static_cast<uint8_t>(1u << (index % 8));
        if (tag != 0)
            tags[index / 8] = static_cast<uint8_t>(tags[index / 8] | bit);
        else
            tags[index / 8] = static_cast<uint8_t>(tags[index / 8] & ~bit);
        return;
    }
    tags[2 * index] = static_cast<uint8_t>(tag);
    tags[2 * index + 1] = static_cast<uint8_t>(tag >> 8);
}

enum : uint32_t { kWideChanges = 0x8000 };

// The tag of an original sector whose first changed byte is at `place`:
// the bit that tells the byte from what the table makes of it.
uint32_t make_tag(TagKind kind, uint32_t place, uint8_t was, uint8_t becomes)
{
    int bit = lowest_bit(static_cast<uint8_t>(was ^ becomes));
    uint32_t value = (static_cast<uint32_t>(was) >> bit) & 1u;
    if (kind == kTagBit)
        return value;
    return kWideChanges | place | static_cast<uint32_t>(bit) << 9 | value << 12;
}

char kept_table_path[kRecordPathBytes + 1];

}  // namespace

void resume_setup(const SwapExchange& lookup, const SwapTable& table, const char* path,
                  const char* table_path, FilePos size, ResumeRun* run)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < table.count; ++i) {
        hash = (hash ^ table.pairs[i].first) * 0x100000001B3ull;
        hash = (hash ^ table.pairs[i].second) * 0x100000001B3ull;
    }
    run->table_hash = mix(hash ^ table.count);
    bool undoes = true;
    for (int b = 0; b < 256; ++b)
        undoes = undoes && lookup.lookup.to[lookup.lookup.to[b]] == b;
    run->kind = undoes ? kTagBit : kTagWide;
    // The table's path may sit in the buffer that the pass then fills with
    // chunks: the record keeps its own copy.
    uint32_t n = 0;
    for (; table_path[n] != '\0' && n < kRecordPathBytes; ++n)
        kept_table_path[n] = table_path[n];
    kept_table_path[n] = '\0';
    run->path = path;
    run->table_path = kept_table_path;
    run->size = size;
}

uint32_t region_sectors_most(TagKind kind)
{
    return kind == kTagBit ? kRecordTagBytes * 8 : kRecordTagBytes / 2;
}

uint32_t describe_chunk(const SwapExchange& lookup, TagKind kind, uint8_t* tags,
                        FilePos region_start, FilePos position, uint8_t* bytes, uint32_t length,
                        uint8_t* scratch, bool exchange, bool* changed, uint64_t* chunk_hash,
                        FilePos* last_changed, uint64_t* last_hash)
{
    uint32_t first = static_cast<uint32_t>((position - region_start) / kSector);
    uint32_t matched = 0;
    *changed = false;
    *chunk_hash = 0;
    *last_changed = 0;
    *last_hash = 0;
    // Each block is exchanged into the scratch, and each sector's tag read
    // where the two forms first differ.
    for (uint32_t at = 0; at < length; at += kBlock) {
        uint32_t block = length - at < kBlock ? length - at : kBlock;
        bool block_changed = false;
        matched += swap_chunk(lookup, bytes + at, scratch, block, &block_changed);
        for (uint32_t s = 0; s < block; s += kSector) {
            uint32_t sector = block - s < kSector ? block - s : kSector;
            uint32_t index = first + (at + s) / kSector;
            uint32_t place = block_changed ? first_difference(bytes + at + s, scratch + s, sector)
                                           : sector;
            if (place == sector) {
                set_tag(tags, kind, index, 0);
                continue;
            }
            set_tag(tags, kind, index,
                    make_tag(kind, place, bytes[at + s + place], scratch[s + place]));
            FilePos number = (position + at + s) / kSector;
            uint64_t hash = sector_hash(number, scratch + s, sector);
            *chunk_hash ^= hash;
            *last_changed = number + 1;
            *last_hash = hash;
        }
        if (block_changed) {
            *changed = true;
            if (exchange)
                __builtin_memcpy(bytes + at, scratch, block);
        }
    }
    return matched;
}

void add_chunk(RegionTags* region, uint64_t chunk_hash, FilePos last_changed,
               uint64_t last_hash)
{
    region->hash ^= chunk_hash;
    if (last_changed > region->last_changed) {
        region->last_changed = last_changed;
        region->last_changed_hash = last_hash;
    }
}

namespace {

}  // namespace

uint32_t region_tag_bytes(TagKind kind, FilePos start, FilePos end)
{
    FilePos sectors = (end - start + kSector - 1) / kSector;
    return static_cast<uint32_t>(kind == kTagBit ? (sectors + 7) / 8 : 2 * sectors);
}

namespace {

uint32_t tag_bytes(TagKind kind, FilePos start, FilePos end)
{
    return region_tag_bytes(kind, start, end);
}

uint32_t path_length(const char* path)
{
    uint32_t length = 0;
    while (path[length] != '\0' && length < kRecordPathBytes)
        ++length;
    return length;
}

}  // namespace

int keep_record(int handle, const ResumeRun& run, const RegionTags& region, FilePos before,
                uint64_t before_hash, bool background)
{
    uint32_t path_bytes = path_length(run.table_path);
    uint32_t tags = tag_bytes(run.kind, region.start, region.end);
    uint32_t length = kRecordHeaderBytes + path_bytes + tags;
    for (int i = 0; i < 8; ++i)
        record_bytes[i] = kMagic[i];
    for (int i = 0; i < 4; ++i)
        record_bytes[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    record_bytes[12] = static_cast<uint8_t>(run.kind);
    record_bytes[13] = static_cast<uint8_t>(path_bytes);
    record_bytes[14] = 0;
    record_bytes[15] = 0;
    put64(record_bytes + 16, run.size);
    put64(record_bytes + 24, run.table_hash);
    put64(record_bytes + 32, region.start);
    put64(record_bytes + 40, region.end);
    put64(record_bytes + 48, region.hash);
    put64(record_bytes + 56, before);
    put64(record_bytes + 64, before_hash);
    for (uint32_t i = 0; i < path_bytes; ++i)
        record_bytes[kRecordHeaderBytes + i] = static_cast<uint8_t>(run.table_path[i]);
    for (uint32_t i = 0; i < tags; ++i)
        record_bytes[kRecordHeaderBytes + path_bytes + i] = region.tags[i];
    if (!background)
        return plat_record_write(handle, run.path, record_bytes, length);
    plat_record_start(handle, run.path, record_bytes, length);
    return kRecordKept;
}

namespace {

char table_name[kRecordPathBytes + 1];
char drop_hint[80 + 2 * 4096];

int unfit(const ResumeRun& run, const char* reason, bool name_table, int* status)
{
    print_outcome(kStatusRecordUnfit);
    // "finish it with the table T, or drop the record: quorvex --drop-record F"
    uint32_t n = 0;
    const char* parts[4] = {
        name_table ? word_text(kWordFinishWith) : "", name_table ? table_name : "",
        word_text(kWordDropWith), run.path};
    for (const char* part : parts) {
        for (const char* p = part; *p != '\0' && n + 1 < sizeof drop_hint; ++p)
            drop_hint[n++] = *p;
    }
    drop_hint[n] = '\0';
    print_reason(run.path, reason, drop_hint);
    *status = kStatusRecordUnfit;
    return kResumeEnds;
}

int read_failed(const ResumeRun& run, const char* reason, int* status)
{
    print_outcome(kStatusInputRead);
    print_reason(run.path, reason);
    *status = kStatusInputRead;
    return kResumeEnds;
}

// Reads exactly `length` bytes at `position`; the run ends with its lines
// printed when they do not all come.
bool read_or_end(int handle, const ResumeRun& run, FilePos position, uint8_t* bytes,
                 uint32_t length, int* status)
{
    int got = read_fully_at(handle, position, bytes, length);
    if (got > 0)
        return true;
    read_failed(run, got == 0 ? word_text(kWordEndedEarly) : plat_reason(), status);
    return false;
}

// What the region's sector `index` holds, by its tag: 0 the same in both
// forms, 1 as it was, 2 as the table makes it.  `scratch` gets what the
// table makes of the sector.
int sector_form(const SwapExchange& lookup, TagKind kind, const RegionTags& region,
                uint32_t index, const uint8_t* bytes, uint32_t length, uint8_t* scratch)
{
    bool changed = false;
    swap_chunk(lookup, bytes, scratch, length, &changed);
    uint32_t tag = tag_of(region, kind, index);
    if (kind == kTagWide) {
        if ((tag & kWideChanges) == 0)
            return 0;
        uint32_t place = tag & 0x1FF;
        int bit = static_cast<int>((tag >> 9) & 7);
        if (place >= length)
            return 2;  // no such byte: the rebuilt hash tells
        return ((bytes[place] >> bit) & 1u) == ((tag >> 12) & 1u) ? 1 : 2;
    }
    uint32_t place = first_difference(bytes, scratch, length);
    if (place == length)
        return 0;
    int bit = lowest_bit(static_cast<uint8_t>(bytes[place] ^ scratch[place]));
    return ((bytes[place] >> bit) & 1u) == tag ? 1 : 2;
}

RegionTags cut_region;

}  // namespace

int resume_check(int handle, const ResumeRun& run, const SwapExchange& lookup, uint8_t* buffer,
                 uint32_t capacity, FilePos* from, SwapCount* matched, FilePos* before,
                 uint64_t* before_hash, int* status)
{
    *from = 0;
    *matched = 0;
    *before = 0;
    *before_hash = 0;
    int32_t length = plat_record_read(handle, run.path, record_bytes, sizeof record_bytes);
    if (length == kRecordsNotKept)
        return kNoRecords;
    if (length < 0)
        return read_failed(run, plat_reason(), status);
    if (length == 0)
        return kNoRecord;

    // Its own shape first: anything else is not a record this tool made.
    uint32_t size = static_cast<uint32_t>(length);
    bool shaped = size >= kRecordHeaderBytes;
    for (int i = 0; shaped && i < 8; ++i)
        shaped = record_bytes[i] == kMagic[i];
    uint32_t told = 0;
    for (int i = 3; shaped && i >= 0; --i)
        told = told << 8 | record_bytes[8 + i];
    TagKind kind = static_cast<TagKind>(shaped ? record_bytes[12] : 0);
    uint32_t path_bytes = shaped ? record_bytes[13] : 0;
    shaped = shaped && told == size && (kind == kTagBit || kind == kTagWide) &&
             path_bytes <= kRecordPathBytes;
    for (uint32_t i = 0; i < path_bytes && shaped; ++i)
        table_name[i] = static_cast<char>(record_bytes[kRecordHeaderBytes + i]);
    table_name[shaped ? path_bytes : 0] = '\0';
    if (!shaped)
        return unfit(run, word_text(kWordRecordDamaged), false, status);

    FilePos file_size = static_cast<FilePos>(get64(record_bytes + 16));
    uint64_t table_hash = get64(record_bytes + 24);
    cut_region.start = static_cast<FilePos>(get64(record_bytes + 32));
    cut_region.end = static_cast<FilePos>(get64(record_bytes + 40));
    cut_region.hash = get64(record_bytes + 48);
    FilePos last = static_cast<FilePos>(get64(record_bytes + 56));
    uint64_t last_hash = get64(record_bytes + 64);
    if (table_hash != run.table_hash || kind != run.kind)
        return unfit(run, word_text(kWordRecordTable), true, status);
    if (file_size != run.size || get64(record_bytes + 16) != file_size)
        return unfit(run, word_text(kWordRecordSize), false, status);
    uint32_t tags = cut_region.start <= cut_region.end && cut_region.end <= run.size &&
                            cut_region.start % kSector == 0
                        ? tag_bytes(kind, cut_region.start, cut_region.end)
                        : kRecordTagRoom + 1;
    if (tags > kRecordTagRoom || size != kRecordHeaderBytes + path_bytes + tags ||
        last > cut_region.start / kSector)
        return unfit(run, word_text(kWordRecordDamaged), false, status);
    for (uint32_t i = 0; i < tags; ++i)
        cut_region.tags[i] = record_bytes[kRecordHeaderBytes + path_bytes + i];

    // The last sector the cut run changed before its region is as the table
    // makes it: a file put back as it was fails here.
    if (last != 0) {
        FilePos at = (last - 1) * kSector;
        uint32_t sector = run.size - at < kSector ? static_cast<uint32_t>(run.size - at) : kSector;
        if (!read_or_end(handle, run, at, check_scratch, sector, status))
            return kResumeEnds;
        if (sector_hash(last - 1, check_scratch, sector) != last_hash)
            return unfit(run, word_text(kWordRecordChanged), false, status);
    }

    // Rebuild the region as the table makes it, sector by sector, by the
    // tags; only when it hashes as the record says is anything written.
    FilePos seen = 0;
    uint64_t seen_hash = 0;
    for (int round = 0; round < 2; ++round) {
        uint64_t hash = 0;
        for (FilePos at = cut_region.start; at < cut_region.end;) {
            FilePos left = cut_region.end - at;
            uint32_t chunk = left < capacity ? static_cast<uint32_t>(left) : capacity;
            if (!read_or_end(handle, run, at, buffer, chunk, status))
                return kResumeEnds;
            bool rewrite = false;
            for (uint32_t s = 0; s < chunk; s += kSector) {
                uint32_t sector = chunk - s < kSector ? chunk - s : kSector;
                uint32_t index = static_cast<uint32_t>((at + s - cut_region.start) / kSector);
                int form = sector_form(lookup, kind, cut_region, index, buffer + s, sector,
                                       check_scratch);
                if (form == 0)
                    continue;
                if (form == 1) {
                    bool changed = false;
                    *matched += swap_chunk(lookup, buffer + s, buffer + s, sector, &changed);
                    rewrite = true;
                }
                uint64_t made = sector_hash((at + s) / kSector, buffer + s, sector);
                hash ^= made;
                seen = (at + s) / kSector + 1;
                seen_hash = made;
            }
            if (round == 1 && rewrite && !write_back_fully(handle, at, buffer, chunk, run.size)) {
                print_outcome(kStatusInputWrite);
                print_reason(run.path, plat_reason());
                *status = kStatusInputWrite;
                return kResumeEnds;
            }
            at += chunk;
        }
        if (round == 0 && hash != cut_region.hash)
            return unfit(run, word_text(kWordRecordChanged), false, status);
        if (round == 0) {
            // Only the bytes this run swaps count.
            *matched = 0;
            char digits[24];
            print_reason(run.path, word_text(kWordResuming),
                         decimal_text(cut_region.start, digits, sizeof digits));
        }
    }
    *from = cut_region.end;
    // The last sector changed before where the pass goes on: the region's
    // own last changed one, or the one the record named before it.
    *before = seen != 0 ? seen : last;
    *before_hash = seen != 0 ? seen_hash : last_hash;
    return kResumed;
}

int drop_record(const char* path)
{
    int handle = plat_open_rewrite(path);
    if (handle == kNoHandle) {
        print_outcome(kStatusInputOpen);
        print_reason(path, plat_reason());
        return kStatusInputOpen;
    }
    int32_t length = plat_record_read(handle, path, record_bytes, sizeof record_bytes);
    if (length == kRecordsNotKept)
        length = 0;
    if (length < 0 || !plat_record_remove(handle, path)) {
        print_outcome(kStatusInputWrite);
        print_reason(path, plat_reason());
        plat_close(handle);
        return kStatusInputWrite;
    }
    plat_close(handle);
    print_word(length > 0 ? kWordRecordDropped : kWordNoRecord);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "swap_pass.h"

#include "output.h"
#include "progress.h"
#include "resume.h"
#include "turns.h"
#include "words.h"
#include "platform/workers.h"

namespace {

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

// kPassDone when the file still has the size it had at the start, after
// the flush; else the run ends with a failed write (its lines printed).
int size_unchanged(int handle, FilePos size, const char* path)
{
    FilePos now = 0;
    if (!plat_size(handle, &now))
        return write_failed(path, plat_reason());
    if (now != size)
        return write_failed(path, reason_text(kReasonSizeChanged));
    return kPassDone;
}

// One run's pass, shared by its workers.  Chunk k goes to worker k % workers,
// which reads and looks it up at once but finishes it (checks, writes back,
// reports) only in its turn, after chunk k-1 is finished: the file is
// always rewritten up to one point and as it was after it, and the first
// chunk that fails, in file order, decides how the run ends.
enum { kPassGoesOn = -1 };
struct Pass {
    const char* path;
    int handle;
    FilePos size;
    int workers;
    int status;  // kPassGoesOn until a chunk ends the pass
    SwapCount swapped;
    bool skipped;
    // Where the pass begins (past the region of a cut run it finished), and
    // the record of this run: whether one is kept, whether one was, whether
    // this run wrote or finished a cut one, and the last sector
    // changed before the region in hand (plus one) with its hash.
    FilePos start;
    bool records;
    bool kept;
    bool pending;  // a record is being kept in the background
    // No place took the run's first record: it goes on without (set in
    // turns; read in turns, and atomically by workers that tag a span as
    // they read it, where a stale value only costs tags nobody keeps;
    // `records` stays as it was while workers run).
    bool nowhere;
    bool wrote;
    bool resumed;
    FilePos before;
    uint64_t before_hash;
    FilePos region_chunks;  // chunks a region; 1: each chunk its own
    bool ahead;             // regions tagged ahead (else each span its own)
    bool in_memory;         // the file lives in memory only
};
Pass pass;
SwapExchange pass_lookup;

// The input's identity, beside the table's (static: DOS keeps a whole
// name in it).
FileId input_id;

// Whether two identities are known to be one file: the same kind, not
// unknown, and every byte equal.
bool same_file(const FileId& a, const FileId& b)
{
    if (a.kind == kFileIdUnknown || a.kind != b.kind)
        return false;
    for (uint32_t i = 0; i < kFileIdBytes; ++i) {
        if (a.bytes[i] != b.bytes[i])
            return false;
    }
    return true;
}

// The workers' buffers, a span each, one after the other (one chunk on a
// build of one worker).
uint8_t worker_buffers[kMaxWorkers * kSpan];

// The record's regions, where each is tagged ahead (POSIX): the workers
// read each chunk a second time, two regions before its turn, into their
// own buffers before they read the chunk in hand there, and describe it
// into the slot of its region (three slots: the two of the record being
// kept, and the one being described).  Where each chunk is its own region, it is tagged in the
// worker's buffer just before it is written.
enum { kAhead = kRegionChunksMost > 1 };
struct ChunkNote {
    uint64_t hash;
    FilePos last_changed;
    uint64_t last_hash;
    bool changed;
    bool read;          // the chunk was read whole here
    SwapCount matched;  // and this many of its bytes a pair holds
};
enum { kSlots = kAhead ? 3 : 1 };
// Where each span is its own region, the region of the span each worker
// holds, tagged as it was read, follows the slots (a build that never tags
// ahead, DOS among them, has no room for slots to spare).  A span whose
// tags would not fit one record (two bytes a sector, on a build of long
// chunks) is tagged in pieces, each kept in a record of its own just before
// it is written: kPieces regions a worker, in pieces of kPiece bytes.
enum : uint32_t {
    kPieceSectors = kRecordTagBytes / 2 / 8 * 8,
    kSpanSectors = kSpan / kSector,
    kPieces = (kSpanSectors + kPieceSectors - 1) / kPieceSectors,
    kPiece = kPieces == 1 ? kSpan : kPieceSectors * kSector
};
static_assert(kSpanSectors / 8 <= kRecordTagBytes, "a span's bit tags fit one record");
RegionTags region_store[(kAhead ? kSlots : 0) + kMaxWorkers * kPieces];
RegionTags* const regions = region_store;
RegionTags* const own_regions = region_store + (kAhead ? kSlots : 0);

ChunkNote notes[kSlots][kRegionChunksMost];
// The record's window where regions are tagged ahead: the region in hand
// and the next, whose record is kept in the background while the region in
// hand is written (pass.pending), so that its flush overlaps the writes.
RegionTags window;
uint8_t describe_scratch[kMaxWorkers][kDescribeScratch];
ResumeRun resume_run;

// The length of each piece of a span for this run's tags.
uint32_t piece_length()
{
    return resume_run.kind == kTagWide ? uint32_t{kPiece} : uint32_t{kSpan};
}

uint8_t* buffer_of(int worker)
{
    return worker_buffers + static_cast<uint32_t>(worker) * kSpan;
}

FilePos position_of(FilePos chunk)
{
    return pass.start + chunk * kTransferSize;
}

// What keeping a record told (`kept`, from keep_record or
// plat_record_finish): kPassGoesOn, or the run's status when it cannot go
// on.  A run that could keep not even its first record goes on without.
int record_kept(int kept)
{
    if (kept != kRecordKept && !pass.kept) {
        // Nowhere to keep one (or no room for its first, as on a full
        // medium, where nothing of the run's is protected by one yet): the
        // run goes on as runs always did, and says once that a cut could
        // not be finished.
        if (kept == kRecordFailed)
            plat_record_remove(pass.handle, pass.path);
        __atomic_store_n(&pass.nowhere, true, __ATOMIC_RELAXED);
        print_reason(pass.path, word_text(kWordNoRecordPlace));
        return kPassGoesOn;
    }
    if (kept != kRecordKept)
        return write_failed(pass.path, kept == kRecordFailed ? plat_reason()
                                                             : word_text(kWordRecordNotKept));
    pass.kept = true;
    return kPassGoesOn;
}

// Waits for the record being kept in the background, if any.
int finish_record()
{
    if (!pass.pending)
        return kPassGoesOn;
    pass.pending = false;
    return record_kept(plat_record_finish());
}

// Keeps the record for `region` before its first write (the layer puts
// what was written before it on the disk first), where each chunk is its
// own region.
int record_region(const RegionTags& region)
{
    int status =
        record_kept(keep_record(pass.handle, resume_run, region, pass.before, pass.before_hash));
    if (status == kPassGoesOn && region.last_changed != 0) {
        pass.before = region.last_changed;
        pass.before_hash = region.last_changed_hash;
    }
    return status;
}

// Region `index` from its chunks' notes, into its slot; whether anything
// in it changes.
bool sum_region(FilePos index)
{
    RegionTags& region = regions[index % kSlots];
    const ChunkNote* note = notes[index % kSlots];
    FilePos end = position_of((index + 1) * pass.region_chunks);
    region.start = position_of(index * pass.region_chunks);
    region.end = end < pass.size ? end : pass.size;
    region.hash = 0;
    region.last_changed = 0;
    region.last_changed_hash = 0;
    bool changes = false;
    if (region.start >= region.end)
        return false;
    FilePos count = (region.end - region.start + kTransferSize - 1) / kTransferSize;
    for (FilePos i = 0; i < count; ++i) {
        add_chunk(&region, note[i].hash, note[i].last_changed, note[i].last_hash);
        changes = changes || note[i].changed;
    }
    return changes;
}

// The turn that begins region `index` of the ahead scheme.  The record
// that covers this region was started when the region before began; it is
// finished now.  Then the record of this region and the next is started,
// to be kept while this region is written (done: where this region
// begins, all before it written and flushed by the layer first); for the
// first region, which no record covers yet, it is finished at once.
int begin_region(FilePos chunk)
{
    int status = finish_record();
    if (status != kPassGoesOn || pass.nowhere)
        return status;
    FilePos index = chunk / pass.region_chunks;
    bool here = sum_region(index);
    bool next = sum_region(index + 1);
    const RegionTags& one = regions[index % kSlots];
    const RegionTags& two = regions[(index + 1) % kSlots];
    if (here || next) {
        window.start = one.start;
        window.end = two.end > two.start ? two.end : one.end;
        uint32_t first = region_tag_bytes(resume_run.kind, one.start, one.end);
        uint32_t second =
            two.end > two.start ? region_tag_bytes(resume_run.kind, two.start, two.end) : 0;
        for (uint32_t i = 0; i < first; ++i)
            window.tags[i] = one.tags[i];
        for (uint32_t i = 0; i < second; ++i)
            window.tags[first + i] = two.tags[i];
        window.hash = one.hash ^ two.hash;
        window.last_changed = 0;
        // In memory, a flush costs nothing: the record is kept at once.
        bool now = chunk == 0 || pass.in_memory;
        int kept = keep_record(pass.handle, resume_run, window, pass.before, pass.before_hash,
                               !now);
        pass.pending = !now;
        status = now ? record_kept(kept) : kPassGoesOn;
        if (status != kPassGoesOn)
            return status;
    }
    if (one.last_changed != 0) {
        pass.before = one.last_changed;
        pass.before_hash = one.last_changed_hash;
    }
    return kPassGoesOn;
}

// Describes the chunks of [chunk, chunk + count) into their region's slot
// (a region ahead of those in hand), each read into `bytes` (a chunk's
// room) and exchanged there through `scratch`.  What a worker stores here
// is seen by the turn that begins the region, as it comes before the
// worker's own turn ends.
void describe_ahead(uint8_t* bytes, uint8_t* scratch, FilePos chunk, FilePos count)
{
    const FilePos chunks = (pass.size - pass.start - 1) / kTransferSize + 1;
    for (FilePos c = chunk; c < chunk + count && c < chunks; ++c) {
        FilePos index = c / pass.region_chunks;
        FilePos region_start = position_of(index * pass.region_chunks);
        FilePos position = position_of(c);
        FilePos left = pass.size - position;
        FilePos whole = kTransferSize;
        uint32_t length = static_cast<uint32_t>(left < whole ? left : whole);
        ChunkNote& note = notes[index % kSlots][c % pass.region_chunks];
        note = ChunkNote{0, 0, 0, false, false, 0};
        // A chunk that cannot be read here is read again in its turn, which
        // then ends the run: it is never written.
        if (read_fully_at(pass.handle, position, bytes, length) <= 0)
            continue;
        note.matched = describe_chunk(pass_lookup, resume_run.kind, regions[index % kSlots].tags,
                                      region_start, position, bytes, length, scratch, false,
                                      &note.changed, &note.hash, &note.last_changed,
                                      &note.last_hash);
        note.read = true;
    }
}

// The rest of a chunk's work, in its turn: `got` as read_fully_at gave it;
// `tagged` when each span is its own region and this one's tags were taken
// as it was read.
int finish_chunk(int worker, FilePos chunk, FilePos position, uint32_t length, int got,
                 SwapCount matched, bool changes, bool tagged, const uint8_t* buffer)
{
    if (got < 0)
        return read_failed(pass.path, plat_reason());
    if (got == 0)
        return read_failed(pass.path, word_text(kWordEndedEarly));
    if (tagged && !pass.nowhere) {
        // Each span its own region (or pieces of it): its tags were taken
        // as it was read, and each piece that changes is kept in a record
        // before it is written.
        const uint32_t piece = piece_length();
        for (uint32_t at = 0, p = 0; at < length; at += piece, ++p) {
            const RegionTags& region = own_regions[static_cast<uint32_t>(worker) * kPieces + p];
            uint32_t part = length - at < piece ? length - at : piece;
            if (region.last_changed == 0) {
                pass.skipped = true;
                continue;
            }
            int status = pass.nowhere ? kPassGoesOn : record_region(region);
            if (status != kPassGoesOn)
                return status;
            pass.wrote = true;
            if (!write_back_fully(pass.handle, position + at, buffer + at, part, pass.size))
                return write_failed(pass.path, plat_reason());
        }
    } else {
        if (pass.records && !pass.nowhere && pass.ahead && chunk % pass.region_chunks == 0) {
            int status = begin_region(chunk);
            if (status != kPassGoesOn)
                return status;
        }
        // A chunk that nothing changes stays as it is on disk: no write, no
        // allocation in a sparse file's holes.
        if (changes) {
            pass.wrote = true;
            if (!write_back_fully(pass.handle, position, buffer, length, pass.size))
                return write_failed(pass.path, plat_reason());
        } else {
            pass.skipped = true;
        }
    }
    pass.swapped += matched;
    FilePos done = position + length;
    show_progress(done);
    if (plat_interrupted() && done < pass.size) {
        char digits[24];
        return print_outcome(kStatusInterrupted, decimal_text(done, digits, sizeof digits));
    }
    return kPassGoesOn;
}

void pass_worker(int worker)
{
    const FilePos chunks = (pass.size - pass.start - 1) / kTransferSize + 1;
    const bool turns = pass.workers > 1;
    // Span t holds chunks [t * kSpanChunks, (t + 1) * kSpanChunks); in
    // turns, span t goes to worker t % workers.  A region holds whole spans.
    FilePos chunk = static_cast<FilePos>(worker) * kSpanChunks;
    while (chunk < chunks) {
        uint8_t* buffer = buffer_of(turns ? worker : 0);
        const FilePos span = kSpanChunks;
        const FilePos turn = chunk / kSpanChunks;
        FilePos position = position_of(chunk);
        FilePos left = pass.size - position;
        FilePos most = span * kTransferSize;
        uint32_t length = static_cast<uint32_t>(left < most ? left : most);
        if (pass.ahead && pass.records)
            describe_ahead(buffer, describe_scratch[worker], chunk + 2 * pass.region_chunks,
                           span);
        // Chunks that were read whole a while ago and that the table leaves
        // as they are need no second read: nothing of them is written.
        bool known = pass.ahead && pass.records;
        SwapCount known_matched = 0;
        for (FilePos c = chunk; known && c < chunk + span && c < chunks; ++c) {
            const ChunkNote& note =
                notes[(c / pass.region_chunks) % kSlots][c % pass.region_chunks];
            known = note.read && !note.changed;
            known_matched += note.matched;
        }
        int got = known ? 1 : read_fully_at(pass.handle, position, buffer, length);
        bool changes = false;
        bool tagged = false;
        SwapCount matched = known ? known_matched : 0;
        if (known) {
            // As read: unchanged, its matched bytes counted.
        } else if (got > 0 && !pass.ahead && pass.records &&
                   !__atomic_load_n(&pass.nowhere, __ATOMIC_RELAXED)) {
            const uint32_t piece = piece_length();
            for (uint32_t at = 0, p = 0; at < length; at += piece, ++p) {
                RegionTags& region = own_regions[static_cast<uint32_t>(worker) * kPieces + p];
                uint32_t part = length - at < piece ? length - at : piece;
                region.start = position + at;
                region.end = region.start + part;
                region.hash = 0;
                region.last_changed = 0;
                region.last_changed_hash = 0;
                uint64_t hash = 0;
                FilePos last = 0;
                uint64_t last_hash = 0;
                bool piece_changes = false;
                matched += describe_chunk(pass_lookup, resume_run.kind, region.tags,
                                          region.start, region.start, buffer + at, part,
                                          describe_scratch[worker], true, &piece_changes, &hash,
                                          &last, &last_hash);
                add_chunk(&region, hash, last, last_hash);
                changes = changes || piece_changes;
            }
            tagged = true;
        } else if (got > 0) {
            matched = swap_chunk(pass_lookup, buffer, buffer, length, &changes);
        }
        if (turns)
            wait_turn(turn);
        if (pass.status == kPassGoesOn) {
            pass.status =
                finish_chunk(worker, chunk, position, length, got, matched, changes, tagged,
                             buffer);
        }
        bool goes_on = pass.status == kPassGoesOn;
        if (turns)
            end_turn();
        if (!goes_on)
            return;
        chunk += turns ? static_cast<FilePos>(pass.workers) * span : span;
    }
}

}  // namespace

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

bool write_back_fully(int handle, FilePos position, const uint8_t* bytes, uint32_t length,
                      FilePos size)
{
    while (length > 0) {
        int32_t put = plat_write_back(handle, position, bytes, length, size);
        if (put <= 0 || static_cast<uint32_t>(put) > length)
            return false;
        position += static_cast<uint32_t>(put);
        bytes += put;
        length -= static_cast<uint32_t>(put);
    }
    return true;
}

void plan_exchange(const SwapTable& table, SwapExchange* exchange)
{
    build_swap_lookup(table, &exchange->lookup);
    plan_fastest_swap_kernel(exchange->lookup.to, exchange->lookup.hit, &exchange->kernel);
}

uint32_t swap_chunk(const SwapExchange& exchange, const uint8_t* source, uint8_t* target,
                    uint32_t length, bool* changed)
{
    return run_swap_kernel(exchange.kernel, exchange.lookup.to, exchange.lookup.hit, source,
                           target, length, changed);
}

namespace {

// Ends a run that did not finish: its record stays where it may have
// rewritten part of the file, so that the same command finishes it; one
// that wrote nothing, and found none, leaves none.
int pass_failed(int status)
{
    if (pass.kept && !pass.wrote && !pass.resumed)
        plat_record_remove(pass.handle, pass.path);
    return status;
}

// The pass over the open file, which swap_in_place closes whatever it
// came to.
int rewrite(const char* path, const SwapTable& table, const TableFile& table_file, int handle,
            SwapCount* count)
{
    uint8_t* buffer = buffer_of(0);
    // The table given as the file to rewrite, by any name: refused before
    // its first byte is read.  Where either identity is unknown, the run
    // goes on as it always did.
    if (plat_file_id(handle, path, &input_id) && same_file(*table_file.id, input_id))
        return print_outcome(kStatusTableIsInput, table_file.path);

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
            return read_failed(path, reason_text(kReasonHoldsMore));
        return print_outcome(kStatusInputEmpty);
    }

    // A stop asked for before the pass begins ends the run before anything
    // is written.
    if (plat_interrupted())
        return print_outcome(kStatusInterrupted, "0");

    pass = Pass{path, handle, size, 1, kPassGoesOn, 0, false, 0, true, false, false, false, false, false, 0, 0, 1, false, false};

    // A cut run of this table is finished first: its region, then the pass
    // from there.
    resume_setup(pass_lookup, table, path, table_file.path, size, &resume_run);
    int status = kPassDone;
    int found = resume_check(handle, resume_run, pass_lookup, buffer, kTransferSize, &pass.start,
                             &pass.swapped, &pass.before, &pass.before_hash, &status);
    if (found == kResumeEnds)
        return status;
    pass.records = found != kNoRecords;
    if (found == kResumed) {
        pass.kept = true;
        pass.resumed = true;
    }

    begin_progress(size);
    if (pass.start < size) {
        FilePos chunks = (size - pass.start - 1) / kTransferSize + 1;
        // A file of more than one span takes a worker for each span, up
        // to as many as are worth running here; where they cannot start,
        // one does all.
        FilePos spans = (chunks - 1) / kSpanChunks + 1;
        int limit = spans > 1 ? plat_worker_limit() : 1;
        // Regions are tagged ahead, except on a file that lives in memory
        // only: no power cut leaves such a file, so each span is its own
        // region, tagged as it was read, and its record, kept in its turn
        // before its write, costs no flush and no second read.
        pass.in_memory = plat_in_memory(handle);
        pass.ahead = kAhead && !pass.in_memory;
        if (pass.ahead && pass.records) {
            // A region holds as many whole spans as the tags of two have
            // room for, and a span for each worker (each describes two
            // regions ahead of the span it holds, in the third slot): where
            // the tags leave room for fewer spans (two bytes a sector),
            // fewer workers run, and where not even for one, each span is
            // its own region.
            FilePos most = static_cast<FilePos>(region_sectors_most(resume_run.kind)) * kSector /
                           kTransferSize / 2;
            FilePos cap = kRegionChunksMost;
            most = (most < cap ? most : cap) / kSpanChunks * kSpanChunks;
            FilePos fit = most / kSpanChunks;
            if (fit == 0) {
                pass.ahead = false;
            } else {
                if (static_cast<FilePos>(limit) > fit)
                    limit = static_cast<int>(fit);
                pass.region_chunks = most;
                describe_ahead(buffer, describe_scratch[0], 0, 2 * pass.region_chunks);
            }
        }
        if (limit > 1) {
            pass.workers =
                spans < static_cast<FilePos>(limit) ? static_cast<int>(spans) : limit;
            reset_turns();
            if (!plat_run_workers(pass.workers, pass_worker))
                pass.workers = 1;
        }
        if (pass.workers == 1)
            pass_worker(0);
        // The record still being kept in the background is finished
        // whatever the pass came to.
        int kept = finish_record();
        if (pass.status != kPassGoesOn)
            return pass_failed(pass.status);
        if (kept != kPassGoesOn)
            return pass_failed(kept);
    }

    // A run that left chunks unwritten still moves the modification time, as
    // the write-backs would have.
    if (pass.skipped && !plat_touch(handle))
        return pass_failed(write_failed(path, plat_reason()));
    if (!plat_sync(handle))
        return pass_failed(write_failed(path, plat_reason()));
    // Another process may have cut or extended the file after the last
    // check; whatever it did, the run does not end in "Done".
    status = size_unchanged(handle, size, path);
    if (status != kPassDone)
        return pass_failed(status);
    // The whole file is rewritten and flushed: the record goes.
    if (pass.kept && !plat_record_remove(handle, path))
        return write_failed(path, plat_reason());
    *count = pass.swapped;
    return kPassDone;
}

}  // namespace

int swap_in_place(const char* path, const SwapTable& table, const TableFile& table_file,
                  SwapCount* count)
{
    plan_exchange(table, &pass_lookup);
    *count = 0;

    int handle = plat_open_rewrite(path);
    if (handle == kNoHandle) {
        const char* reason = plat_reason();
        print_outcome(kStatusInputOpen);
        // A mistyped option reaches here as a file name.
        if (path[0] == '-')
            print_reason(path, reason, word_text(kWordOptionHint));
        else
            print_reason(path, reason);
        return kStatusInputOpen;
    }
    int status = rewrite(path, table, table_file, handle, count);
    // A run that did not end in "Done" has said why; its close is owed all
    // the same, and one that fails then says nothing more.  The run that
    // did checks its close: its data is flushed, but a failed close is
    // never reported as success.
    bool closed = plat_close(handle);
    if (status == kPassDone && !closed) {
        *count = 0;
        return write_failed(path, plat_reason());
    }
    return status;
}

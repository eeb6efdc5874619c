// SPDX-License-Identifier: MIT
// The pass: a whole run over a file of several chunks, the calls it makes,
// pinned, and each kind of fault on each of those calls in turn; the file
// resized under the run, chunks left unwritten, interruptions, and the
// progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cstdio>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "swap_pass.h"
#include "words.h"

namespace {

using fault::Bytes;
using fault::Call;

// Three spans and part of a fourth.
Bytes make_input()
{
    Bytes bytes(3 * kSpan + 1234);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>("abxy\x00\xff"[i * 7 % 6] + (i % 11 == 0));
    return bytes;
}

// The input under kTable, written out pair by pair: 'a' and 'b' swap, 'x'
// stays but counts, 0x00 and 0xff swap; any other byte stays uncounted.
Bytes swapped(const Bytes& in, SwapCount* count)
{
    Bytes out = in;
    *count = 0;
    for (uint8_t& b : out) {
        switch (b) {
        case 'a': b = 'b'; break;
        case 'b': b = 'a'; break;
        case 'x': break;
        case 0x00: b = 0xff; break;
        case 0xff: b = 0x00; break;
        default: continue;
        }
        ++*count;
    }
    return out;
}

void prepare(const Bytes& input, bool several = false)
{
    fault::reset();
    fault::add_file("t.cxm", kTable);
    fault::add_file("in.dat", input);
    fault::several_workers(several);
}

// The calls of a clean run over `input`, recorded.
std::vector<fault::Record> clean_calls(const Bytes& input, bool several = false)
{
    prepare(input, several);
    EXPECT_EQ(run(), 0);
    return fault::calls();
}

// The index of the input's flush in a run's calls.
size_t sync_index(const std::vector<fault::Record>& calls)
{
    for (size_t n = 0; n < calls.size(); ++n)
        if (calls[n].call == Call::Sync)
            return n;
    return calls.size();
}

TEST(PassFaults, CleanRunFlushesBeforeDone)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    const std::vector<fault::Record> calls = clean_calls(in);
    EXPECT_EQ(fault::output(), kBanner + std::string("Done, ") + std::to_string(count) +
                                   " character(s) has been swapped.\n");
    EXPECT_EQ(fault::error_output(), "");
    EXPECT_EQ(fault::file("in.dat"), out);
    // Nothing but the banner is printed before the flush; after it, the
    // file's size is checked once more and the file closed.
    size_t sync = sync_index(calls);
    ASSERT_EQ(sync + 3, calls.size());
    EXPECT_EQ(calls[sync].handle, kInputHandle);
    EXPECT_EQ(calls[sync].printed, sizeof kBanner - 1);
    EXPECT_EQ(calls[sync + 1].call, Call::Size);
    EXPECT_EQ(calls[sync + 2].call, Call::Close);
    EXPECT_EQ(calls[sync + 2].handle, kInputHandle);
}

// A fault on a call of the clean run, and how the run ends for it: status,
// message after the banner (null: "Done"), and what the file then holds.
enum class Holds { Swapped, PrefixBeforeThisCall, Original };
struct Outcome {
    int status;
    const char* message;
    Holds holds;
};

const char kWriteFailed[] = "Failed to overwrite the input file.\n";
const char kReadFailed[] = "Failed to read the input file.\n";

// `n` is the call's index in `clean`, so that a call's place in the run
// (the size taken at the start, the checks after the flush) can be told.
Outcome on_failure(const std::vector<fault::Record>& clean, size_t n)
{
    const fault::Record& call = clean[n];
    const bool after_sync = n > sync_index(clean);
    switch (call.call) {
    case Call::OpenRead: return {6, "Unable to open the table file: t.cxm\n", Holds::Original};
    case Call::Size:
        if (call.handle == kTableHandle)
            return {7, "Unable to query the table file size.\n", Holds::Original};
        if (clean[n - 1].call == Call::OpenRewrite)
            return {11, kReadFailed, Holds::Original};  // the size taken at the start
        return {5, kWriteFailed, after_sync ? Holds::Swapped : Holds::PrefixBeforeThisCall};
    case Call::Read: return {10, "Unable to read the table file.\n", Holds::Original};
    case Call::Close:
        if (call.handle == kTableHandle)
            return {0, nullptr, Holds::Swapped};  // the table is loaded by then
        return {5, kWriteFailed, Holds::Swapped};
    case Call::OpenRewrite: return {3, "Can't open the input file for writing.\n", Holds::Original};
    case Call::ReadAt: return {11, kReadFailed, Holds::PrefixBeforeThisCall};
    case Call::WriteAt: return {5, kWriteFailed, Holds::PrefixBeforeThisCall};
    case Call::Sync: return {5, kWriteFailed, Holds::Swapped};  // written, but not known stable
    case Call::Touch: return {5, kWriteFailed, Holds::Swapped};

    }
    return {-1, nullptr, Holds::Original};
}

struct FaultRow {
    const char* name;
    fault::Fault kind;
    std::vector<Call> calls;  // the calls it is put on, each in turn
    Outcome (*outcome)(const std::vector<fault::Record>&, size_t);
};

// Whether two calls were made alike: the same kind, handle and position.
bool made_like(const fault::Record& a, const fault::Record& b)
{
    return a.call == b.call && a.handle == b.handle && a.position == b.position;
}

// How many calls up to and including `clean[n]` were made like it.
int occurrence(const std::vector<fault::Record>& clean, size_t n)
{
    int seen = 0;
    for (size_t m = 0; m <= n; ++m)
        seen += made_like(clean[m], clean[n]);
    return seen;
}

// Walks every fault kind over every call of a clean run of `in` with the
// table `table`, the pass running one worker or several.  With several, the
// calls come in another order from run to run, so each fault is put on the
// call made like the clean run's one.
void walk_faults(const Bytes& table, const Bytes& in, bool several)
{
    const std::vector<Call> all = {Call::OpenRead, Call::OpenRewrite, Call::Read,
                                   Call::ReadAt,   Call::WriteAt,     Call::Size,
                                   Call::Sync,     Call::Close,       Call::Touch};
    const FaultRow rows[] = {
        {"failing call", fault::Fault::Fail, all, on_failure},
        {"write that stores nothing", fault::Fault::NothingStored, {Call::WriteAt},
         [](const std::vector<fault::Record>&, size_t) {
             return Outcome{5, kWriteFailed, Holds::PrefixBeforeThisCall};
         }},
        {"short write", fault::Fault::ShortWrite, {Call::WriteAt},
         [](const std::vector<fault::Record>&, size_t) { return Outcome{0, nullptr, Holds::Swapped}; }},
        {"short read", fault::Fault::ShortRead, {Call::Read, Call::ReadAt},
         [](const std::vector<fault::Record>&, size_t) { return Outcome{0, nullptr, Holds::Swapped}; }},
    };
    fault::reset();
    fault::add_file("t.cxm", table);
    fault::add_file("in.dat", in);
    fault::several_workers(several);
    ASSERT_EQ(run(), 0);
    const std::vector<fault::Record> clean = fault::calls();
    const Bytes out = fault::file("in.dat");
    const std::string done = fault::output().substr(sizeof kBanner - 1);
    for (const FaultRow& row : rows) {
        for (size_t n = 0; n < clean.size(); ++n) {
            const fault::Record& call = clean[n];
            if (std::find(row.calls.begin(), row.calls.end(), call.call) == row.calls.end())
                continue;
            SCOPED_TRACE(std::string(row.name) + " on call " + std::to_string(n + 1) + ", " +
                         fault::call_name(call.call));
            const Outcome want = row.outcome(clean, n);
            // The chunk a check belongs to is the one whose write-back follows.
            uint64_t chunk_start = call.position;
            for (size_t m = n; call.call == Call::Size && m < clean.size(); ++m)
                if (clean[m].call == Call::WriteAt) {
                    chunk_start = clean[m].position;
                    break;
                }
            fault::reset();
            fault::add_file("t.cxm", table);
            fault::add_file("in.dat", in);
            fault::several_workers(several);
            const int nth = occurrence(clean, n);
            fault::fault_like(call, nth, row.kind);
            EXPECT_EQ(run(), want.status);
            EXPECT_EQ(fault::output(), kBanner + std::string(want.message ? want.message : done.c_str()));
            // A failure of the system's carries its reason on standard error.
            if (want.status == 3 || want.status == 5 || want.status == 6 ||
                want.status == 7 || want.status == 10 || want.status == 11) {
                const std::string path = call.handle == kTableHandle || call.call == Call::OpenRead
                                             ? "t.cxm"
                                             : "in.dat";
                EXPECT_EQ(fault::error_output().rfind("quorvex: " + path + ": ", 0), 0u)
                    << fault::error_output();
            } else {
                EXPECT_EQ(fault::error_output(), "");
            }
            const Bytes& now = fault::file("in.dat");
            ASSERT_EQ(now.size(), in.size());
            if (want.holds == Holds::Swapped) {
                EXPECT_EQ(now, out);
            } else if (want.holds == Holds::Original) {
                EXPECT_EQ(now, in);
            } else {
                // Every chunk before this call's is rewritten, nothing after.
                for (size_t i = 0; i < now.size(); ++i)
                    ASSERT_EQ(now[i], i < chunk_start ? out[i] : in[i]) << "byte " << i;
            }
            // Every handle the run opened is closed, whatever it came to.
            EXPECT_EQ(fault::open_handles(), 0u);
            if (want.status != 0 && row.kind == fault::Fault::Fail) {
                // Nothing is called after a fatal fault but the closes of
                // the table and the input; with several workers, the others
                // may still read, and check and write back chunks before the
                // failing one.
                const std::vector<fault::Record>& made = fault::calls();
                const bool on_table = want.status >= 7 && want.status <= 10;
                size_t f = 0;
                for (int seen = 0; f < made.size(); ++f)
                    if ((seen += made_like(made[f], call)) == nth)
                        break;
                ASSERT_LT(f, made.size());
                int closes = 0;
                for (size_t m = f + 1; m < made.size(); ++m) {
                    const fault::Record& later = made[m];
                    const bool close = later.call == Call::Close &&
                                       (later.handle == kInputHandle ||
                                        (on_table && later.handle == kTableHandle));
                    closes += close ? 1 : 0;
                    const bool beside = later.call == Call::ReadAt || later.call == Call::Size ||
                                        (later.call == Call::WriteAt && later.position < chunk_start);
                    EXPECT_TRUE(close || (several && beside))
                        << "call " << fault::call_name(later.call) << " at " << later.position
                        << " after the fault";
                }
                if (!several) {
                    EXPECT_EQ(made.size(), f + 1 + static_cast<size_t>(closes));
                }
                EXPECT_LE(closes, 1);
            }
        }
    }
}

TEST(PassFaults, EveryFaultOnEveryCallInTurn)
{
    walk_faults(kTable, make_input(), false);
}

TEST(PassFaults, EveryFaultOnEveryCallWithSeveralWorkers)
{
    walk_faults(kTable, make_input(), true);
    // More spans than workers: each worker takes more than one turn.
    Bytes longer = make_input();
    longer.resize(2 * kMaxWorkers * kSpan + 5, 'a');
    walk_faults(kTable, longer, true);
}

// The threads that wrote back chunks `from` to `to` (not included).
std::set<std::thread::id> writers_of(const std::vector<fault::Record>& calls, uint64_t from,
                                     uint64_t to)
{
    std::set<std::thread::id> writers;
    for (const fault::Record& r : calls)
        if (r.call == Call::WriteAt && r.handle == kInputHandle &&
            r.position >= from * kTransferSize && r.position < to * kTransferSize)
            writers.insert(r.thread);
    return writers;
}

TEST(PassFaults, WorkersThatSleepAtHandOversGoOnInTurns)
{
    // A slow writer puts every worker waiting for its turn to sleep: each
    // is woken at its hand-over, the workers go on sharing the file to its
    // end, and the file, the count and the first chunk that fails stay what
    // they would be.
    const uint64_t chunks = 300;
    Bytes in = make_input();
    in.resize(chunks * kTransferSize + 77, 'a');
    SwapCount count = 0;
    Bytes out = swapped(in, &count);
    prepare(in, true);
    fault::write_back_delay(200);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(fault::file("in.dat") == out);
    EXPECT_NE(fault::output().find("Done, " + std::to_string(count) + " "), std::string::npos);
    std::vector<fault::Record> calls = fault::calls();
    EXPECT_GT(writers_of(calls, 0, 64).size(), 1u);
    EXPECT_GT(writers_of(calls, 200, chunks + 1).size(), 1u);

    // A write-back that fails late in the run: rewritten up to it.
    uint64_t failing = 0;
    for (const fault::Record& r : calls)
        if (r.call == Call::WriteAt && r.handle == kInputHandle && r.position >= 250 * kTransferSize &&
            failing == 0)
            failing = r.position;
    ASSERT_NE(failing, 0u);
    prepare(in, true);
    fault::write_back_delay(200);
    fault::fault_like({Call::WriteAt, kInputHandle, failing}, 1, fault::Fault::Fail);
    EXPECT_EQ(run(), 5);
    Bytes expect = in;
    const long rewritten = static_cast<long>(failing);
    std::copy(out.begin(), out.begin() + rewritten, expect.begin());
    EXPECT_TRUE(fault::file("in.dat") == expect);
}

TEST(PassFaults, EveryFaultOnEveryCallOfARunThatSkipsChunks)
{
    // Only the second span and the last one hold a byte that changes, so
    // the walk reaches the skipped spans' calls and the touch at the end.
    Bytes in(3 * kSpan + 1234, 'x');
    in[kSpan + 5] = 'a';
    in[in.size() - 1] = 'b';
    walk_faults(kTable, in, false);
    walk_faults(kTable, in, true);
}

// The n-th call (counted from 1) of the clean run that is `call` on the
// input, counting `which`-th from the start (1) or, when negative, from the
// end (-1 the last).
int nth_call(const std::vector<fault::Record>& calls, Call call, int which)
{
    std::vector<int> found;
    for (size_t n = 0; n < calls.size(); ++n)
        if (calls[n].call == call && calls[n].handle == kInputHandle)
            found.push_back(static_cast<int>(n + 1));
    if (found.empty())
        return 0;
    return which > 0 ? found[static_cast<size_t>(which - 1)]
                     : found[found.size() - static_cast<size_t>(-which)];
}

struct ResizeCase {
    const char* name;
    Call before;  // the other process acts just before this call
    int which;    // ... the which-th of its kind (negative: from the end)
    uint64_t size;
    int status;
    uint64_t rewritten;  // bytes from the start that then hold the result
};

// The cases run with one worker and with several.  With several, a read of
// a later chunk may come before or after another worker's check, so only
// the cuts at a check or a write-back, which come in file order, tell one
// outcome.
class Resizes : public ::testing::TestWithParam<bool> {};

TEST_P(Resizes, AnotherProcessResizesTheFileDuringTheRun)
{
    const bool several = GetParam();
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    const std::vector<fault::Record> clean = clean_calls(in, several);
    const uint64_t size = in.size();
    // What one worker moves a call, alone or in turns: a span.
    const uint64_t unit = uint64_t{kSpan};
    const ResizeCase cases[] = {
        // Cut inside the second chunk before its size check: never regrown.
        {"cut before a check", Call::Size, 3, unit + 100, 5, unit},
        // Cut after the last check, before the last write-back: the write
        // cannot extend the file, so the hole is never made.
        {"cut before the last write", Call::WriteAt, -1, 100, 5, 100},
        // Cut to nothing before the final read: the read ends early.
        {"cut before a read", Call::ReadAt, -1, 0, 11, 0},
        // Cut or extended after the flush: never "Done".
        {"cut after the flush", Call::Size, -1, size - 1, 5, size - 1},
        {"extended after the flush", Call::Size, -1, size + 10, 5, size},
        // Another process appends: the run ends after the bytes that were
        // there at the start, with a failure.
        {"appended to before a read", Call::ReadAt, 2, size + unit, 5, unit},
    };
    for (const ResizeCase& c : cases) {
        if (several && c.before == Call::ReadAt)
            continue;
        SCOPED_TRACE(c.name);
        prepare(in, several);
        const int n = nth_call(clean, c.before, c.which);
        ASSERT_GT(n, 0);
        fault::resize_like(clean[static_cast<size_t>(n - 1)],
                           occurrence(clean, static_cast<size_t>(n - 1)), "in.dat", c.size);
        EXPECT_EQ(run(), c.status);
        EXPECT_EQ(fault::output(), kBanner + std::string(c.status == 5 ? kWriteFailed : kReadFailed));
        EXPECT_NE(fault::error_output(), "");
        const Bytes& now = fault::file("in.dat");
        ASSERT_EQ(now.size(), c.size);
        for (size_t i = 0; i < std::min<size_t>(now.size(), in.size()); ++i)
            ASSERT_EQ(now[i], i < c.rewritten ? out[i] : in[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, Resizes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "several" : "one";
                         });

TEST(PassFaults, CutBeforeAWriteInTheMiddleEndsTheRun)
{
    const Bytes in = make_input();
    // Cut after the check before the second write-back, which ends short
    // of the file's end: as a real write, it extends the cut file to its own
    // end, and the next read finds the file ended: never "Done".
    const std::vector<fault::Record> clean = clean_calls(in);
    prepare(in);
    const size_t second_write = static_cast<size_t>(nth_call(clean, Call::WriteAt, 2) - 1);
    fault::resize_like(clean[second_write], occurrence(clean, second_write), "in.dat", 100);
    EXPECT_EQ(run(), 11);
    EXPECT_EQ(fault::output(), kBanner + std::string(kReadFailed));
    EXPECT_EQ(fault::file("in.dat").size(), 2 * kSpan);
}

TEST(PassFaults, FileThatTellsNoSizeIsNeverWritten)
{
    // As /proc/self/comm, which reads as data but reports size 0, and as a
    // sysfs attribute, which reports 4096 bytes and delivers 4.
    struct {
        Bytes in;
        uint64_t reported;
    } const cases[] = {{make_input(), 0}, {{'a', 'b', 'a', '\n'}, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        prepare(c.in);
        fault::report_size("in.dat", c.reported);
        EXPECT_EQ(run(), 11);
        EXPECT_EQ(fault::output(), kBanner + std::string(kReadFailed));
        EXPECT_EQ(fault::bytes_stored(), 0u);
        EXPECT_EQ(fault::file("in.dat"), c.in);
    }
}

struct SkipCase {
    const char* name;
    Bytes table;
    uint64_t stored;  // bytes written back
    const char* done;
    uint8_t becomes;  // what the one 'a' becomes
};

TEST(PassFaults, ChunksThatNothingChangesAreNotWritten)
{
    // 'a' only in the second span; 'x' everywhere.
    Bytes in(3 * kSpan + 10, 'x');
    in[kSpan + 7] = 'a';
    const std::string all = std::to_string(in.size() - 1);
    const SkipCase cases[] = {
        {"a table that holds no byte of the file", {'q', 'r'}, 0, "Done, 0 character(s) has been swapped.\n", 'a'},
        {"pairs of equal bytes only", {'x', 'x', 'a', 'a'}, 0, nullptr, 'a'},
        {"one span changes", {'x', 'x', 'a', 'b'}, kSpan, nullptr, 'b'},
        // After the exchange the span holds only a kept value: it changed.
        {"a byte becomes a kept one", {'x', 'x', 'a', 'x'}, kSpan, nullptr, 'x'},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::add_file("t.cxm", c.table);
        fault::add_file("in.dat", in);
        EXPECT_EQ(run(), 0);
        // A null text: every byte of the file is held by a pair.
        const std::string done = c.done != nullptr ? c.done
                                                   : "Done, " + std::to_string(in.size()) +
                                                         " character(s) has been swapped.\n";
        EXPECT_EQ(fault::output(), kBanner + done);
        EXPECT_EQ(fault::bytes_stored(), c.stored);
        // The modification time moves as the write-backs would have moved it.
        EXPECT_EQ(fault::touches(), 1u);
        Bytes want = in;
        want[kSpan + 7] = c.becomes;
        EXPECT_EQ(fault::file("in.dat"), want);
    }
    // A run that writes every chunk back does not touch the file besides.
    prepare(make_input());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fault::touches(), 0u);
}

TEST(PassFaults, InterruptedRunSaysHowFarItGot)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    const std::vector<fault::Record> clean = clean_calls(in);
    // The user asks to stop while the second span is in hand: it is
    // finished, and the run ends before the third.
    prepare(in);
    fault::interrupt_after(nth_call(clean, Call::ReadAt, 2));
    EXPECT_EQ(run(), 12);
    EXPECT_EQ(fault::output(), kBanner + std::string("Interrupted, ") +
                                   std::to_string(2 * kSpan) +
                                   " byte(s) from the start have been rewritten, the rest is as it was.\n");
    const Bytes& now = fault::file("in.dat");
    for (size_t i = 0; i < now.size(); ++i)
        ASSERT_EQ(now[i], i < 2 * kSpan ? out[i] : in[i]) << "byte " << i;
}

TEST(PassFaults, InterruptedBeforeThePassWritesNothing)
{
    const Bytes in = make_input();
    const std::vector<fault::Record> clean = clean_calls(in);
    // The stop is asked for once the input is open and its size taken:
    // the run ends before the first chunk is read or written.
    prepare(in);
    fault::interrupt_after(nth_call(clean, Call::Size, 1));
    EXPECT_EQ(run(), 12);
    EXPECT_EQ(fault::output(), kBanner + std::string("Interrupted, 0 byte(s) from the start have been "
                                                     "rewritten, the rest is as it was.\n"));
    EXPECT_EQ(fault::file("in.dat"), in);
}

// Where the run's first record cannot be kept, the run goes on without and
// says so once, alone or with several workers, on a disk or in memory
// (where each worker tags its span as it reads it, and may have tagged
// spans before it learns there is no record to keep).
TEST(PassFaults, NoPlaceForTheRecordIsSaidOnceAndTheRunGoesOn)
{
    Bytes in = make_input();
    in.resize(8 * kSpan + 3, 'a');
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    const std::string note = "quorvex: in.dat: " + std::string(word_text(kWordNoRecordPlace)) + "\n";
    for (bool memory : {false, true}) {
        for (bool several : {false, true}) {
            SCOPED_TRACE(std::string(memory ? "in memory" : "on a disk") +
                         (several ? ", several workers" : ", one worker"));
            prepare(in, several);
            fault::forget_records();
            fault::record_place(true);
            fault::in_memory(memory);
            fault::record_write_fails(1);
            EXPECT_EQ(run(), 0);
            EXPECT_EQ(fault::file("in.dat"), out);
            EXPECT_EQ(fault::error_output(), note);
            EXPECT_FALSE(fault::has_record("in.dat"));
        }
    }
    fault::in_memory(false);
    fault::record_place(false);
    fault::record_write_fails(0);
}

// A table that does not undo itself keeps two bytes of tags a sector, so
// its regions hold fewer sectors: on a disk (regions tagged ahead) and in
// memory, with one worker and several, every record fits the room the
// layer has, and the run ends "Done" over the table applied, saying
// nothing more.
TEST(PassFaults, RecordsOfATableThatDoesNotUndoItselfFitTheirRoom)
{
    const Bytes table = {'a', 'b', 'b', 'c'};  // a and b swap; c becomes b
    Bytes in(48 * kSpan + 77);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>("abcz"[i * 13 % 4]);
    Bytes out = in;
    for (uint8_t& b : out)
        b = b == 'a' ? 'b' : b == 'b' ? 'a' : b == 'c' ? 'b' : b;
    for (bool memory : {false, true}) {
        for (bool several : {false, true}) {
            SCOPED_TRACE(std::string(memory ? "in memory" : "on a disk") +
                         (several ? ", several workers" : ", one worker"));
            fault::reset();
            fault::add_file("t.cxm", table);
            fault::add_file("in.dat", in);
            fault::several_workers(several);
            fault::forget_records();
            fault::record_place(true);
            fault::in_memory(memory);
            EXPECT_EQ(run(), 0);
            EXPECT_EQ(fault::file("in.dat"), out);
            EXPECT_EQ(fault::error_output(), "");
            EXPECT_FALSE(fault::has_record("in.dat"));
        }
    }
    fault::in_memory(false);
    fault::record_place(false);
}

TEST(PassFaults, ProgressOnATerminalOnly)
{
    const Bytes in = make_input();
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        prepare(in);
        fault::stderr_is_terminal(terminal);
        fault::clock_per_call(400);  // a slow disk: each call takes 0.4 s
        EXPECT_EQ(run(), 0);
        // Standard output is what it always is.
        EXPECT_EQ(fault::output().rfind("Done, ", sizeof kBanner), sizeof kBanner - 1);
        const std::string& err = fault::error_output();
        if (!terminal) {
            EXPECT_EQ(err, "");
            continue;
        }
        // Lines drawn over each other, then blanked before "Done".
        char line[64];
        snprintf(line, sizeof line, "\r66%%  %.1f KiB of %.1f KiB  ", 2.0 * kSpan / 1024,
                 static_cast<double>(in.size()) / 1024);
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_NE(err.find(" KiB/s  0:01 left"), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos);
        ASSERT_GE(err.size(), 2u);
        EXPECT_EQ(err.back(), '\r');
        EXPECT_EQ(err[err.size() - 2], ' ');
    }
}

}  // namespace

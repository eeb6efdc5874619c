// SPDX-License-Identifier: MIT
// Fuzz target: a whole run over the fault-injecting platform layer.
//
// The fuzzer's bytes choose the table, the input (a pattern repeated to a
// length of up to a few chunks), whether either is a device, whether the
// default table beside the executable is used, a table path (given, or the
// executable's own) of any length up to past the path's buffer with a "."
// anywhere or none, and a handful of faults on calls of its choosing: a
// failing call, a short or empty write, a short read.  Whatever it picks, the
// run must end with the status and the exact text that the first fatal fault
// (or the files themselves) call for, and the input must hold the swapped
// bytes up to exactly where the writes stopped and the original bytes after
// that, at its old size.  A file of several chunks is run a second time on
// several workers, with the same faults on the same calls, and must end the
// same way.
//
// Layout: [flags] [fault count] [call kind, ordinal, fault kind]...
//         ([path length, 3 bytes LE] [dot position, 2 bytes LE], with flag 8)
//         [table length, 2 bytes LE] [table bytes]
//         [input length, 3 bytes LE] [input pattern]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fault_platform.h"
#include "platform/platform.h"
#include "swap_pass.h"

namespace {

using fault::Bytes;
using fault::Call;
using fault::Fault;

const char kBanner[] = "Quorvex v" QUORVEX_VERSION "\nCopyright (c) 2026 the Quorvex developers\n\n";
const char kSelf[] = "/opt/quorvex/bin/quorvex";
const int kFirstHandle = 3;  // the table is always the first file opened

// Stops the run at a broken promise, naming the line that found it.
void check_at(bool ok, int line)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_pass.cpp:%d: check failed\n", line);
        abort();
    }
}
#define check(ok) check_at((ok), __LINE__)

struct Reader {
    const uint8_t* data;
    size_t size;

    unsigned byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
};

// The status and message a fault ends the run with, or 0 for one that the
// run goes on after.
int fatal_status(Call call, Fault kind, bool on_table, const char** message)
{
    if (kind == Fault::NothingStored && call == Call::WriteAt) {
        *message = "Failed to overwrite the input file.\n";
        return 5;
    }
    if (kind != Fault::Fail)
        return 0;
    switch (call) {
    case Call::OpenRead: *message = nullptr; return 6;  // names the path
    case Call::Size:
        if (!on_table)
            break;  // the pass's size check, below
        *message = "Unable to query the table file size.\n";
        return 7;
    case Call::Read: *message = "Unable to read the table file.\n"; return 10;
    case Call::ReadAt: *message = "Failed to read the input file.\n"; return 11;
    case Call::Close:
        if (on_table)
            return 0;  // the table is loaded by then
        break;
    case Call::OpenRewrite: *message = "Can't open the input file for writing.\n"; return 3;
    case Call::WriteAt:
    case Call::Sync:
    case Call::Touch: break;

    }
    *message = "Failed to overwrite the input file.\n";
    return 5;
}


// With QUORVEX_FUZZ_TRACE set, tells which call each scheduled fault landed
// on and how the run ended, so the seeds can be checked against their names.
void trace(const std::map<std::pair<Call, int>, Fault>& faults, const std::vector<fault::Record>& calls,
           int status)
{
    if (std::getenv("QUORVEX_FUZZ_TRACE") == nullptr)
        return;
    static const char* const kKinds[] = {"None", "Fail", "ShortWrite", "NothingStored", "ShortRead"};
    std::map<Call, int> made;
    for (const fault::Record& r : calls)
        ++made[r.call];
    for (const auto& f : faults)
        std::printf("fault %s on %s %d: %s\n", kKinds[static_cast<int>(f.second)],
                    fault::call_name(f.first.first), f.first.second,
                    made[f.first.first] >= f.first.second ? "reached" : "not reached");
    std::printf("status %d\n", status);
}

// The calls (numbered from 1) that the faults scheduled by kind and
// ordinal landed on in this run.
std::map<int, Fault> landed_faults(const std::map<std::pair<Call, int>, Fault>& faults,
                                   const std::vector<fault::Record>& calls)
{
    std::map<int, Fault> landed;
    std::map<Call, int> seen;
    for (size_t n = 0; n < calls.size(); ++n) {
        auto found = faults.find({calls[n].call, ++seen[calls[n].call]});
        if (found != faults.end())
            landed[static_cast<int>(n + 1)] = found->second;
    }
    return landed;
}

// How many calls made like calls[n] (its kind, handle and position) there
// are up to it, itself included.
int occurrence(const std::vector<fault::Record>& calls, size_t n)
{
    int seen = 0;
    for (size_t m = 0; m <= n; ++m)
        seen += calls[m].call == calls[n].call && calls[m].handle == calls[n].handle &&
                calls[m].position == calls[n].position;
    return seen;
}

// Whether a run that ends with `status` got as far as loading the table:
// the pass's own outcomes (3, 4, 5 and 11) come after it.
bool after_table_loaded(int status)
{
    return status < 6 || status == 11;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in = {data, size};
    const unsigned flags = in.byte();
    const bool table_regular = (flags & 1) == 0;
    const bool input_regular = (flags & 2) == 0;
    const bool default_table = (flags & 4) != 0;
    const bool long_path = (flags & 8) != 0;

    std::map<std::pair<Call, int>, Fault> faults;
    for (unsigned n = in.byte() % 8; n > 0; --n) {
        const Call call = static_cast<Call>(in.byte() % fault::kCallKinds);
        const int ordinal = static_cast<int>(in.byte() % 16) + 1;
        faults[{call, ordinal}] = static_cast<Fault>(in.byte() % 5);
    }

    // The table path as given (or the executable's path), the path that is
    // then opened, and whether both fit the path's buffer.
    std::string source = default_table ? kSelf : "t.cxm";
    if (long_path) {
        size_t length = in.byte();
        length |= in.byte() << 8;
        length = (length | in.byte() << 16) % (kPathBufferSize + 8);
        size_t dot = in.byte();
        dot = (dot | in.byte() << 8) % (length + 1);
        source.assign(length, 'p');
        if (dot < length)
            source[dot] = '.';
    }
    std::string table_path = source;
    if (default_table) {
        // The extension is replaced, or ".cxm" appended: on DOS and Windows
        // from the last dot of the path; on POSIX from the file name's last
        // dot that has something besides dots before it in the file name.
        const size_t dot = source.rfind('.');
        const size_t name = source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1;
        const bool in_name = dot != std::string::npos &&
                             (kDosLikePlatform ||
                              (dot >= name && source.find_first_not_of('.', name) < dot));
        table_path = source.substr(0, in_name ? dot : std::string::npos) + ".cxm";
    }
    const bool fits = source.size() < kPathBufferSize && table_path.size() < kPathBufferSize;

    size_t table_size = in.byte();
    table_size = (table_size | in.byte() << 8) % 600;
    if (table_size > in.size)
        table_size = in.size;
    const Bytes table(in.data, in.data + table_size);
    in.data += table_size;
    in.size -= table_size;

    size_t input_size = in.byte();
    input_size |= in.byte() << 8;
    input_size = (input_size | in.byte() << 16) % (3 * kSpan + 200);
    Bytes original(input_size);
    for (size_t i = 0; i < input_size; ++i)
        original[i] = in.size == 0 ? static_cast<uint8_t>(i * 131) : in.data[i % in.size];

    // The swapped file and the count, by the rule: the first pair holding a
    // byte decides.
    const size_t used = (table_size < 512 ? table_size : 512) / 2 * 2;
    uint8_t to[256];
    bool hit[256];
    for (unsigned b = 0; b < 256; ++b) {
        to[b] = static_cast<uint8_t>(b);
        hit[b] = false;
        for (size_t k = 0; k < used && !hit[b]; k += 2) {
            if (b == table[k] || b == table[k + 1]) {
                to[b] = b == table[k] ? table[k + 1] : table[k];
                hit[b] = true;
            }
        }
    }
    Bytes swapped = original;
    SwapCount count = 0;
    for (uint8_t& b : swapped) {
        count += hit[b];
        b = to[b];
    }

    const auto prepare = [&](bool several) {
        fault::reset();
        fault::set_self_path(source.c_str());
        if (fits)
            fault::add_file(table_path, table, table_regular);
        fault::add_file("in.dat", original, input_regular);
        fault::several_workers(several);
    };
    prepare(false);
    for (const auto& f : faults)
        fault::fault_on(f.first.first, f.first.second, f.second);
    const char* argv[] = {"quorvex", "in.dat", source.c_str()};
    const int status = quorvex_main(default_table ? 2 : 3, argv);
    const std::vector<fault::Record> calls = fault::calls();
    const std::map<int, Fault> landed = landed_faults(faults, calls);
    trace(faults, calls, status);

    // The outcome: the first fatal fault that was reached, else what the
    // files themselves lead to.
    int expected = -1;
    const char* message = nullptr;
    bool table_loaded = true;
    // The input is closed whatever the run came to: a close that fails
    // ends with a failure only a run that would have ended in "Done".
    bool input_close_failed = false;
    for (size_t n = 1; n <= calls.size() && expected < 0; ++n) {
        auto found = landed.find(static_cast<int>(n));
        if (found == landed.end())
            continue;
        const bool on_table = calls[n - 1].handle == kFirstHandle;
        if (calls[n - 1].call == Call::Close && !on_table) {
            input_close_failed = input_close_failed || found->second == Fault::Fail;
            continue;
        }
        int s = fatal_status(calls[n - 1].call, found->second, on_table, &message);
        // The input's size is taken once after the open; a failure there
        // is a failure to read it.
        if (s == 5 && calls[n - 1].call == Call::Size && n >= 2 &&
            calls[n - 2].call == Call::OpenRewrite) {
            s = 11;
            message = "Failed to read the input file.\n";
        }
        if (s != 0) {
            // Nothing is called after a fatal fault but the closes of the
            // table (when the fault was the table's) and the input.
            const bool table_failed = s >= 7 && s <= 10;
            check(n + 2 >= calls.size());
            for (size_t m = n; m < calls.size(); ++m)
                check(calls[m].call == Call::Close &&
                      (calls[m].handle != kFirstHandle || table_failed));
            expected = s;
            table_loaded = after_table_loaded(s);
        }
    }
    if (expected < 0) {
        message = nullptr;
        if (!fits) {
            // Never cut short and opened.
            check(calls.empty());
            expected = 6;
        } else if (table_regular && table_size % 2 != 0) {
            expected = 8;
            message = "Table file size is odd, it must contain byte pairs.\n";
        } else if (table_size == 0) {
            expected = 9;
            message = "The table file is empty, dude.\n";
        } else if (!table_regular && table_size <= 512 && table_size % 2 != 0) {
            // A device's bytes obey the rules its size cannot tell.
            expected = 8;
            message = "Table file size is odd, it must contain byte pairs.\n";
        } else if (!input_regular) {
            expected = 3;
            message = "Can't open the input file for writing.\n";
        } else if (input_size == 0) {
            expected = 4;
            message = "The input file is empty.\n";
        } else if (input_close_failed) {
            expected = 5;
            message = "Failed to overwrite the input file.\n";
        } else {
            expected = 0;
        }
        table_loaded = after_table_loaded(expected);
    }
    check(status == expected);
    check(fault::open_handles() == 0);

    std::string text = kBanner;
    if (table_loaded && table_size > 512)
        text += "Table file size exceeds buffersize, all data after the first 512 bytes were ignored.\n";
    if (expected == 0)
        text += "Done, " + std::to_string(count) + " character(s) has been swapped.\n";
    else if (expected == 6)
        text += "Unable to open the table file: " + (fits ? table_path : source) + "\n";
    else
        text += message;
    check(fault::output() == text);
    // A run that says "Done" has flushed the input, then only checked its
    // size and closed it, and printed nothing of that line before.
    if (expected == 0) {
        const std::string done = "Done, " + std::to_string(count) + " character(s) has been swapped.\n";
        size_t sync = calls.size();
        for (size_t n = 0; n < calls.size(); ++n)
            if (calls[n].call == Call::Sync)
                sync = n;
        check(sync + 3 == calls.size() && calls[sync].handle == kFirstHandle + 1 &&
              calls[sync].printed == text.size() - done.size() &&
              calls[sync + 1].call == Call::Size && calls[sync + 2].call == Call::Close);
    }

    // The file: the rewritten bytes up to one point, the original after it.
    // A chunk that nothing changes is never written.
    const Bytes& now = fault::file("in.dat");
    check(now.size() == original.size());
    check(fault::bytes_stored() <= input_size);
    if (expected == 0)
        check(now == swapped);
    if (expected != 0 && expected != 5 && expected != 11)
        check(fault::bytes_stored() == 0);
    size_t point = 0;
    while (point < input_size && now[point] == swapped[point])
        ++point;
    for (size_t i = point; i < input_size; ++i)
        check(now[i] == original[i]);

    // The same run on several workers, each fault on the call it landed on
    // above (keyed by the call, as the workers make their calls in any
    // order): the chunks are finished in file order all the same, so the
    // run ends as the one-worker run did and leaves the same file.  A lone
    // worker moves spans of several chunks, which several workers move one
    // by one: the runs make the same calls only where a span starts and
    // outside the pass (its first size call one of them: the size checks of
    // the write-backs are counted apart in each), and only faults there are
    // carried over.
    bool comparable = true;
    size_t size_calls = 0;
    for (size_t n = 0; n < calls.size(); ++n) {
        const fault::Record& r = calls[n];
        size_calls += r.call == Call::Size ? 1 : 0;
        if (landed.count(static_cast<int>(n + 1)) == 0)
            continue;
        if (r.call == Call::Size && size_calls != 1)
            comparable = false;
        if ((r.call == Call::ReadAt || r.call == Call::WriteAt) && r.position % kSpan != 0)
            comparable = false;
    }
    if (kMaxWorkers > 1 && input_size > kTransferSize && comparable) {
        const std::string printed = fault::output();
        const std::string errors = fault::error_output();
        const Bytes left = now;
        prepare(true);
        for (const auto& f : landed) {
            const size_t n = static_cast<size_t>(f.first - 1);
            fault::fault_like(calls[n], occurrence(calls, n), f.second);
        }
        check(quorvex_main(default_table ? 2 : 3, argv) == status);
        check(fault::output() == printed);
        check(fault::error_output() == errors);
        check(fault::file("in.dat") == left);
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// A whole run over a file of several chunks: the calls it makes, pinned, and
// each kind of fault on each of those calls in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault_platform.h"
#include "platform/platform.h"

namespace {

using fault::Bytes;
using fault::Call;

const char kBanner[] = "Quorvex v0.2\nCopyright (c) 2026 the Quorvex developers\n\n";
const Bytes kTable = {'a', 'b', 'x', 'x', 0x00, 0xff};

Bytes make_input()
{
    Bytes bytes(3 * kTransferSize + 1234);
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

int run()
{
    const char* argv[] = {"quorvex", "in.dat", "t.cxm"};
    return quorvex_main(3, argv);
}

void prepare(const Bytes& input)
{
    fault::reset();
    fault::add_file("t.cxm", kTable);
    fault::add_file("in.dat", input);
}

// The file is the swapped bytes up to a chunk boundary, the original after.
size_t swapped_prefix(const Bytes& now, const Bytes& in, const Bytes& out)
{
    size_t p = 0;
    while (p < now.size() && now[p] == out[p])
        ++p;
    if (p == now.size())
        return p;
    p -= p % kTransferSize;
    for (size_t i = p; i < now.size(); ++i)
        if (now[i] != in[i])
            return SIZE_MAX;
    return p;
}

const int kTableHandle = 3;  // the first handle opened
const int kInputHandle = 4;

// The calls of a clean run over make_input() with kTable, written out: the
// table is opened, sized, read (a second read finds its end) and closed; the
// input is opened and each chunk read at its position; before each chunk
// goes back to where it was read, the file's size is checked; the read past
// the last chunk finds the end; then the flush, and only after it "Done".
std::vector<fault::Record> expected_calls()
{
    std::vector<fault::Record> calls = {
        {Call::OpenRead, kNoHandle},  {Call::Size, kTableHandle}, {Call::Read, kTableHandle},
        {Call::Read, kTableHandle},   {Call::Close, kTableHandle}, {Call::OpenRewrite, kNoHandle},
        {Call::ReadAt, kInputHandle, 0},
    };
    const uint64_t size = 3 * kTransferSize + 1234;
    for (uint64_t at = 0; at < size; at += kTransferSize) {
        calls.push_back({Call::Size, kInputHandle});
        calls.push_back({Call::WriteAt, kInputHandle, at});
        calls.push_back({Call::ReadAt, kInputHandle, std::min<uint64_t>(at + kTransferSize, size)});
    }
    calls.push_back({Call::Sync, kInputHandle});
    return calls;
}


std::string describe(const std::vector<fault::Record>& calls)
{
    std::string text;
    for (const fault::Record& r : calls)
        text += std::string(fault::call_name(r.call)) + "(" + std::to_string(r.handle) + "," +
                std::to_string(r.position) + ") ";
    return text;
}

TEST(PassFaults, CleanRunMakesTheseCallsAndFlushesBeforeDone)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    prepare(in);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(fault::output(), kBanner + std::string("Done, ") + std::to_string(count) +
                                   " character(s) has been swapped.\n");
    EXPECT_EQ(fault::file("in.dat"), out);
    EXPECT_EQ(describe(fault::calls()), describe(expected_calls()));
    // Nothing but the banner is printed before the flush.
    ASSERT_FALSE(fault::calls().empty());
    EXPECT_EQ(fault::calls().back().call, Call::Sync);
    EXPECT_EQ(fault::calls().back().printed, sizeof kBanner - 1);
}

// A fault on a call of the clean run, and how the run ends for it: status,
// message after the banner (null: "Done"), and what the file then holds.
enum class Holds { Swapped, PrefixBeforeThisWrite, Original };
struct Outcome {
    int status;
    const char* message;
    Holds holds;
};

const char kWriteFailed[] = "Failed to overwrite the input file.\n";

Outcome on_failure(const fault::Record& call)
{
    switch (call.call) {
    case Call::OpenRead: return {6, "Unable to open the table file: t.cxm\n", Holds::Original};
    case Call::Size:
        if (call.handle == kTableHandle)
            return {7, "Unable to query the table file size.\n", Holds::Original};
        return {5, kWriteFailed, Holds::PrefixBeforeThisWrite};
    case Call::Read: return {10, "Unable to read the table file.\n", Holds::Original};
    case Call::Close: return {0, nullptr, Holds::Swapped};  // the table is loaded by then
    case Call::OpenRewrite: return {3, "Can't open the input file for writing.\n", Holds::Original};
    case Call::ReadAt: return {11, "Failed to read the input file.\n", Holds::PrefixBeforeThisWrite};
    case Call::WriteAt: return {5, kWriteFailed, Holds::PrefixBeforeThisWrite};
    case Call::Sync: return {5, kWriteFailed, Holds::Swapped};  // written, but not known stable
    }
    return {-1, nullptr, Holds::Original};
}

struct FaultRow {
    const char* name;
    fault::Fault kind;
    std::vector<Call> calls;  // the calls it is put on, each in turn
    Outcome (*outcome)(const fault::Record&);
};

TEST(PassFaults, EveryFaultOnEveryCallInTurn)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    const std::string done = "Done, " + std::to_string(count) + " character(s) has been swapped.\n";
    const std::vector<Call> all = {Call::OpenRead, Call::OpenRewrite, Call::Read, Call::ReadAt,
                                   Call::WriteAt,  Call::Size,        Call::Sync, Call::Close};
    const FaultRow rows[] = {
        {"failing call", fault::Fault::Fail, all, on_failure},
        {"write that stores nothing", fault::Fault::NothingStored, {Call::WriteAt},
         [](const fault::Record&) { return Outcome{5, kWriteFailed, Holds::PrefixBeforeThisWrite}; }},
        {"short write", fault::Fault::ShortWrite, {Call::WriteAt},
         [](const fault::Record&) { return Outcome{0, nullptr, Holds::Swapped}; }},
        {"short read", fault::Fault::ShortRead, {Call::Read, Call::ReadAt},
         [](const fault::Record&) { return Outcome{0, nullptr, Holds::Swapped}; }},
    };
    const std::vector<fault::Record> clean = expected_calls();
    for (const FaultRow& row : rows) {
        for (size_t n = 1; n <= clean.size(); ++n) {
            const fault::Record& call = clean[n - 1];
            if (std::find(row.calls.begin(), row.calls.end(), call.call) == row.calls.end())
                continue;
            SCOPED_TRACE(std::string(row.name) + " on call " + std::to_string(n) + ", " +
                         fault::call_name(call.call));
            const Outcome want = row.outcome(call);
            prepare(in);
            fault::fault_at(static_cast<int>(n), row.kind);
            EXPECT_EQ(run(), want.status);
            EXPECT_EQ(fault::output(), kBanner + std::string(want.message ? want.message : done.c_str()));
            const Bytes& now = fault::file("in.dat");
            ASSERT_EQ(now.size(), in.size());
            if (want.holds == Holds::Swapped) {
                EXPECT_EQ(now, out);
            } else if (want.holds == Holds::Original) {
                EXPECT_EQ(now, in);
            } else {
                // Every chunk written back before the fault, and nothing else.
                size_t writes_before = 0;
                for (size_t k = 0; k + 1 < n; ++k)
                    writes_before += clean[k].call == Call::WriteAt;
                EXPECT_EQ(swapped_prefix(now, in, out),
                          std::min<size_t>(writes_before * kTransferSize, in.size()));
            }
            if (want.status != 0 && row.kind == fault::Fault::Fail) {
                // Nothing is called after a fatal fault.
                EXPECT_EQ(fault::calls().size(), n);
            }
        }
    }
}

struct TableCase {
    const char* name;
    Bytes table;
    bool regular;
    int status;
    const char* last_line;
};

TEST(TableLoad, SizesAndKinds)
{
    Bytes big(1000, 'q');
    big[0] = 'a';
    big[1] = 'b';
    const TableCase cases[] = {
        {"empty", {}, true, 9, "The table file is empty, dude.\n"},
        {"odd", {'a', 'b', 'c'}, true, 8, "Table file size is odd, it must contain byte pairs.\n"},
        {"oversize", big, true, 0, "Done, 2 character(s) has been swapped.\n"},
        // A pipe or device reports size 0: the bytes that arrive obey the
        // same rules, and a 513th byte tells that the table is longer.
        {"device", {'a', 'b', 'c'}, false, 8, "Table file size is odd, it must contain byte pairs.\n"},
        {"empty device", {}, false, 9, "The table file is empty, dude.\n"},
        {"device of 512 bytes", Bytes(big.begin(), big.begin() + 512), false, 0,
         "Done, 2 character(s) has been swapped.\n"},
        {"device of 513 bytes", Bytes(big.begin(), big.begin() + 513), false, 0,
         "Done, 2 character(s) has been swapped.\n"},
        {"endless device", big, false, 0, "Done, 2 character(s) has been swapped.\n"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::add_file("t.cxm", c.table, c.regular);
        fault::add_file("in.dat", {'a', 'b', 'c'});
        EXPECT_EQ(run(), c.status);
        const std::string& text = fault::output();
        EXPECT_EQ(text.substr(text.size() - std::string(c.last_line).size()), c.last_line);
        bool warned = text.find("Table file size exceeds buffersize") != std::string::npos;
        EXPECT_EQ(warned, c.table.size() > 512);
        if (c.status != 0) {
            EXPECT_EQ(fault::file("in.dat"), Bytes({'a', 'b', 'c'}));
        }
    }
}

TEST(Entry, UnknownSelfPathNeverOpensATable)
{
    fault::reset();
    fault::set_self_path(nullptr);
    fault::add_file(".cxm", {'a', 'b'});
    fault::add_file("in.dat", {'a'});
    const char* argv[] = {"quorvex", "in.dat"};
    EXPECT_EQ(quorvex_main(2, argv), 6);
    EXPECT_EQ(fault::output(), kBanner + std::string("Unable to open the table file: quorvex\n"));
    EXPECT_TRUE(fault::calls().empty());
    EXPECT_EQ(fault::file("in.dat"), Bytes({'a'}));
}

TEST(PassFaults, FileShrunkByAnotherProcessIsNeverRegrown)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    prepare(in);
    ASSERT_EQ(run(), 0);
    // Just before the second chunk goes back, another process cuts the file
    // inside that chunk.
    size_t second_write = 0;
    for (size_t n = 0, writes = 0; n < fault::calls().size(); ++n)
        if (fault::calls()[n].call == Call::WriteAt && ++writes == 2)
            second_write = n + 1;
    ASSERT_GT(second_write, 2u);
    const size_t cut = kTransferSize + 100;
    prepare(in);
    fault::truncate_before(static_cast<int>(second_write) - 1, "in.dat", cut);
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(fault::output(), kBanner + std::string("Failed to overwrite the input file.\n"));
    const Bytes& now = fault::file("in.dat");
    ASSERT_EQ(now.size(), cut);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kTransferSize, out.begin()));
    EXPECT_TRUE(std::equal(now.begin() + kTransferSize, now.end(), in.begin() + kTransferSize));
}

TEST(PassFaults, FileThatTellsNoSizeIsNeverWritten)
{
    // As /proc/self/comm: it reads as data but reports size 0, and a write
    // to it would not move on like a regular file's.
    const Bytes in = make_input();
    prepare(in);
    fault::report_size("in.dat", 0);
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(fault::output(), kBanner + std::string("Failed to overwrite the input file.\n"));
    EXPECT_EQ(fault::bytes_stored(), 0u);
    EXPECT_EQ(fault::file("in.dat"), in);
}

struct FlagCase {
    std::vector<const char*> args;
    int status;
    const char* text;  // after the banner
};

TEST(Entry, FlagsAloneAndFileNames)
{
    const char* usage =
        "QUORVEX Filename Tablefile\n"
        "Tablefile is optional, by default a .cxm named after this executable is used\n";
    const FlagCase cases[] = {
        {{"--help"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"--version"}, 0, ""},
        // Anything else is a file name, as is a flag beside another argument.
        {{"/?"}, 6, "Unable to open the table file: /opt/quorvex/bin/quorvex.cxm\n"},
        {{"--HELP"}, 6, "Unable to open the table file: /opt/quorvex/bin/quorvex.cxm\n"},
        {{"--help", "t.cxm"}, 3, "Can't open the input file for writing.\n"},
        {{"in.dat", "--version"}, 6, "Unable to open the table file: --version\n"},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fault::reset();
        fault::add_file("t.cxm", {'a', 'b'});
        std::vector<const char*> argv = {"qv"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(quorvex_main(static_cast<int>(argv.size()), argv.data()), c.status);
        EXPECT_EQ(fault::output(), kBanner + std::string(c.text));
        if (c.status == 0) {
            EXPECT_TRUE(fault::calls().empty());
        }
    }
}

TEST(Entry, NamesCannotForgeLines)
{
    fault::reset();
    fault::add_file("in.dat", {'a'});
    const char* argv[] = {"qv", "in.dat", "t\n\x1b[1m\x7f\x01\xc3\xa9.cxm"};
    EXPECT_EQ(quorvex_main(3, argv), 6);
    EXPECT_EQ(fault::output(),
              kBanner + std::string("Unable to open the table file: t\\x0a\\x1b[1m\\x7f\\x01\xc3\xa9.cxm\n"));

    fault::reset();
    fault::set_self_path("/bin/q\rv\tx");
    const char* none[] = {"qv"};
    EXPECT_EQ(quorvex_main(1, none), 2);
    EXPECT_EQ(fault::output().substr(sizeof kBanner - 1, 20), "Q\\x0dV\\x09X Filename");
}

}  // namespace

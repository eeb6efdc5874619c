// SPDX-License-Identifier: MIT
// A whole run over a file of several chunks, with each I/O call in turn made
// to fail, and each write in turn made to store short.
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

Bytes swapped(const Bytes& in, SwapCount* count)
{
    Bytes out = in;
    *count = 0;
    for (uint8_t& b : out) {
        for (size_t k = 0; k < kTable.size(); k += 2) {
            if (b == kTable[k] || b == kTable[k + 1]) {
                b = b == kTable[k] ? kTable[k + 1] : kTable[k];
                ++*count;
                break;
            }
        }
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

TEST(PassFaults, EveryCallFailingInTurn)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);

    prepare(in);
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(fault::output(), kBanner + std::string("Done, ") + std::to_string(count) +
                                   " character(s) has been swapped.\n");
    ASSERT_EQ(fault::file("in.dat"), out);
    const std::vector<fault::Record> clean = fault::calls();

    for (size_t n = 1; n <= clean.size(); ++n) {
        prepare(in);
        fault::fail_call(static_cast<int>(n));
        int status = run();
        const fault::Record failed = fault::calls().at(n - 1);
        bool on_table = failed.handle == 3;  // the first handle opened
        int expected = 0;
        const char* message = nullptr;
        switch (failed.call) {
        case Call::OpenRead: expected = 6; message = "Unable to open the table file: t.cxm\n"; break;
        case Call::Size:
            expected = on_table ? 7 : 5;
            message = on_table ? "Unable to query the table file size.\n"
                               : "Failed to overwrite the input file.\n";
            break;
        case Call::Read: expected = 10; message = "Unable to read the table file.\n"; break;
        case Call::ReadAt: expected = 11; message = "Failed to read the input file.\n"; break;
        case Call::Close: expected = 0; break;  // a failed close of the table loses nothing
        case Call::OpenRewrite: expected = 3; message = "Can't open the input file for writing.\n"; break;
        case Call::WriteAt:
        case Call::Sync: expected = 5; message = "Failed to overwrite the input file.\n"; break;
        }
        SCOPED_TRACE("call " + std::to_string(n));
        EXPECT_EQ(status, expected);
        if (message != nullptr) {
            EXPECT_EQ(fault::output(), kBanner + std::string(message));
        }
        const Bytes& now = fault::file("in.dat");
        ASSERT_EQ(now.size(), in.size());
        if (expected == 0 || failed.call == Call::Sync) {
            EXPECT_EQ(now, out);
            continue;
        }
        size_t prefix = swapped_prefix(now, in, out);
        ASSERT_NE(prefix, SIZE_MAX) << "bytes after the swapped prefix were changed";
        // Every chunk whose write came before the fault is rewritten.
        size_t writes_before = 0;
        for (size_t k = 0; k + 1 < n; ++k)
            writes_before += fault::calls()[k].call == Call::WriteAt;
        EXPECT_EQ(prefix, std::min<size_t>(writes_before * kTransferSize, in.size()));
    }
}

TEST(PassFaults, ShortWriteGoesOnWithTheRestOfTheChunk)
{
    const Bytes in = make_input();
    SwapCount count = 0;
    const Bytes out = swapped(in, &count);
    prepare(in);
    ASSERT_EQ(run(), 0);
    const std::vector<fault::Record> clean = fault::calls();
    for (size_t n = 1; n <= clean.size(); ++n) {
        if (clean[n - 1].call != Call::WriteAt)
            continue;
        SCOPED_TRACE("write at call " + std::to_string(n));
        prepare(in);
        fault::short_write_call(static_cast<int>(n));
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(fault::file("in.dat"), out);
        EXPECT_NE(fault::output().find("Done, " + std::to_string(count) + " character"), std::string::npos);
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

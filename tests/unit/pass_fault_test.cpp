// A whole run over a file of several chunks, with each I/O call in turn made
// to fail, and each write in turn made to store short.
#include <gtest/gtest.h>

#include <string>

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
        case Call::Size: expected = 7; message = "Unable to query the table file size.\n"; break;
        case Call::Read:
            expected = on_table ? 10 : 11;
            message = on_table ? "Unable to read the table file.\n" : "Failed to read the input file.\n";
            break;
        case Call::Close: expected = 0; break;  // a failed close of the table loses nothing
        case Call::OpenRewrite: expected = 3; message = "Can't open the input file for writing.\n"; break;
        case Call::Tell:
        case Call::Seek:
        case Call::Write:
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
            writes_before += fault::calls()[k].call == Call::Write;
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
        if (clean[n - 1].call != Call::Write)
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
        // A device reports size 0 and is read all the same; an odd last byte is dropped.
        {"device", {'a', 'b', 'c'}, false, 0, "Done, 2 character(s) has been swapped.\n"},
        {"empty device", {}, false, 9, "The table file is empty, dude.\n"},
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
        EXPECT_EQ(warned, c.table.size() > 512 && c.regular);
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

}  // namespace

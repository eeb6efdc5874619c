// SPDX-License-Identifier: MIT
// Power cuts at every write boundary of a run, through the fault platform's
// crash model: the disk keeps what was flushed, and of every sector written
// since, any subset, each sector whole (the disk this tool assumes).  After
// each such cut, the same command must finish the file: the table applied
// exactly once, "Done", no record left.  Built with 4 KiB chunks and
// regions of 4 chunks, so a small file holds many regions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fault_platform.h"
#include "platform/platform.h"

namespace {

using fault::Bytes;

struct Cut {
    Bytes image;
    Bytes record;
    bool has_record;
};

std::vector<Cut> cuts;
std::mt19937 rng;
int pick;  // 0: no unflushed sector kept, 1: all, 2: each by chance

bool keep_sector(uint64_t)
{
    return pick == 1 || (pick == 2 && (rng() & 1) != 0);
}

void take_cut()
{
    for (pick = 0; pick < 3; ++pick) {
        Cut cut{fault::crash_image("in.dat", keep_sector), {}, fault::has_record("in.dat")};
        if (cut.has_record)
            cut.record = fault::record_of("in.dat");
        cuts.push_back(cut);
    }
}

int run()
{
    const char* argv[] = {"quorvex", "in.dat", "t.cxm"};
    return quorvex_main(3, argv);
}

Bytes text(size_t size, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>("abcdefghijklmnopqrstuvwxyzABCDEF \n"[gen() % 34]);
    // A stretch the table leaves alone: regions and sectors with no change.
    for (size_t i = size / 3; i < size / 3 + 20000 && i < size; ++i)
        bytes[i] = '.';
    return bytes;
}

// The table applied once, byte by byte: first pair that holds the byte.
Bytes applied(const Bytes& in, const Bytes& table)
{
    Bytes out = in;
    for (auto& b : out) {
        for (size_t i = 0; i + 1 < table.size(); i += 2) {
            if (b == table[i]) {
                b = table[i + 1];
                break;
            }
            if (b == table[i + 1]) {
                b = table[i];
                break;
            }
        }
    }
    return out;
}

void cut_and_finish(const Bytes& table, bool several, size_t size, bool memory = false)
{
    SCOPED_TRACE(std::string("table ") + std::string(table.begin(), table.end()) +
                 (several ? ", several workers" : ", one worker") +
                 (memory ? ", each span its own region" : ""));
    fault::in_memory(memory);
    const Bytes input = text(size, 7);
    const Bytes want = applied(input, table);
    cuts.clear();
    rng.seed(11);
    fault::reset();
    fault::forget_records();
    fault::record_place(true);
    fault::add_file("t.cxm", table);
    fault::add_file("in.dat", input);
    fault::several_workers(several);
    fault::on_boundary(take_cut);
    ASSERT_EQ(run(), 0);
    fault::on_boundary(nullptr);
    ASSERT_EQ(fault::file("in.dat"), want);
    EXPECT_FALSE(fault::has_record("in.dat"));
    ASSERT_GT(cuts.size(), 30u);

    size_t resumed = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE("cut " + std::to_string(i));
        fault::reset();
        fault::forget_records();
        fault::record_place(true);
        fault::add_file("t.cxm", table);
        fault::set_file("in.dat", cuts[i].image);
        if (cuts[i].has_record)
            fault::record_of("in.dat") = cuts[i].record;
        fault::several_workers(several);
        ASSERT_EQ(run(), 0) << fault::output() << fault::error_output();
        ASSERT_EQ(fault::file("in.dat"), want) << fault::error_output();
        EXPECT_FALSE(fault::has_record("in.dat"));
        resumed += fault::error_output().find("finishing a cut run") != std::string::npos;
    }
    EXPECT_GT(resumed, cuts.size() / 2);
}

// A table that undoes itself (one bit a sector) and one that does not (two
// bytes a sector: "ab" then "bc" maps c to b and b to a).
TEST(Crashes, EveryBoundaryOneWorker)
{
    cut_and_finish(Bytes{'a', 'n', 'b', 'o', 'c', 'p', 'x', 'y'}, false, 150000);
    cut_and_finish(Bytes{'a', 'b', 'b', 'c'}, false, 150000);
}

// On a file in memory each worker tags its span as it reads it and keeps
// the span's record in its turn, before the span's write: the same promise,
// alone and with several workers.
TEST(Crashes, EveryBoundaryEachSpanItsOwnRegion)
{
    for (bool several : {false, true}) {
        cut_and_finish(Bytes{'a', 'n', 'b', 'o', 'c', 'p', 'x', 'y'}, several, 150000, true);
        cut_and_finish(Bytes{'a', 'b', 'b', 'c'}, several, 150000, true);
    }
    fault::in_memory(false);
}

TEST(Crashes, EveryBoundarySeveralWorkers)
{
    cut_and_finish(Bytes{'a', 'n', 'b', 'o', 'c', 'p', 'x', 'y'}, true, 150000);
    cut_and_finish(Bytes{'a', 'b', 'b', 'c'}, true, 150000);
}

// A sector that is neither as it was nor as the table makes it (torn, or
// changed by someone else) is reported and nothing is written; so is a
// record of another table or another size.
TEST(Crashes, ARecordThatDoesNotFitChangesNothing)
{
    const Bytes table{'a', 'n', 'b', 'o'};
    const Bytes input = text(100000, 3);
    cuts.clear();
    fault::reset();
    fault::forget_records();
    fault::record_place(true);
    fault::add_file("t.cxm", table);
    fault::add_file("in.dat", input);
    fault::on_boundary(take_cut);
    ASSERT_EQ(run(), 0);
    fault::on_boundary(nullptr);
    // A cut with a record and part of its region written.
    const Cut* cut = nullptr;
    for (const Cut& c : cuts) {
        if (c.has_record && c.image != input)
            cut = &c;
    }
    ASSERT_NE(cut, nullptr);
    struct Case {
        const char* name;
        Bytes table;
        int sector_poked;  // -1 none
        size_t size;
        const char* reason;
    };
    const Case cases[] = {
        {"another table", {'a', 'n', 'x', 'y'}, -1, 0, "another table"},
        {"another size", table, -1, 1, "size changed"},
        {"a sector changed", table, 0, 0, "changed since"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::add_file("t.cxm", c.table);
        Bytes image = cut->image;
        if (c.size != 0)
            image.push_back('z');
        if (c.sector_poked >= 0) {
            // Every sector of the file gets one byte no table maps to.
            for (size_t at = 0; at < image.size(); at += 512)
                image[at + 100 < image.size() ? at + 100 : at] = '#';
        }
        fault::set_file("in.dat", image);
        fault::record_of("in.dat") = cut->record;
        EXPECT_EQ(run(), 13);
        EXPECT_EQ(fault::file("in.dat"), image);
        EXPECT_TRUE(fault::has_record("in.dat"));
        EXPECT_NE(fault::error_output().find(c.reason), std::string::npos) << fault::error_output();
        EXPECT_NE(fault::error_output().find("--drop-record in.dat"), std::string::npos);
    }
}

}  // namespace

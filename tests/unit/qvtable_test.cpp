// SPDX-License-Identifier: MIT
// The table tool against the fault platform: the tables a map makes, read
// back and applied by the core's own exchange rule, and what a failing or
// refused write leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fault_platform.h"
#include "qvtable.h"
#include "swap_table.h"

namespace {

// A set that names exactly these bytes, each as \xHH.
std::string escaped(const std::vector<uint8_t>& bytes)
{
    // Escapes let any byte value through, even 0, which would end a C string if it stood raw. Two
    // digits are written each time: byte 10 gives 0 and a, so \x0a.
    std::string text;
    const char* hex = "0123456789abcdef";
    for (uint8_t b : bytes) {
        text += "\\x";
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Puts the program's name in front, as main would get it. Only pointers are passed on, so the
// strings behind them must live until the call returns; the callers keep built texts in locals for
// that reason.
int run_tool(std::vector<const char*> args)
{
    args.insert(args.begin(), "qvtable");
    return qvtable_main(static_cast<int>(args.size()), args.data());
}

// What each byte becomes under the table file at `path`, by the core's
// loader and rule; every byte of the table held by one pair at most.
bool apply_table(const std::string& path, uint8_t to[256])
{
    // One buffer serves all calls, and the result is copied into `to` before a later call loads
    // over it. When loading fails, `to` is left unwritten, so callers must check the return value
    // before using it.
    static SwapPair buffer[256];
    SwapTable table;
    if (load_swap_table(path.c_str(), buffer, &table) != kTableLoaded)
        return false;
    // Counted on the loaded pairs, before the lookup is built, because a lookup has one entry for
    // each byte and could not show a second pair.
    int held[256] = {};
    for (uint32_t i = 0; i < table.count; ++i) {
        ++held[table.pairs[i].first];
        ++held[table.pairs[i].second];
    }
    for (int b = 0; b < 256; ++b)
        EXPECT_LE(held[b], 1) << path << " holds byte " << b << " in more than one pair";
    SwapLookup lookup;
    build_swap_lookup(table, &lookup);
    for (int b = 0; b < 256; ++b)
        to[b] = lookup.to[b];
    return true;
}

TEST(QvtableMap, TablesRunInOrderGiveTheMapAndReversedUndoIt)
{
    std::mt19937 random(20261231);
    for (int round = 0; round < 1500; ++round) {
        // A random one-to-one map of 1 to 256 bytes.
        std::vector<uint8_t> all(256);
        for (int b = 0; b < 256; ++b)
            all[b] = static_cast<uint8_t>(b);
        std::shuffle(all.begin(), all.end(), random);
        // Every third round names at most 8 bytes, which gives more maps that need one table. A
        // single move a -> b, for one, is completed by b -> a and is a plain swap.
        size_t count = 1 + random() % (round % 3 == 0 ? 8 : 256);
        std::vector<uint8_t> from(all.begin(), all.begin() + count);
        // Shuffling again before taking `to` lets the two sets overlap, which makes chains and
        // cycles. Neither set repeats a byte, so no map here is refused as a merge or a split.
        std::shuffle(all.begin(), all.end(), random);
        std::vector<uint8_t> to(all.begin(), all.begin() + count);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " bytes");

        // Clears the last round's tables as well; without --force the tool would refuse to write
        // over them.
        fault::reset();
        std::string from_text = escaped(from);
        std::string to_text = escaped(to);
        int status = run_tool({"map", "t.cxm", from_text.c_str(), to_text.c_str()});
        // A map that moves nothing has its own status and writes no file, so there is no table for
        // the rest of the round to load.
        bool identity = from == to;
        if (identity) {
            EXPECT_EQ(status, kQvNoChange);
            EXPECT_FALSE(fault::has_file("t.cxm"));
            continue;
        }
        ASSERT_EQ(status, kQvDone) << fault::error_output();
        uint8_t first[256];
        uint8_t second[256];
        ASSERT_TRUE(apply_table("t.cxm", first));
        // The second file is there only when one table was not enough. When it is missing, the
        // identity stands in for it, and the checks below need no second form.
        bool two = fault::has_file("t-2.cxm");
        if (two) {
            ASSERT_TRUE(apply_table("t-2.cxm", second));
        } else {
            for (int b = 0; b < 256; ++b)
                second[b] = static_cast<uint8_t>(b);
        }
        uint8_t forward[256];
        // Tables run in order: t.cxm first, then t-2.cxm on its result.
        for (int b = 0; b < 256; ++b)
            forward[b] = second[first[b]];
        // The map, and no two bytes on one.
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(forward[from[i]], to[i]) << "byte " << int(from[i]);
        bool onto[256] = {};
        for (int b = 0; b < 256; ++b)
            onto[forward[b]] = true;
        for (int b = 0; b < 256; ++b)
            EXPECT_TRUE(onto[b]) << "nothing becomes " << b;
        // A byte neither named nor displaced stays.
        std::vector<bool> touched(256, false);
        // Displaced bytes need no marking of their own: the byte at a chain's end is in `to`, and
        // the one it takes is in `from`.
        for (size_t i = 0; i < count; ++i)
            touched[from[i]] = touched[to[i]] = true;
        for (int b = 0; b < 256; ++b) {
            if (!touched[b]) {
                EXPECT_EQ(forward[b], b) << "byte " << b << " moved";
            }
        }
        // The reverse order undoes it.
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(first[second[forward[b]]], b) << "byte " << b;
        // One table exactly when the map is its own inverse.
        bool involution = true;
        // Judged on `forward`, which covers all 256 bytes, since the named moves alone do not show
        // what a displaced byte becomes.
        for (int b = 0; b < 256; ++b)
            involution = involution && forward[forward[b]] == b;
        EXPECT_EQ(two, !involution);
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(QvtablePairs, ATableOfPairsUndoesItselfOrIsRefused)
{
    // Few byte values, so that some sets put a byte in two pairs.
    std::mt19937 random(20270104);
    // Counts the refused rounds, to prove at the end that both outcomes were met often.
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        size_t count = 1 + random() % 10;
        std::vector<uint8_t> one(count);
        std::vector<uint8_t> two(count);
        // Holds the last pair each byte was seen in, or -1 for none.
        int pair_of[256];
        std::fill(pair_of, pair_of + 256, -1);
        bool shared = false;
        for (size_t i = 0; i < count; ++i) {
            one[i] = static_cast<uint8_t>(random() % 40);
            two[i] = static_cast<uint8_t>(random() % 40);
            for (uint8_t b : {one[i], two[i]}) {
                // The same index means one pair holding the byte twice, such as {7, 7}, which
                // changes nothing and is allowed. Only a different earlier pair makes the byte
                // shared.
                shared = shared || (pair_of[b] >= 0 && pair_of[b] != static_cast<int>(i));
                pair_of[b] = static_cast<int>(i);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        fault::reset();
        std::string one_text = escaped(one);
        std::string two_text = escaped(two);
        int status = run_tool({"pairs", "t.cxm", one_text.c_str(), two_text.c_str()});
        // A refusal must come before anything is written: no file, nothing on standard output, and
        // an error that tells which pair the byte is in.
        if (shared) {
            ++refused;
            EXPECT_EQ(status, kQvSharedByte);
            EXPECT_FALSE(fault::has_file("t.cxm"));
            EXPECT_EQ(fault::output(), "");
            std::string err = fault::error_output();
            EXPECT_NE(err.find(" is in pair "), std::string::npos) << err;
            continue;
        }
        ASSERT_EQ(status, kQvDone) << fault::error_output();
        // The file is nothing but the pairs, two bytes each in the order given, with equal pairs
        // kept.
        fault::Bytes pairs;
        for (size_t i = 0; i < count; ++i) {
            pairs.push_back(one[i]);
            pairs.push_back(two[i]);
        }
        EXPECT_EQ(fault::file("t.cxm"), pairs);
        static SwapPair buffer[256];
        SwapTable table;
        ASSERT_EQ(load_swap_table("t.cxm", buffer, &table), kTableLoaded);
        SwapLookup lookup;
        build_swap_lookup(table, &lookup);
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(lookup.to[lookup.to[b]], b) << "byte " << b;
    }
    // Out of 600 rounds, more than 100 are refused and more than 100 accepted. If a change to the
    // byte range or the pair count tipped this over, one branch would go almost untested.
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, 500);
}

struct FailureCase {
    const char* name;
    fault::Call call;  // a write, sync or close of the tables
    // Counted from 1. With 0 no call is made to fail, and the Touch in that row is only a filler.
    int ordinal;
    int create_fails;  // the how-manieth create fails, 0 none
};

// Since the map needs two tables, a failure on the second must also take away the first, even if
// that one was written in full. Half of a map would turn bytes into the wrong ones.
TEST(QvtableWrite, AFailureLeavesNoTable)
{
    // A three-cycle: two tables, each of one pair.
    const FailureCase cases[] = {
        {"first write", fault::Call::WriteAt, 1, 0},
        {"second write", fault::Call::WriteAt, 2, 0},
        {"flush of the second", fault::Call::Sync, 2, 0},
        {"close of the first", fault::Call::Close, 1, 0},
        {"second create", fault::Call::Touch, 0, 2},
        {"first create", fault::Call::Touch, 0, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::create_fails(c.create_fails);
        if (c.ordinal > 0)
            fault::fault_on(c.call, c.ordinal, fault::Fault::Fail);
        EXPECT_EQ(run_tool({"map", "t.cxm", "abc", "bca"}), kQvWrite);
        EXPECT_FALSE(fault::has_file("t.cxm"));
        EXPECT_FALSE(fault::has_file("t-2.cxm"));
        EXPECT_EQ(fault::output(), "");
        std::string err = fault::error_output();
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the program's name and the table's.
        EXPECT_EQ(err.rfind("qvtable: t", 0), 0u) << err;
        // The first newline must be the last character. An empty message would pass here, as npos
        // equals 0 - 1 in size_t, but it fails the check above.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    // A write that stores only part of the pairs is carried on.
    fault::reset();
    // The eight bytes below must all arrive although the first write stores fewer, so the tool has
    // to go on from where that write stopped.
    fault::fault_on(fault::Call::WriteAt, 1, fault::Fault::ShortWrite);
    EXPECT_EQ(run_tool({"pairs", "t.cxm", "abcd", "efgh"}), kQvDone);
    EXPECT_EQ(fault::file("t.cxm"), (fault::Bytes{'a', 'e', 'b', 'f', 'c', 'g', 'd', 'h'}));
}

TEST(QvtableWrite, AnExistingTableStaysUnlessForced)
{
    const fault::Bytes old = {'x', 'y'};
    // Each name is taken in turn. With only t-2.cxm in the way, t.cxm must not be written either.
    for (const char* taken : {"t.cxm", "t-2.cxm"}) {
        SCOPED_TRACE(taken);
        fault::reset();
        fault::add_file(taken, old);
        EXPECT_EQ(run_tool({"map", "t.cxm", "abc", "bca"}), kQvExists);
        EXPECT_EQ(fault::file(taken), old);
        // The two bools add up to the number of tables present, and the one left is the old file.
        EXPECT_EQ(fault::has_file("t.cxm") + fault::has_file("t-2.cxm"), 1);
        EXPECT_NE(fault::error_output().find(taken), std::string::npos);

        // There is no reset before this run, so --force meets the same old file that has just
        // stopped the plain run.
        EXPECT_EQ(run_tool({"--force", "map", "t.cxm", "abc", "bca"}), kQvDone);
        EXPECT_TRUE(fault::has_file("t.cxm") && fault::has_file("t-2.cxm"));
        EXPECT_NE(fault::file(taken), old);
    }
}

struct ForceCase {
    const char* name;
    bool map;          // a map's two tables, else one table of pairs
    fault::Call call;  // a write, flush or close of the new tables
    int ordinal;       // 0 for none
    int rename_fails;  // the how-manieth move over a table's name fails, 0 none
};

// With --force the new tables are first written under temporary names and then moved over the old
// ones. Each case breaks one step up to the first move, and until that move succeeds both old
// tables must keep their bytes.
TEST(QvtableWrite, ForceReplacesTheOldTablesOnlyOnceTheNewAreComplete)
{
    const fault::Bytes old = {'x', 'y'};
    const fault::Bytes old_second = {'u', 'v', 'w', 'z'};
    const ForceCase cases[] = {
        {"write", false, fault::Call::WriteAt, 1, 0},
        {"flush", false, fault::Call::Sync, 1, 0},
        {"close", false, fault::Call::Close, 1, 0},
        {"move", false, fault::Call::Touch, 0, 1},
        {"map: write of the second", true, fault::Call::WriteAt, 2, 0},
        {"map: flush of the second", true, fault::Call::Sync, 2, 0},
        {"map: close of the second", true, fault::Call::Close, 2, 0},
        {"map: move of the first", true, fault::Call::Touch, 0, 1},
    };
    for (const ForceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::add_file("t.cxm", old);
        std::vector<std::string> names = {"t.cxm"};
        if (c.map) {
            fault::add_file("t-2.cxm", old_second);
            // In the sorted order file_names gives: '-' comes before '.', so t-2.cxm stands first.
            names = {"t-2.cxm", "t.cxm"};
        }
        if (c.ordinal > 0)
            fault::fault_on(c.call, c.ordinal, fault::Fault::Fail);
        fault::rename_fails(c.rename_fails);
        int status = c.map ? run_tool({"--force", "map", "t.cxm", "abc", "bca"})
                           : run_tool({"--force", "pairs", "t.cxm", "ab", "cd"});
        EXPECT_EQ(status, kQvWrite);
        // Compares the whole list of files, so a temporary left under any name is caught.
        EXPECT_EQ(fault::file_names(), names) << "no temporary stays";
        EXPECT_EQ(fault::file("t.cxm"), old);
        if (c.map) {
            EXPECT_EQ(fault::file("t-2.cxm"), old_second);
        }
        EXPECT_EQ(fault::output(), "");
        std::string err = fault::error_output();
        EXPECT_EQ(err.rfind("qvtable: t", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }

    // A move that fails after the first table's: the message says which
    // table is new.
    fault::reset();
    fault::add_file("t.cxm", old);
    fault::add_file("t-2.cxm", old_second);
    // The first move has replaced t.cxm by then and is not taken back, so t.cxm is new and t-2.cxm
    // old. The two do not belong together, which is why the message has to name the one that
    // changed.
    fault::rename_fails(2);
    EXPECT_EQ(run_tool({"--force", "map", "t.cxm", "abc", "bca"}), kQvWrite);
    EXPECT_EQ(fault::file_names(), (std::vector<std::string>{"t-2.cxm", "t.cxm"}));
    EXPECT_EQ(fault::file("t-2.cxm"), old_second);
    EXPECT_EQ(fault::error_output(),
              "qvtable: t-2.cxm: injected fault; t.cxm holds the new table already\n");

    // A file in the way of the temporary is nobody's to replace.
    fault::reset();
    fault::add_file("t.cxm", old);
    // This is the name the temporary for t.cxm would get. --force covers the tables named, not
    // this file, so the run ends with kQvExists and both files keep their bytes.
    fault::add_file("t.$$$", old_second);
    EXPECT_EQ(run_tool({"--force", "pairs", "t.cxm", "ab", "cd"}), kQvExists);
    EXPECT_EQ(fault::file("t.cxm"), old);
    EXPECT_EQ(fault::file("t.$$$"), old_second);

    // Once nothing fails, the new tables replace the old and no temporary
    // stays.  "t.$$$" would be its own temporary's name, as ".$$$" goes.
    for (const char* out : {"t.cxm", "t.$$$", "dir.d/t"}) {
        SCOPED_TRACE(out);
        // The "-2" goes before the extension. In dir.d/t the only dot belongs to the directory, so
        // it goes at the very end.
        std::string second = std::string(out) == "dir.d/t" ? "dir.d/t-2"
                             : std::string(out) == "t.cxm" ? "t-2.cxm"
                                                           : "t-2.$$$";
        fault::reset();
        fault::add_file(out, {'x', 'y'});
        EXPECT_EQ(run_tool({"--force", "pairs", out, "ab", "cd"}), kQvDone) << fault::error_output();
        EXPECT_EQ(fault::file_names(), (std::vector<std::string>{out}));
        EXPECT_EQ(fault::file(out), (fault::Bytes{'a', 'c', 'b', 'd'}));

        // `out` still holds the four bytes of the pairs run, so the map has two old tables to
        // replace.
        fault::add_file(second, {'u', 'v'});
        EXPECT_EQ(run_tool({"--force", "map", out, "abc", "bca"}), kQvDone) << fault::error_output();
        std::vector<std::string> names = {out, second};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(fault::file_names(), names);
        // The three-cycle makes one pair for each table. Two bytes prove that `out` was replaced,
        // as it held four, but the old second file had two as well, so its content is compared
        // too.
        EXPECT_EQ(fault::file(out).size(), 2u);
        EXPECT_EQ(fault::file(second).size(), 2u);
        EXPECT_NE(fault::file(second), (fault::Bytes{'u', 'v'}));
    }
}

struct NameCase {
    const char* first;
    bool eight_dot_three;
    const char* second;
};

// Without the DOS limit, "-2" goes before the last dot of the file's own name, and a leading dot
// starts no extension. With it, the base is cut to six characters to make room: LATIN850 gives
// LATIN8-2. ABCDEF-2X would itself be cut to ABCDEF-2, the very name its second table would get,
// so that one takes '_' instead.
TEST(QvtableNames, TheSecondTableHasANameOfItsOwn)
{
    const NameCase cases[] = {
        {"t.cxm", false, "t-2.cxm"},
        {"out", false, "out-2"},
        {"a.b.cxm", false, "a.b-2.cxm"},
        {"dir.d/t", false, "dir.d/t-2"},
        {".cxm", false, ".cxm-2"},
        {"LATIN1TO850.cxm", false, "LATIN1TO850-2.cxm"},
        // DOS: eight characters before the dot.
        {"SHORT.CXM", true, "SHORT-2.CXM"},
        {"ABCDEF.CXM", true, "ABCDEF-2.CXM"},
        {"LATIN850.CXM", true, "LATIN8-2.CXM"},
        {"dir.d/LATIN1TO850.CXM", true, "dir.d/LATIN1-2.CXM"},
        // The first as DOS cuts it would be the second's name.
        {"ABCDEF-2.CXM", true, "ABCDEF_2.CXM"},
        {"ABCDEF-2X.CXM", true, "ABCDEF_2.CXM"},
    };
    for (const NameCase& c : cases) {
        char out[64];
        ASSERT_TRUE(second_table_name(c.first, c.eight_dot_three, out, sizeof out)) << c.first;
        EXPECT_STREQ(out, c.second) << c.first;
    }
    // "t-2.cxm" has seven characters and needs an eighth place for the terminator, so seven are
    // one too few.
    char small[7];
    EXPECT_FALSE(second_table_name("t.cxm", false, small, sizeof small));
}

// Each part of a path keeps at most eight characters before its dot and three after it:
// table1234.cxm1 becomes table123.cxm. Parts with two dots, a leading dot or no characters are
// copied unchanged.
TEST(QvtableNames, ANameIsCutAsDosCutsIt)
{
    const char* const cases[][2] = {
        {"t.cxm", "t.cxm"},
        {"longname12.cxm", "longname.cxm"},
        {"t.cxmx", "t.cxm"},
        {"abcdefghij", "abcdefgh"},
        {"name.", "name."},
        // Every part of a path, after a drive and either separator.
        {"C:\\longfolder9\\sub.dir/table1234.cxm1", "C:\\longfold\\sub.dir/table123.cxm"},
        {"..\\.\\verylongname.cxm", "..\\.\\verylong.cxm"},
        // Parts DOS reads otherwise stay as they are.
        {"a.b.cxmx", "a.b.cxmx"},
        {".longextension", ".longextension"},
        {"dir\\\\t.cxm", "dir\\\\t.cxm"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        ASSERT_TRUE(eight_dot_three_name(c[0], out, sizeof out)) << c[0];
        EXPECT_STREQ(out, c[1]) << c[0];
    }
    // The result's 12 characters and the terminator fill 13 places exactly. The 14 characters of
    // the uncut name would not fit, so the size needed is that of the result; one place less must
    // fail.
    char small[13];
    EXPECT_TRUE(eight_dot_three_name("longname12.cxm", small, sizeof small));
    EXPECT_STREQ(small, "longname.cxm");
    EXPECT_FALSE(eight_dot_three_name("longname12.cxm", small, sizeof small - 1));
}

}  // namespace

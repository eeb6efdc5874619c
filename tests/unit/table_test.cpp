// SPDX-License-Identifier: MIT
// The table as a run loads it: its sizes, from files and from devices that
// tell no size, and a table that is the input itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using fault::Bytes;
using fault::Call;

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

// The table given as the input, by its own name, another name of it or as
// the default table: refused once the input is open, before any of its
// bytes is read, where both identities are known; where either is not, the
// run goes on as it always did.
TEST(TableIsInput, RefusedBeforeTheInputIsReadWhereTheLayerCanTell)
{
    struct Case {
        const char* name;
        const char* input;
        const char* table;  // null: the default table
        bool unknown;
        int status;
    };
    const char kDefault[] = "/opt/quorvex/bin/quorvex.cxm";
    const Case cases[] = {
        {"its own name", "t.cxm", "t.cxm", false, 14},
        {"another name of it", "T.CXM", "t.cxm", false, 14},
        {"the default table", kDefault, nullptr, false, 14},
        {"another name, the identity unknown", "T.CXM", "t.cxm", true, 0},
        {"another file", "in.dat", "t.cxm", false, 0},
    };
    for (const Case& c : cases) {
        fault::reset();
        fault::add_file("t.cxm", kTable);
        fault::alias("T.CXM", "t.cxm");
        fault::add_file(kDefault, kTable);
        fault::add_file("in.dat", kTable);
        fault::identity_unknown(c.unknown);
        const char* argv[] = {"quorvex", c.input, c.table};
        EXPECT_EQ(quorvex_main(c.table != nullptr ? 3 : 2, argv), c.status) << c.name;
        if (c.status == 0)
            continue;
        const std::string table = c.table != nullptr ? c.table : kDefault;
        EXPECT_EQ(fault::output(), kBanner + std::string("The table file is the input file itself: ") +
                                       table + "\n")
            << c.name;
        EXPECT_EQ(fault::error_output(), "") << c.name;
        EXPECT_EQ(fault::file(table), kTable) << c.name;
        // The input's open and its close, and nothing else on it.
        std::vector<Call> on_input;
        for (const fault::Record& call : fault::calls())
            if (call.handle == kInputHandle || call.call == Call::OpenRewrite)
                on_input.push_back(call.call);
        EXPECT_EQ(on_input, std::vector<Call>({Call::OpenRewrite, Call::Close})) << c.name;
    }
}

}  // namespace

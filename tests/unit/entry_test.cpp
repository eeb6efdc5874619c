// SPDX-License-Identifier: MIT
// The tool's entry: its flags and file names, the default table where the
// program's own path is unknown, and names printed so that they cannot
// forge a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.h"
#include "words.h"

namespace {

using fault::Bytes;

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

struct FlagCase {
    std::vector<const char*> args;
    int status;
    const char* text;  // after the banner
};

TEST(Entry, ADefaultTableThatCannotBeOpenedSaysATableCanBeGiven)
{
    const std::string hint = word_text(kWordDefaultTableHint);
    const char* alone[] = {"quorvex", "in.dat"};
    fault::reset();
    fault::add_file("in.dat", {'a'});
    EXPECT_EQ(quorvex_main(2, alone), 6);
    std::string err = fault::error_output();
    EXPECT_EQ(err.rfind("quorvex: /opt/quorvex/bin/quorvex.cxm: ", 0), 0u) << err;
    EXPECT_EQ(err.find(hint + "\n"), err.size() - hint.size() - 1) << err;
    // Its own path unknown, the program opens no table, and says the same.
    fault::reset();
    fault::set_self_path(nullptr);
    fault::add_file("in.dat", {'a'});
    EXPECT_EQ(quorvex_main(2, alone), 6);
    EXPECT_EQ(fault::error_output(),
              "quorvex: quorvex: " + std::string(word_text(kWordOwnPathUnknown)) + hint + "\n");
    // A table given is no default one.
    fault::reset();
    fault::add_file("in.dat", {'a'});
    const char* given[] = {"quorvex", "in.dat", "t.cxm"};
    EXPECT_EQ(quorvex_main(3, given), 6);
    err = fault::error_output();
    EXPECT_EQ(err.rfind("quorvex: t.cxm: ", 0), 0u) << err;
    EXPECT_EQ(err.find(hint), std::string::npos) << err;
}

TEST(Entry, FlagsAloneAndFileNames)
{
    const char* usage =
        "QUORVEX Filename Tablefile\n"
        "Tablefile is optional, by default a .cxm named after this executable is used\n";
    // The help alone points on to tables; the usage of a wrong count does not.
    const std::string help =
        std::string(usage) +
        "Tablefile: byte pairs, each swapped both ways; qvtable makes and shows them.\n";
    const FlagCase cases[] = {
        {{"--help"}, 0, help.c_str()},
        {{"-h"}, 0, help.c_str()},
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

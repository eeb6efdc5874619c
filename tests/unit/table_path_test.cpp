// SPDX-License-Identifier: MIT
// The default table path and the program name, from executable paths.
#include <gtest/gtest.h>

#include <string>

#include "main.h"

namespace {

// Checks how a table path and an upper-case program name are derived from an executable's path.
// Each row of the first test sends one path through make_table_path under both extension rules and
// through make_program_name. The remaining tests cover a path taken as given and the size limits,
// where the two functions differ: a table path that does not fit is refused, a program name is
// cut.
struct PathCase {
    const char* exe;
    const char* whole_path_rule;  // Windows and DOS: the last "." of the path
    const char* file_name_rule;   // POSIX: the last "." of the file name
    // Ends before the last dot even when that dot comes first, so "/home/me/.tool" gives an empty
    // name. Only ASCII letters are raised; other bytes pass through.
    const char* name;
};

TEST(TablePath, FromExecutablePath)
{
    // For "/home/me/.local/bin/quorvex" the last dot of the path lies in a directory, so the first
    // rule cuts there and the second appends to the file name. "C:\\MY.DIR\\TOOL" is cut at "MY"
    // under both, because the file name rule does not take a backslash as a separator, though the
    // program name does.
    const PathCase cases[] = {
        {"C:\\TOOLS\\quorvex.exe", "C:\\TOOLS\\quorvex.cxm", "C:\\TOOLS\\quorvex.cxm", "QUORVEX"},
        {"C:\\MY.DIR\\TOOL", "C:\\MY.cxm", "C:\\MY.cxm", "TOOL"},
        {"/usr/local/bin/quorvex", "/usr/local/bin/quorvex.cxm", "/usr/local/bin/quorvex.cxm", "QUORVEX"},
        {"/home/me/.local/bin/quorvex", "/home/me/.cxm", "/home/me/.local/bin/quorvex.cxm", "QUORVEX"},
        {"/opt/v1.2/quorvex.bin", "/opt/v1.2/quorvex.cxm", "/opt/v1.2/quorvex.cxm", "QUORVEX"},
        {"/opt/tool", "/opt/tool.cxm", "/opt/tool.cxm", "TOOL"},
        {"", ".cxm", ".cxm", ""},
        {"C:QUORVEX.EXE", "C:QUORVEX.cxm", "C:QUORVEX.cxm", "QUORVEX"},
        {"A:\\q.tar.EXE", "A:\\q.tar.cxm", "A:\\q.tar.cxm", "Q.TAR"},
        // A file name that begins with dots: they start no extension on POSIX.
        {"/home/me/.tool", "/home/me/.cxm", "/home/me/.tool.cxm", ""},
        {".quorvex", ".cxm", ".quorvex.cxm", ""},
        {"/a/..q", "/a/..cxm", "/a/..q.cxm", "."},
        {"/a/.q.bin", "/a/.q.cxm", "/a/.q.cxm", ".Q"},
        {"/a.d/./.q", "/a.d/./.cxm", "/a.d/./.q.cxm", ""},
        {"/opt/tool.", "/opt/tool.cxm", "/opt/tool.cxm", "TOOL"},
        {"\\\\srv\\share\\Mixed-Case_9.com", "\\\\srv\\share\\Mixed-Case_9.cxm", "\\\\srv\\share\\Mixed-Case_9.cxm", "MIXED-CASE_9"},
        {"/x/caf\xc3\xa9\xff.exe", "/x/caf\xc3\xa9\xff.cxm", "/x/caf\xc3\xa9\xff.cxm", "CAF\xc3\xa9\xff"},
    };
    for (const PathCase& c : cases) {
        char table[512];
        ASSERT_TRUE(make_table_path(c.exe, kPathExtension, table, sizeof table)) << c.exe;
        EXPECT_STREQ(table, c.whole_path_rule) << c.exe;
        ASSERT_TRUE(make_table_path(c.exe, kFileNameExtension, table, sizeof table)) << c.exe;
        EXPECT_STREQ(table, c.file_name_rule) << c.exe;
        char name[256];
        make_program_name(c.exe, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.exe;
    }
}

TEST(TablePath, GivenPathIsCopiedUnchanged)
{
    char table[512];
    // The other rules would both alter this path, to "dir.cxm" or "dir.x/t.cxm".
    ASSERT_TRUE(make_table_path("dir.x/t", kPathAsGiven, table, sizeof table));
    EXPECT_STREQ(table, "dir.x/t");
}

TEST(TablePath, PathThatDoesNotFitIsRefused)
{
    char table[512];
    // 511 characters and the terminating NUL fill the 512 bytes exactly.
    std::string fits(511, 'p');
    EXPECT_TRUE(make_table_path(fits.c_str(), kPathAsGiven, table, sizeof table));
    std::string too_long(512, 'p');
    EXPECT_FALSE(make_table_path(too_long.c_str(), kPathAsGiven, table, sizeof table));
    // With room for the name but not for ".cxm" after it.
    std::string no_room(509, 'p');
    EXPECT_FALSE(make_table_path(no_room.c_str(), kFileNameExtension, table, sizeof table));
    // 507 characters, 4 for ".cxm" and the NUL make 512, the longest name that still fits.
    std::string just_room(507, 'p');
    EXPECT_TRUE(make_table_path(just_room.c_str(), kFileNameExtension, table, sizeof table));
    EXPECT_EQ(std::string(table), just_room + ".cxm");
}

TEST(ProgramName, LongNameIsCutAt255Bytes)
{
    std::string path = "/bin/" + std::string(300, 'a') + ".exe";
    char name[256];
    make_program_name(path.c_str(), name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(255, 'A'));
}

}  // namespace

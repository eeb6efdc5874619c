// SPDX-License-Identifier: MIT
// The table tool's sets as read_set reads them: the bracket forms, where
// each may stand, and the odd cases, as GNU tr reads them in the C locale
// (tests/e2e/qvtable_tr.py checks the same against tr itself).
#include <gtest/gtest.h>

#include <string>

#include "qvtable_sets.h"

namespace {

struct ReadCase {
    const char* first;  // the first set's text when `text` is the second, else null
    const char* text;
    const char* bytes;  // what it reads to; null when it fails
    int result;
    SetSpot spot;       // the failing part
};

const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";

std::string read_text(const ReadCase& c, ByteSet* set, int* result, SetSpot* spot)
{
    static ByteSet first;
    const ByteSet* one = nullptr;
    if (c.first != nullptr) {
        SetSpot ignored = {0, 0};
        EXPECT_EQ(read_set(c.first, nullptr, &first, &ignored), kSetRead) << c.first;
        one = &first;
    }
    *result = read_set(c.text, one, set, spot);
    return std::string(reinterpret_cast<const char*>(set->bytes), set->count);
}

TEST(QvtableSets, ReadAsTrReadsThem)
{
    const std::string alpha = std::string(kUpper) + kLower;
    const std::string digits_then_upper = std::string("xxxxxxxxxx") + kUpper;
    const std::string past_the_end = std::string("xy") + kUpper;
    const ReadCase cases[] = {
        {nullptr, "[:digit:]", "0123456789", kSetRead, {}},
        {nullptr, "[:alpha:]", alpha.c_str(), kSetRead, {}},
        {nullptr, "[:punct:]", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", kSetRead, {}},
        {nullptr, "[:space:][:blank:]", "\t\n\v\f\r \t ", kSetRead, {}},
        {nullptr, "[:xdigit:]", "0123456789ABCDEFabcdef", kSetRead, {}},
        // The name may be written with escapes; the marks may not.
        {nullptr, "[:\\141lpha:]", alpha.c_str(), kSetRead, {}},
        {nullptr, "[\\x3aalpha:]", "[:alpha:]", kSetRead, {}},
        {nullptr, "[=a=][===][=]=][=\\n=]", "a=]\n", kSetRead, {}},
        // Repeats: decimal, octal after a 0, blanks and '+' before it; in the
        // first set too, with a count.
        {nullptr, "[x*3][y*010][z* 2][w*+1]", "xxxyyyyyyyyzzw", kSetRead, {}},
        {nullptr, "[**][]*1][[*1]", nullptr, kSetFillInFirst, {0, 4}},
        {nullptr, "[]*1][[*1][-*2]", "][--", kSetRead, {}},
        // Bracket forms left open, or with an escape in the count, are bytes.
        {nullptr, "[x*2", "[x*2", kSetRead, {}},
        {nullptr, "[xy*2]", "[xy*2]", kSetRead, {}},
        {nullptr, "[:alpha", "[:alpha", kSetRead, {}},
        {nullptr, "[:]", "[:]", kSetRead, {}},
        {nullptr, "[x*\\63]", "[x*3]", kSetRead, {}},
        // A "class" that makes no name before "*digits]" is a repeat of ':'.
        {nullptr, "[:*3]x:]", ":::x:]", kSetRead, {}},
        {nullptr, "[:*3:]", nullptr, kSetUnknownClass, {0, 6}},
        // A dash after a bracket form is a byte; a range ends at a plain byte,
        // so "a-[" is a range that runs backwards.
        {nullptr, "[:digit:]-a", "0123456789-a", kSetRead, {}},
        {nullptr, "[x*2]-z", "xx-z", kSetRead, {}},
        {nullptr, "a-[:digit:]", nullptr, kSetBackwards, {0, 3}},
        {nullptr, "[-^", "[\\]^", kSetRead, {}},
        // Octal escapes past \377: two digits, then the third as a byte.
        {nullptr, "\\400\\1234", " 0S4", kSetRead, {}},
        {nullptr, "[=\\400=]", nullptr, kSetBadEquivalence, {0, 8}},
        // What cannot be read.
        {nullptr, "x[:foo:]", nullptr, kSetUnknownClass, {1, 7}},
        {nullptr, "[:ALPHA:]", nullptr, kSetUnknownClass, {0, 9}},
        {nullptr, "[::]", nullptr, kSetUnknownClass, {0, 4}},
        {nullptr, "[=ab=]", nullptr, kSetBadEquivalence, {0, 6}},
        {nullptr, "[==]", nullptr, kSetBadEquivalence, {0, 4}},
        {nullptr, "ab[x*1x]", nullptr, kSetBadCount, {2, 6}},
        {nullptr, "[x*08]", nullptr, kSetBadCount, {0, 6}},
        {nullptr, "[x*-1]", nullptr, kSetBadCount, {0, 6}},
        {nullptr, "[x* ]", nullptr, kSetBadCount, {0, 5}},
        {nullptr, "[x*257]", nullptr, kSetTooLong, {0, 7}},
        {nullptr, "[x*99999999999]", nullptr, kSetTooLong, {0, 15}},
        {nullptr, "a[x*]", nullptr, kSetFillInFirst, {1, 4}},
        {nullptr, "[x*00]", nullptr, kSetFillInFirst, {0, 6}},
        // The second set: [c*] fills it up to the first's length, or adds
        // nothing; once only.
        {"abcdef", "a[x*]b", "axxxxb", kSetRead, {}},
        {"abcd", "[x*][y*5]", "yyyyy", kSetRead, {}},
        {"abc", "[x*1][y*]", "xyy", kSetRead, {}},
        {"abcd", "[x*][y*]", nullptr, kSetSecondFill, {4, 4}},
        {"abcd", "[x*0]a[y*]", nullptr, kSetSecondFill, {6, 4}},
        // [:lower:] and [:upper:] where one of them starts in the first,
        // counted after the fill; none past the first's end is matched.
        {"[:lower:]", "[:upper:]", kUpper, kSetRead, {}},
        {"[:upper:]", "[:upper:]", kUpper, kSetRead, {}},
        {"[:digit:][:lower:]", "[x*][:upper:]", digits_then_upper.c_str(), kSetRead, {}},
        {"a", "xy[:upper:]", past_the_end.c_str(), kSetRead, {}},
        {"ab", "xy[:upper:]", nullptr, kSetMisaligned, {2, 9}},
        {"ab", "[:upper:]", nullptr, kSetMisaligned, {0, 9}},
        {"[:alpha:]", "[:upper:]", nullptr, kSetMisaligned, {0, 9}},
        {"[:lower:]", "A[:upper:]", nullptr, kSetMisaligned, {1, 9}},
        {"[:lower:]", "[:upper:][:upper:]", nullptr, kSetMisaligned, {9, 9}},
        {"abc", "a[:digit:]", nullptr, kSetClassInSecond, {1, 9}},
        {"abc", "[=a=]", nullptr, kSetEquivalenceInSecond, {0, 5}},
        {"abc", "[x*]", "xxx", kSetRead, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.first != nullptr ? c.first : "-") + " / " + c.text);
        static ByteSet set;
        int result = -1;
        SetSpot spot = {0, 0};
        std::string bytes = read_text(c, &set, &result, &spot);
        EXPECT_EQ(result, c.result);
        if (c.bytes != nullptr) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_EQ(spot.at, c.spot.at);
            EXPECT_EQ(spot.length, c.spot.length);
        }
    }
}

TEST(QvtableSets, TellsWhereACaseClassStarts)
{
    static ByteSet set;
    SetSpot spot = {0, 0};
    ASSERT_EQ(read_set("a[:upper:][:digit:][:lower:]", nullptr, &set, &spot), kSetRead);
    for (uint32_t i = 0; i < set.count; ++i)
        EXPECT_EQ(set.case_class[i], i == 1 || i == 37) << i;
}

TEST(QvtableSets, CountsTheOctalEscapesPastTheLastByte)
{
    static ByteSet set;
    SetSpot spot = {0, 0};
    // The byte after "\40" starts a range as any plain byte does.
    ASSERT_EQ(read_set("a\\377\\400-\\777", nullptr, &set, &spot), kSetRead);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.bytes), set.count),
              "a\xff 0123456789:;<=>?7");
    EXPECT_EQ(set.wide_octals, 2u);
    EXPECT_EQ(set.wide_octal_at, 5u);
    ASSERT_EQ(read_set("\\377-\\400", nullptr, &set, &spot), kSetBackwards);
    ASSERT_EQ(read_set("\\40-\\177", nullptr, &set, &spot), kSetRead);
    EXPECT_EQ(set.wide_octals, 0u);
}

}  // namespace

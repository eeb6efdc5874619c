// SPDX-License-Identifier: MIT
// The table tool's commands: `pairs`, `map` and `show` (see qvtable.h and
// the man page qvtable(1)); its sets are read by qvtable_sets, its maps made
// tables by qvtable_perm, its tables written by qvtable_write.  Tables are
// read and their bytes exchanged by the core's own rule (swap_table); files
// are reached only through the platform seam.
#include "qvtable.h"

#include "outcomes.h"
#include "output.h"
#include "text.h"
#include "words.h"

// --- Messages --------------------------------------------------------------

namespace {

// A byte as a set writes it: a printable character as itself, a backslash
// as "\\", any other as "\xHH".
void add_byte(Line* line, uint8_t byte)
{
    char text[5] = {};
    if (byte == '\\') {
        text[0] = '\\';
        text[1] = '\\';
    } else if (byte > 0x20 && byte < 0x7f) {
        text[0] = static_cast<char>(byte);
    } else {
        const char* hex = "0123456789abcdef";
        text[0] = '\\';
        text[1] = 'x';
        text[2] = hex[byte >> 4];
        text[3] = hex[byte & 0x0f];
    }
    add_text(line, text);
}

void print_line(const Line& line)
{
    print_out("%s\n", line.text);
}

// "qvtable: TEXT" on standard error; returns `status`.
int fail(const Line& line, int status)
{
    print_failure(line);
    return status;
}

int fail_text(const char* text, int status)
{
    Line line;
    start_line(&line);
    add_text(&line, text);
    return fail(line, status);
}

const char kUsage[] =
    "Usage: qvtable [--force] pairs OUT.cxm SET1 SET2\n"
    "       qvtable [--force] map OUT.cxm FROM TO\n"
    "       qvtable show TABLE.cxm\n"
    "\n"
    "pairs  writes the pairs (SET1[i], SET2[i]) in order; each pair swaps both ways.\n"
    "map    writes one or two tables that turn each byte of FROM into the byte of\n"
    "       TO at the same place, and says which to run in what order.\n"
    "show   tells what a table does.\n"
    "Sets are written as tr writes them: ranges a-z, escapes \\n \\r \\t \\\\ \\xHH \\ooo,\n"
    "classes [:alpha:] [:digit:] ..., [=c=], repeats [c*n]; [c*] fills SET2 or TO\n"
    "up to the length of the other set.\n"
    "An existing OUT is replaced only with --force.  See qvtable(1).\n";

int usage_error(const char* what, const char* name = "")
{
    Line line;
    start_line(&line);
    add_text(&line, what);
    add_text(&line, name);
    add_text(&line, " (qvtable --help tells the commands)");
    return fail(line, kQvUsage);
}

// The bytes text[at, at + length), as a message quotes them.
void add_part(Line* line, const char* text, const SetSpot& spot)
{
    char part[2] = {};
    for (uint32_t i = 0; i < spot.length && text[spot.at + i] != '\0'; ++i) {
        part[0] = text[spot.at + i];
        add_text(line, part);
    }
}

// "\"PART\" at byte N" for the failing part of a set.
void add_spot(Line* line, const char* text, const SetSpot& spot)
{
    add_text(line, "\"");
    add_part(line, text, spot);
    add_text(line, "\" at byte ");
    add_number(line, spot.at + 1);
}

// The status of a set's failure, and the rest of its message.
int describe_failure(Line* line, int result, const char* text, const SetSpot& spot,
                     const char* first_name, const char* second_name)
{
    switch (result) {
    case kSetBadEscape: {
        SetSpot escape = {spot.at, 2};
        add_text(line, "bad escape ");
        add_spot(line, text, escape);
        add_text(line, " (the escapes are \\n \\r \\t \\\\ \\xHH \\ooo)");
        return kQvBadSet;
    }
    case kSetLoneBackslash:
        add_text(line, "it ends in a lone backslash (\\\\ is the byte \\)");
        return kQvBadSet;
    case kSetBackwards:
        add_text(line, "the range at byte ");
        add_number(line, spot.at + 1);
        add_text(line, " runs backwards");
        return kQvBadSet;
    case kSetTooLong:
        add_text(line, "more than 256 bytes");
        return kQvTooLong;
    case kSetUnknownClass:
        add_text(line, "no class ");
        add_spot(line, text, spot);
        add_text(line, " (the classes: alnum alpha blank cntrl digit graph lower print punct space "
                  "upper xdigit)");
        return kQvBadBracket;
    case kSetBadEquivalence:
        add_spot(line, text, spot);
        add_text(line, " must hold exactly one byte ([=c=] is the byte c)");
        return kQvBadBracket;
    case kSetBadCount:
        add_text(line, "bad count in ");
        add_spot(line, text, spot);
        add_text(line, " (decimal, or octal after a 0; [c*] fills)");
        return kQvBadBracket;
    case kSetFillInFirst:
        add_spot(line, text, spot);
        add_text(line, " fills ");
        add_text(line, second_name);
        add_text(line, " up to the length of ");
        add_text(line, first_name);
        add_text(line, ", so only ");
        add_text(line, second_name);
        add_text(line, " may hold it");
        return kQvMisplaced;
    case kSetSecondFill:
        add_spot(line, text, spot);
        add_text(line, " is a second [c*]: only one may fill a set");
        return kQvMisplaced;
    case kSetClassInSecond:
        add_spot(line, text, spot);
        add_text(line, ": ");
        add_text(line, second_name);
        add_text(line, " takes no class but [:lower:] and [:upper:], each facing one of those in ");
        add_text(line, first_name);
        return kQvMisplaced;
    case kSetEquivalenceInSecond:
        add_spot(line, text, spot);
        add_text(line, ": ");
        add_text(line, second_name);
        add_text(line, " takes no [=c=], only ");
        add_text(line, first_name);
        add_text(line, " does");
        return kQvMisplaced;
    default:
        add_spot(line, text, spot);
        add_text(line, " faces no [:lower:] or [:upper:] of ");
        add_text(line, first_name);
        return kQvMisplaced;
    }
}

// Reads set `which` of `texts` (the second after the first, `one`), with a
// message naming it on failure, and a warning for the octal escapes past
// \377 that it reads as tr does.
int read_argument(const char* names[2], const char* texts[2], int which, const ByteSet* one,
                  ByteSet* set)
{
    const char* text = texts[which];
    SetSpot spot = {0, 0};
    int result = read_set(text, which == 0 ? nullptr : one, set, &spot);
    Line line;
    start_line(&line);
    if (result == kSetRead && set->wide_octals == 0)
        return kQvDone;
    if (result == kSetRead)
        add_text(&line, "Warning: ");
    add_text(&line, names[which]);
    add_text(&line, " \"");
    add_text(&line, text);
    add_text(&line, "\": ");
    if (result != kSetRead) {
        int status = describe_failure(&line, result, text, spot, names[0], names[1]);
        return fail(line, status);
    }
    // "\400" is "\40" and "0": the escape's first three characters make
    // the byte, its fourth is a byte of its own.
    SetSpot escape = {set->wide_octal_at, 4};
    SetSpot made = {set->wide_octal_at, 3};
    SetSpot rest = {set->wide_octal_at + 3, 1};
    add_spot(&line, text, escape);
    add_text(&line, " is \"");
    add_part(&line, text, made);
    add_text(&line, "\" and then \"");
    add_part(&line, text, rest);
    add_text(&line, "\", as tr reads it (an octal escape stops before it passes \\377)");
    if (set->wide_octals > 1) {
        add_text(&line, "; so are ");
        add_number(&line, set->wide_octals - 1);
        add_text(&line, " more");
    }
    print_line(line);
    return kQvDone;
}

int read_both(const char* names[2], const char* texts[2], ByteSet* one, ByteSet* two)
{
    int status = read_argument(names, texts, 0, nullptr, one);
    if (status == kQvDone)
        status = read_argument(names, texts, 1, one, two);
    if (status != kQvDone)
        return status;
    Line line;
    start_line(&line);
    if (one->count != two->count) {
        add_text(&line, names[0]);
        add_text(&line, " has ");
        add_number(&line, one->count);
        add_text(&line, " byte(s), ");
        add_text(&line, names[1]);
        add_text(&line, " ");
        add_number(&line, two->count);
        add_text(&line, ": both must be of the same length");
        return fail(line, kQvUnequal);
    }
    if (one->count == 0) {
        add_text(&line, "the sets are empty: a table needs at least one pair");
        return fail(line, kQvUnequal);
    }
    return kQvDone;
}

// The tables' buffers: pairs of a set, or a map's two involutions.
SwapPair first_pairs[256];
SwapPair second_pairs[256];
char second_path[1024];

void print_run(const char* path)
{
    print_out("  quorvex FILE %s\n", path);
}

// --- The commands ----------------------------------------------------------

// The sets of both commands, as read.
ByteSet first_set;
ByteSet second_set;

void add_pair(Line* line, uint32_t index, const SwapPair& pair)
{
    add_text(line, "pair ");
    add_number(line, index + 1);
    add_text(line, " (");
    add_byte(line, pair.first);
    add_text(line, " <-> ");
    add_byte(line, pair.second);
    add_text(line, ")");
}

// A table of pairs undoes itself only when no byte is in two of them: a
// later pair that holds a byte of an earlier one either never acts, or
// acts for its other byte alone, which a second run does not bring back.
int check_pairs_apart(const SwapPair* pairs, uint32_t count)
{
    uint8_t b = 0;
    uint32_t earlier = 0;
    uint32_t later = 0;
    if (!find_shared_byte(pairs, count, &b, &earlier, &later))
        return kQvDone;
    Line line;
    start_line(&line);
    add_byte(&line, b);
    add_text(&line, " is in ");
    add_pair(&line, earlier, pairs[earlier]);
    add_text(&line, " and ");
    add_pair(&line, later, pairs[later]);
    add_text(&line, ": a table undoes itself only when no byte is in two pairs"
                    " (map writes a one-way recoding)");
    return fail(line, kQvSharedByte);
}

// On DOS the name a table is made under, as DOS cuts it (to 8.3, without a
// word), so that every line names the file that is written.
char dos_path[1024];

// The name the table given as `given` is written under, in *written: on
// DOS as DOS cuts it, elsewhere as given.  False, with its message
// printed, when it does not fit.
bool name_written(const char* given, const char** written)
{
    *written = given;
    if (!kEightDotThreeNames)
        return true;
    if (!eight_dot_three_name(given, dos_path, sizeof dos_path)) {
        file_failure(given, reason_text(kReasonNameTooLong), kQvWrite);
        return false;
    }
    *written = dos_path;
    return true;
}

// The first line of a command's report, where DOS cut the name given.
void print_cut(const char* given, const char* written)
{
    if (!same_text(given, written))
        print_out("DOS keeps names to 8.3: %s is written as %s.\n", given, written);
}

int run_pairs(const char* given, const char* one_text, const char* two_text, bool replace)
{
    const char* names[2] = {"SET1", "SET2"};
    const char* texts[2] = {one_text, two_text};
    int status = read_both(names, texts, &first_set, &second_set);
    if (status != kQvDone)
        return status;
    for (uint32_t i = 0; i < first_set.count; ++i)
        first_pairs[i] = SwapPair{first_set.bytes[i], second_set.bytes[i]};
    status = check_pairs_apart(first_pairs, first_set.count);
    if (status != kQvDone)
        return status;
    const char* out = given;
    if (!name_written(given, &out))
        return kQvWrite;
    NewTable file = {out, first_pairs, first_set.count, kNoHandle, out};
    status = write_tables(&file, 1, replace);
    if (status != kQvDone)
        return status;
    print_cut(given, out);
    char digits[24];
    print_out("Wrote %s pair(s) to %s.\n",
              decimal_text(first_set.count, digits, sizeof digits), out);
    print_out("Run it:\n");
    print_run(out);
    return kQvDone;
}

void print_mapping(const char* lead, uint8_t from, uint8_t to)
{
    Line line;
    start_line(&line);
    add_text(&line, lead);
    add_byte(&line, from);
    add_text(&line, " -> ");
    add_byte(&line, to);
    print_line(line);
}

int run_map(const char* given, const char* from_text, const char* to_text, bool replace)
{
    const char* names[2] = {"FROM", "TO"};
    const char* texts[2] = {from_text, to_text};
    const ByteSet& from = first_set;
    const ByteSet& to = second_set;
    int status = read_both(names, texts, &first_set, &second_set);
    if (status != kQvDone)
        return status;
    uint8_t perm[256];
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    status = complete_map(from, to, perm, &a, &b, &c);
    Line line;
    start_line(&line);
    if (status == kMapMerge) {
        add_byte(&line, a);
        add_text(&line, " and ");
        add_byte(&line, b);
        add_text(&line, " would both become ");
        add_byte(&line, c);
        add_text(&line, ": a table only exchanges bytes, so no two can become one");
        return fail(line, kQvMerge);
    }
    if (status == kMapSplit) {
        add_byte(&line, a);
        add_text(&line, " would become both ");
        add_byte(&line, b);
        add_text(&line, " and ");
        add_byte(&line, c);
        return fail(line, kQvSplit);
    }
    uint32_t first_count = 0;
    uint32_t second_count = 0;
    split_permutation(perm, first_pairs, &first_count, second_pairs, &second_count);
    if (second_count == 0)
        return fail_text("the map changes no byte: no table written", kQvNoChange);

    // One table when the permutation is its own inverse (the pairs are all
    // in the second involution), else two.
    const char* out = given;
    if (!name_written(given, &out))
        return kQvWrite;
    NewTable files[2] = {{out, second_pairs, second_count, kNoHandle, out},
                          {second_path, second_pairs, second_count, kNoHandle, second_path}};
    uint32_t tables = 1;
    if (first_count > 0) {
        if (!second_table_name(out, kEightDotThreeNames != 0, second_path, sizeof second_path))
            return file_failure(out, reason_text(kReasonNameTooLong), kQvWrite);
        files[0].pairs = first_pairs;
        files[0].count = first_count;
        tables = 2;
    }
    status = write_tables(files, tables, replace);
    if (status != kQvDone)
        return status;

    print_cut(given, out);
    bool named[256] = {};
    for (uint32_t i = 0; i < from.count; ++i)
        named[from.bytes[i]] = true;
    bool displaced = false;
    for (int x = 0; x < 256; ++x) {
        if (named[x] || perm[x] == x)
            continue;
        if (!displaced)
            print_out("Bytes that FROM does not name but that change, to take the places freed:\n");
        displaced = true;
        print_mapping("  ", static_cast<uint8_t>(x), perm[x]);
    }
    if (tables == 1) {
        print_out("The map is its own inverse: one table, %s.\n", out);
        print_out("Run it once to recode a file, and once more to undo that:\n");
        print_run(out);
        return kQvDone;
    }
    print_out("The map takes two tables: %s and %s.\n", out, second_path);
    print_out("To recode a file, run both in this order:\n");
    print_run(out);
    print_run(second_path);
    print_out("To undo that, run them in the reverse order:\n");
    print_run(second_path);
    print_run(out);
    return kQvDone;
}

// Tells what the table at `path` does; returns its status as quorvex's.
int describe_table(const char* path)
{
    SwapTable table;
    int status = load_swap_table(path, first_pairs, &table);
    if (status != kTableLoaded)
        return status;
    SwapLookup lookup;
    build_swap_lookup(table, &lookup);

    Line line;
    start_line(&line);
    add_text(&line, ": ");
    add_number(&line, table.count);
    add_text(&line, " pair(s), in the order quorvex tries them:");
    print_out("%s%s\n", path, line.text);
    bool decided[256] = {};
    for (uint32_t i = 0; i < table.count; ++i) {
        const SwapPair& p = table.pairs[i];
        start_line(&line);
        add_text(&line, "  ");
        add_number(&line, i + 1);
        add_text(&line, ": ");
        add_byte(&line, p.first);
        add_text(&line, " <-> ");
        add_byte(&line, p.second);
        if (decided[p.first] && decided[p.second])
            add_text(&line, "  never acts: earlier pairs decide both of its bytes");
        else if (p.first == p.second)
            add_text(&line, "  equal bytes: counted as swapped, the byte stays as it is");
        print_line(line);
        decided[p.first] = true;
        decided[p.second] = true;
    }
    bool changes = false;
    for (int x = 0; x < 256; ++x) {
        if (lookup.to[x] == x)
            continue;
        if (!changes)
            print_out("What each byte becomes (every other byte stays as it is):\n");
        changes = true;
        print_mapping("  ", static_cast<uint8_t>(x), lookup.to[x]);
    }
    if (!changes)
        print_out("No byte changes.\n");
    int x = first_not_undone(lookup.to);
    if (x < 0) {
        print_out("A second run undoes the first.\n");
        return kQvDone;
    }
    uint8_t once = lookup.to[x];
    start_line(&line);
    add_text(&line, "A second run does not undo the first: ");
    add_byte(&line, static_cast<uint8_t>(x));
    add_text(&line, " -> ");
    add_byte(&line, once);
    add_text(&line, " -> ");
    add_byte(&line, lookup.to[once]);
    add_text(&line, ".");
    print_line(line);
    return kQvDone;
}

// The line end that the table file at `path` ends in, where it counts: in
// a table of at most 512 bytes, all of which quorvex reads, or of odd size,
// which the line end may have made so (the end of a longer one is never
// read).  "LF", "CR LF", or null for none, and for a file whose end cannot
// be read or that has no size (a pipe, a device: never read twice).
const char* final_line_end(const char* path)
{
    int handle = plat_open_read(path);
    if (handle == kNoHandle)
        return nullptr;
    FilePos size = 0;
    uint8_t end[2] = {0, 0};
    uint32_t count = 0;
    if (plat_size(handle, &size) && size > 0 && (size % 2 != 0 || size <= kTableBufferSize)) {
        count = size >= 2 ? 2 : 1;
        if (plat_read_at(handle, size - count, end, count) != static_cast<int32_t>(count))
            count = 0;
    }
    plat_close(handle);
    if (count == 0 || end[count - 1] != '\n')
        return nullptr;
    return count == 2 && end[0] == '\r' ? "CR LF" : "LF";
}

// Describes a table, and warns of a line end at its end: most likely the
// slip of a table written with echo, whose line end is two more bytes of
// it (or one, which makes its size odd).  The status stays quorvex's.
int run_show(const char* path)
{
    int status = describe_table(path);
    const char* line_end = status != kStatusTableOpen ? final_line_end(path) : nullptr;
    if (line_end == nullptr)
        return status;
    Line line;
    start_line(&line);
    add_text(&line, "Warning: ");
    add_text(&line, path);
    add_text(&line, " ends in a line end (");
    add_text(&line, line_end);
    add_text(&line, "), which quorvex takes as bytes of the table: echo adds one, printf and "
                    "qvtable write none");
    print_failure(line);
    return status;
}

// The command line the start-up found cut short (argc kLineCut): the
// tool's own closing line for it, as an error line, and nothing written.
int line_cut()
{
    Line line;
    start_line(&line);
    add_text(&line, outcome_message(kStatusLineCut));
    if (line.used > 0 && line.text[line.used - 1] == '\n')
        line.text[--line.used] = '\0';
    return fail(line, kQvLineCut);
}

int run(int argc, const char* const* argv)
{
    if (argc == kLineCut)
        return line_cut();
    int at = 1;
    bool replace = false;
    while (at < argc && same_text(argv[at], "--force")) {
        replace = true;
        ++at;
    }
    if (at >= argc)
        return usage_error("no command given");
    const char* command = argv[at++];
    if (argc == 2 && asks_for_help(command)) {
        print_out(kUsage);
        return kQvDone;
    }
    if (argc == 2 && same_text(command, "--version")) {
        print_out("qvtable (Quorvex) v%s\n", QUORVEX_VERSION);
        return kQvDone;
    }
    while (at < argc && same_text(argv[at], "--force")) {
        replace = true;
        ++at;
    }
    int left = argc - at;
    if (same_text(command, "show")) {
        if (left != 1)
            return usage_error("show takes one table file");
        return run_show(argv[at]);
    }
    bool pairs = same_text(command, "pairs");
    if (!pairs && !same_text(command, "map"))
        return usage_error("unknown command: ", command);
    if (left != 3)
        return usage_error(pairs ? "pairs takes OUT.cxm SET1 SET2" : "map takes OUT.cxm FROM TO");
    return pairs ? run_pairs(argv[at], argv[at + 1], argv[at + 2], replace)
                 : run_map(argv[at], argv[at + 1], argv[at + 2], replace);
}

}  // namespace

int qvtable_main(int argc, const char* const* argv)
{
    set_program_name("qvtable");
    int status = run(argc, argv);
    flush_output();
    return status;
}

// SPDX-License-Identifier: MIT
// The table tool: `pairs`, `map` and `show` (see qvtable.h and the man page
// qvtable(1)); its sets are read by qvtable_sets.cpp.  Tables are read and
// their bytes exchanged by the core's own rule (swap_table); files are
// reached only through the platform seam.
#include "qvtable.h"

#include "outcomes.h"
#include "output.h"
#include "words.h"

// --- Maps and permutations -------------------------------------------------

int complete_map(const ByteSet& from, const ByteSet& to, uint8_t perm[256], uint8_t* a,
                 uint8_t* b, uint8_t* c)
{
    // target[x]: what a named byte x becomes; source[y]: which named byte
    // becomes y; -1 for none.
    int16_t target[256];
    int16_t source[256];
    for (int x = 0; x < 256; ++x) {
        target[x] = -1;
        source[x] = -1;
    }
    for (uint32_t i = 0; i < from.count && i < to.count; ++i) {
        uint8_t x = from.bytes[i];
        uint8_t y = to.bytes[i];
        if (target[x] >= 0 && target[x] != y) {
            *a = x;
            *b = static_cast<uint8_t>(target[x]);
            *c = y;
            return kQvSplit;
        }
        target[x] = y;
    }
    for (int x = 0; x < 256; ++x) {
        if (target[x] < 0)
            continue;
        int16_t& named = source[target[x]];
        if (named >= 0) {
            *a = static_cast<uint8_t>(named);
            *b = static_cast<uint8_t>(x);
            *c = static_cast<uint8_t>(target[x]);
            return kQvMerge;
        }
        named = static_cast<int16_t>(x);
    }
    for (int x = 0; x < 256; ++x)
        perm[x] = static_cast<uint8_t>(target[x] >= 0 ? target[x] : x);
    // A byte that becomes the place of another but is not moved itself is
    // displaced: it goes to the start of its chain of moves, whose place no
    // named byte takes.  The chain back from it ends there, since every
    // byte has at most one named byte that becomes it.
    for (int y = 0; y < 256; ++y) {
        if (source[y] < 0 || target[y] >= 0)
            continue;
        int x = source[y];
        while (source[x] >= 0)
            x = source[x];
        perm[y] = static_cast<uint8_t>(x);
    }
    return kQvDone;
}

void split_permutation(const uint8_t perm[256], SwapPair* first, uint32_t* first_count,
                       SwapPair* second, uint32_t* second_count)
{
    // Each cycle (c0 c1 ... c(k-1)) is c(i) -> c(-i) followed by
    // c(i) -> c(1-i), indices mod k: two reflections, each its own inverse.
    // Their pairs are disjoint, so their order in a table never matters.
    bool seen[256] = {};
    uint8_t cycle[256];
    *first_count = 0;
    *second_count = 0;
    for (int start = 0; start < 256; ++start) {
        if (seen[start] || perm[start] == start)
            continue;
        uint32_t k = 0;
        for (uint8_t x = static_cast<uint8_t>(start); !seen[x]; x = perm[x]) {
            seen[x] = true;
            cycle[k++] = x;
        }
        for (uint32_t i = 1; i < k - i; ++i)
            first[(*first_count)++] = SwapPair{cycle[i], cycle[k - i]};
        for (uint32_t i = 1; i <= k / 2; ++i)
            second[(*second_count)++] = SwapPair{cycle[i], cycle[(k + 1 - i) % k]};
    }
}

namespace {

// Where the file name of `path` starts (after the last separator), where its
// extension does (its last dot, unless only dots come before that one; else
// the end), and the path's length.
void split_name(const char* path, uint32_t* name, uint32_t* dot, uint32_t* length)
{
    *length = 0;
    *name = 0;
    for (; path[*length] != '\0'; ++*length) {
        char c = path[*length];
        if (c == '/' || (kDosLikePlatform && (c == '\\' || c == ':')))
            *name = *length + 1;
    }
    *dot = *length;
    bool named = false;
    for (uint32_t i = *name; i < *length; ++i) {
        if (path[i] == '.' && named)
            *dot = i;
        else if (path[i] != '.')
            named = true;
    }
}

}  // namespace

bool second_table_name(const char* first, bool eight_dot_three, char* out, uint32_t capacity)
{
    uint32_t length = 0;
    uint32_t name = 0;
    uint32_t dot = 0;
    split_name(first, &name, &dot, &length);
    uint32_t base = dot - name;
    const char* mark = "-2";
    if (eight_dot_three && base + 2 > 8) {
        // Six characters and the mark; should the first name's seventh and
        // eighth characters, where DOS cuts it, be "-2" themselves, "_2"
        // keeps the two apart.
        base = 6;
        if (dot - name >= 8 && first[name + 6] == '-' && first[name + 7] == '2')
            mark = "_2";
    }
    uint32_t used = 0;
    uint32_t rest = length - dot;
    if (name + base + 2 + rest + 1 > capacity)
        return false;
    for (uint32_t i = 0; i < name + base; ++i)
        out[used++] = first[i];
    out[used++] = mark[0];
    out[used++] = mark[1];
    for (uint32_t i = dot; i < length; ++i)
        out[used++] = first[i];
    out[used] = '\0';
    return true;
}

// --- Messages --------------------------------------------------------------

namespace {

// One line of text in the making; what does not fit is left out.
struct Line {
    char text[240];
    uint32_t used;
};

void start(Line* line)
{
    line->used = 0;
    line->text[0] = '\0';
}

void add(Line* line, const char* text)
{
    for (; *text != '\0' && line->used + 1 < sizeof line->text; ++text)
        line->text[line->used++] = *text;
    line->text[line->used] = '\0';
}

void add_number(Line* line, uint32_t value)
{
    char digits[24];
    add(line, decimal_text(value, digits, sizeof digits));
}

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
    add(line, text);
}

void print_line(const Line& line)
{
    print_out("%s\n", line.text);
}

// "qvtable: TEXT" on standard error; returns `status`.
int fail(const Line& line, int status)
{
    print_err("qvtable: %s\n", line.text);
    return status;
}

int fail_text(const char* text, int status)
{
    Line line;
    start(&line);
    add(&line, text);
    return fail(line, status);
}

bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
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
    start(&line);
    add(&line, what);
    add(&line, name);
    add(&line, " (qvtable --help tells the commands)");
    return fail(line, kQvUsage);
}

// The bytes text[at, at + length), as a message quotes them.
void add_part(Line* line, const char* text, const SetSpot& spot)
{
    char part[2] = {};
    for (uint32_t i = 0; i < spot.length && text[spot.at + i] != '\0'; ++i) {
        part[0] = text[spot.at + i];
        add(line, part);
    }
}

// "\"PART\" at byte N" for the failing part of a set.
void add_spot(Line* line, const char* text, const SetSpot& spot)
{
    add(line, "\"");
    add_part(line, text, spot);
    add(line, "\" at byte ");
    add_number(line, spot.at + 1);
}

// The status of a set's failure, and the rest of its message.
int describe_failure(Line* line, int result, const char* text, const SetSpot& spot,
                     const char* first_name, const char* second_name)
{
    switch (result) {
    case kSetBadEscape: {
        SetSpot escape = {spot.at, 2};
        add(line, "bad escape ");
        add_spot(line, text, escape);
        add(line, " (the escapes are \\n \\r \\t \\\\ \\xHH \\ooo)");
        return kQvBadSet;
    }
    case kSetLoneBackslash:
        add(line, "it ends in a lone backslash (\\\\ is the byte \\)");
        return kQvBadSet;
    case kSetBackwards:
        add(line, "the range at byte ");
        add_number(line, spot.at + 1);
        add(line, " runs backwards");
        return kQvBadSet;
    case kSetTooLong:
        add(line, "more than 256 bytes");
        return kQvTooLong;
    case kSetUnknownClass:
        add(line, "no class ");
        add_spot(line, text, spot);
        add(line, " (the classes: alnum alpha blank cntrl digit graph lower print punct space "
                  "upper xdigit)");
        return kQvBadBracket;
    case kSetBadEquivalence:
        add_spot(line, text, spot);
        add(line, " must hold exactly one byte ([=c=] is the byte c)");
        return kQvBadBracket;
    case kSetBadCount:
        add(line, "bad count in ");
        add_spot(line, text, spot);
        add(line, " (decimal, or octal after a 0; [c*] fills)");
        return kQvBadBracket;
    case kSetFillInFirst:
        add_spot(line, text, spot);
        add(line, " fills ");
        add(line, second_name);
        add(line, " up to the length of ");
        add(line, first_name);
        add(line, ", so only ");
        add(line, second_name);
        add(line, " may hold it");
        return kQvMisplaced;
    case kSetSecondFill:
        add_spot(line, text, spot);
        add(line, " is a second [c*]: only one may fill a set");
        return kQvMisplaced;
    case kSetClassInSecond:
        add_spot(line, text, spot);
        add(line, ": ");
        add(line, second_name);
        add(line, " takes no class but [:lower:] and [:upper:], each facing one of those in ");
        add(line, first_name);
        return kQvMisplaced;
    case kSetEquivalenceInSecond:
        add_spot(line, text, spot);
        add(line, ": ");
        add(line, second_name);
        add(line, " takes no [=c=], only ");
        add(line, first_name);
        add(line, " does");
        return kQvMisplaced;
    default:
        add_spot(line, text, spot);
        add(line, " faces no [:lower:] or [:upper:] of ");
        add(line, first_name);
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
    start(&line);
    if (result == kSetRead && set->wide_octals == 0)
        return kQvDone;
    if (result == kSetRead)
        add(&line, "Warning: ");
    add(&line, names[which]);
    add(&line, " \"");
    add(&line, text);
    add(&line, "\": ");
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
    add(&line, " is \"");
    add_part(&line, text, made);
    add(&line, "\" and then \"");
    add_part(&line, text, rest);
    add(&line, "\", as tr reads it (an octal escape stops before it passes \\377)");
    if (set->wide_octals > 1) {
        add(&line, "; so are ");
        add_number(&line, set->wide_octals - 1);
        add(&line, " more");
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
    start(&line);
    if (one->count != two->count) {
        add(&line, names[0]);
        add(&line, " has ");
        add_number(&line, one->count);
        add(&line, " byte(s), ");
        add(&line, names[1]);
        add(&line, " ");
        add_number(&line, two->count);
        add(&line, ": both must be of the same length");
        return fail(line, kQvUnequal);
    }
    if (one->count == 0) {
        add(&line, "the sets are empty: a table needs at least one pair");
        return fail(line, kQvUnequal);
    }
    return kQvDone;
}

// --- Writing tables --------------------------------------------------------

struct TableFile {
    const char* path;
    const SwapPair* pairs;
    uint32_t count;
    int handle;
    const char* written;  // where it is written: `path`, or with --force a temporary
};

// With --force each table is written under a temporary name beside its
// own, so that the old table stays until the new one is complete.
char temporary_paths[2][1040];

// `path` with its extension made ".$$$", a name that fits DOS as the path
// does; ".~~~" where the path's own extension starts with "$", so that the
// temporary is never the name of a table of the run, as DOS cuts names
// either.  False when it does not fit in `capacity` bytes.
bool temporary_name(const char* path, char* out, uint32_t capacity)
{
    uint32_t length = 0;
    uint32_t name = 0;
    uint32_t dot = 0;
    split_name(path, &name, &dot, &length);
    const char* extension = dot < length && path[dot + 1] == '$' ? ".~~~" : ".$$$";
    if (dot + 5 > capacity)
        return false;
    uint32_t used = 0;
    for (; used < dot; ++used)
        out[used] = path[used];
    for (uint32_t i = 0; i < 4; ++i)
        out[used++] = extension[i];
    out[used] = '\0';
    return true;
}

int file_failure(const char* path, const char* what, int status)
{
    Line line;
    start(&line);
    add(&line, path);
    add(&line, ": ");
    add(&line, what);
    return fail(line, status);
}

// Closes and removes the files made so far, so that none stays half
// written.
void take_back(TableFile* files, uint32_t made)
{
    for (uint32_t i = 0; i < made; ++i) {
        if (files[i].handle != kNoHandle)
            plat_close(files[i].handle);
        files[i].handle = kNoHandle;
        plat_remove(files[i].written);
    }
}

bool write_all(int handle, const SwapPair* pairs, uint32_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pairs);
    uint32_t size = count * 2;
    uint32_t done = 0;
    while (done < size) {
        int32_t put = plat_write_at(handle, done, bytes + done, size - done);
        if (put <= 0)
            return false;
        done += static_cast<uint32_t>(put);
    }
    return true;
}

bool still_there(const char* path)
{
    int handle = plat_open_read(path);
    if (handle == kNoHandle)
        return false;
    plat_close(handle);
    return true;
}

// Moves each complete temporary over its table's name, in order.  A move
// that fails leaves that name's old table, and the temporaries not moved
// are removed; where DOS removed the old table already, the new one stays
// under its temporary name, and the message says so.
int move_tables(TableFile* files, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (plat_rename(files[i].written, files[i].path))
            continue;
        Line line;
        start(&line);
        add(&line, files[i].path);
        add(&line, ": ");
        add(&line, plat_reason());
        uint32_t kept = !kRenameInOneStep && !still_there(files[i].path) ? 1 : 0;
        if (kept != 0) {
            add(&line, "; the new table is kept as ");
            add(&line, files[i].written);
        }
        if (i > 0) {
            add(&line, "; ");
            add(&line, files[0].path);
            add(&line, " holds the new table already");
        }
        fail(line, kQvWrite);
        take_back(files + i + kept, count - i - kept);
        return kQvWrite;
    }
    return kQvDone;
}

// Creates every table first, each as a new file, then writes, flushes and
// closes them; on any failure none of them is left.  With `replace` they
// are written under temporary names, and only once all are complete moved
// over their own names, old tables or not.
int write_tables(TableFile* files, uint32_t count, bool replace)
{
    for (uint32_t i = 0; i < count; ++i) {
        files[i].written = files[i].path;
        if (!replace)
            continue;
        if (!temporary_name(files[i].path, temporary_paths[i], sizeof temporary_paths[i]))
            return file_failure(files[i].path, word_text(kWordNameTooLong), kQvWrite);
        files[i].written = temporary_paths[i];
    }
    for (uint32_t i = 0; i < count; ++i) {
        files[i].handle = plat_create(files[i].written);
        if (files[i].handle == kFileExists) {
            files[i].handle = kNoHandle;
            take_back(files, i);
            const char* why = replace
                                  ? "exists already (--force writes the new table there first)"
                                  : "exists already (--force replaces it)";
            return file_failure(files[i].written, why, kQvExists);
        }
        if (files[i].handle == kNoHandle) {
            const char* reason = plat_reason();
            take_back(files, i);
            return file_failure(files[i].written, reason, kQvWrite);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        TableFile& f = files[i];
        bool ok = write_all(f.handle, f.pairs, f.count) && plat_sync(f.handle);
        bool closed = plat_close(f.handle);
        if (closed)
            f.handle = kNoHandle;
        if (!ok || !closed) {
            const char* reason = plat_reason();
            // The reason goes before the removals, which may change it.
            file_failure(f.path, reason, kQvWrite);
            take_back(files, count);
            return kQvWrite;
        }
    }
    return replace ? move_tables(files, count) : kQvDone;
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
    add(line, "pair ");
    add_number(line, index + 1);
    add(line, " (");
    add_byte(line, pair.first);
    add(line, " <-> ");
    add_byte(line, pair.second);
    add(line, ")");
}

// A table of pairs undoes itself only when no byte is in two of them: a
// later pair that holds a byte of an earlier one either never acts, or
// acts for its other byte alone, which a second run does not bring back.
int check_pairs_apart(const SwapPair* pairs, uint32_t count)
{
    int16_t pair_of[256];
    for (int b = 0; b < 256; ++b)
        pair_of[b] = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t both[2] = {pairs[i].first, pairs[i].second};
        for (uint8_t b : both) {
            if (pair_of[b] < 0) {
                pair_of[b] = static_cast<int16_t>(i);
                continue;
            }
            if (pair_of[b] == static_cast<int16_t>(i))
                continue;  // a pair of two equal bytes
            Line line;
            start(&line);
            add_byte(&line, b);
            add(&line, " is in ");
            add_pair(&line, static_cast<uint32_t>(pair_of[b]), pairs[pair_of[b]]);
            add(&line, " and ");
            add_pair(&line, i, pairs[i]);
            add(&line, ": a table undoes itself only when no byte is in two pairs"
                       " (map writes a one-way recoding)");
            return fail(line, kQvSharedByte);
        }
    }
    return kQvDone;
}

int run_pairs(const char* out, const char* one_text, const char* two_text, bool replace)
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
    TableFile file = {out, first_pairs, first_set.count, kNoHandle, out};
    status = write_tables(&file, 1, replace);
    if (status != kQvDone)
        return status;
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
    start(&line);
    add(&line, lead);
    add_byte(&line, from);
    add(&line, " -> ");
    add_byte(&line, to);
    print_line(line);
}

int run_map(const char* out, const char* from_text, const char* to_text, bool replace)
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
    start(&line);
    if (status == kQvMerge) {
        add_byte(&line, a);
        add(&line, " and ");
        add_byte(&line, b);
        add(&line, " would both become ");
        add_byte(&line, c);
        add(&line, ": a table only exchanges bytes, so no two can become one");
        return fail(line, kQvMerge);
    }
    if (status == kQvSplit) {
        add_byte(&line, a);
        add(&line, " would become both ");
        add_byte(&line, b);
        add(&line, " and ");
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
    TableFile files[2] = {{out, second_pairs, second_count, kNoHandle, out},
                          {second_path, second_pairs, second_count, kNoHandle, second_path}};
    uint32_t tables = 1;
    if (first_count > 0) {
        if (!second_table_name(out, kEightDotThreeNames != 0, second_path, sizeof second_path))
            return file_failure(out, word_text(kWordNameTooLong), kQvWrite);
        files[0].pairs = first_pairs;
        files[0].count = first_count;
        tables = 2;
    }
    status = write_tables(files, tables, replace);
    if (status != kQvDone)
        return status;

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

int run_show(const char* path)
{
    SwapTable table;
    int status = load_swap_table(path, first_pairs, &table);
    if (status != kTableLoaded)
        return status;
    SwapLookup lookup;
    build_swap_lookup(table, &lookup);

    Line line;
    start(&line);
    add(&line, ": ");
    add_number(&line, table.count);
    add(&line, " pair(s), in the order quorvex tries them:");
    print_out("%s%s\n", path, line.text);
    bool decided[256] = {};
    for (uint32_t i = 0; i < table.count; ++i) {
        const SwapPair& p = table.pairs[i];
        start(&line);
        add(&line, "  ");
        add_number(&line, i + 1);
        add(&line, ": ");
        add_byte(&line, p.first);
        add(&line, " <-> ");
        add_byte(&line, p.second);
        if (decided[p.first] && decided[p.second])
            add(&line, "  never acts: earlier pairs decide both of its bytes");
        else if (p.first == p.second)
            add(&line, "  equal bytes: counted as swapped, the byte stays as it is");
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
    for (int x = 0; x < 256; ++x) {
        uint8_t once = lookup.to[x];
        if (lookup.to[once] == x)
            continue;
        start(&line);
        add(&line, "A second run does not undo the first: ");
        add_byte(&line, static_cast<uint8_t>(x));
        add(&line, " -> ");
        add_byte(&line, once);
        add(&line, " -> ");
        add_byte(&line, lookup.to[once]);
        add(&line, ".");
        print_line(line);
        return kQvDone;
    }
    print_out("A second run undoes the first.\n");
    return kQvDone;
}

// The command line the start-up found cut short (argc kLineCut): the
// tool's own closing line for it, as an error line, and nothing written.
int line_cut()
{
    Line line;
    start(&line);
    add(&line, outcome_message(kStatusLineCut));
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
    if (argc == 2 && (same_text(command, "--help") || same_text(command, "-h") ||
                      (kDosLikePlatform && same_text(command, "/?")))) {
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

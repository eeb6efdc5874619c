// SPDX-License-Identifier: MIT
// Entry routine: banner, arguments, table path, and the run's outcome.
//
// Its outcomes and their closing lines are the table in outcomes.h.
//
// Alone on the command line, --help and -h (and /? on Windows and DOS) print
// the usage text, and --version the banner alone; both end with status 0.  A
// command line the start-up found cut short (argc kLineCut) ends the run
// after the banner.
#include "main.h"

#include "output.h"
#include "resume.h"
#include "swap_pass.h"
#include "swap_table.h"
#include "text.h"
#include "words.h"

namespace {

// The run's static buffers, zero at start: the table's path, its pairs,
// and the program's name for the usage text (the longest file name, 255
// bytes, with its terminating zero; 8 on DOS).  The pass keeps its own.
char table_path[kPathBufferSize];
SwapPair table_buffer[kTableBufferSize / 2];
enum { kProgramNameSize = kEightDotThreeNames ? 16 : 256 };
char program_name[kProgramNameSize];

// The table file's identity, taken while it is open, for the pass to tell
// the input from it.
FileId table_id;

const char kExtension[] = ".cxm";

}  // namespace

bool make_table_path(const char* source, TablePathRule rule, char* out,
                     uint32_t capacity)
{
    uint32_t length = text_length(source);
    if (length >= capacity)
        return false;
    // Under the file-name rule, dots that begin the file name (".quorvex")
    // are part of its name, not the start of an extension.
    uint32_t end = length;
    if (rule == kPathExtension)
        end = extension_at(source, 0, true);
    else if (rule == kFileNameExtension)
        end = extension_at(source, file_name_at(source, false), false);
    uint32_t added = rule == kPathAsGiven ? 0 : static_cast<uint32_t>(sizeof kExtension - 1);
    if (end + added >= capacity)
        return false;
    for (uint32_t i = 0; i < end; ++i)
        out[i] = source[i];
    for (uint32_t i = 0; i < added; ++i)
        out[end + i] = kExtension[i];
    out[end + added] = '\0';
    return true;
}

void make_program_name(const char* path, char* out, uint32_t capacity)
{
    const char* start = path;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':')
        start = path + 2;
    for (const char* p = start; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/')
            start = p + 1;
    }
    uint32_t end = extension_at(start, 0, true);
    uint32_t length = 0;
    for (; length < end && length + 1 < capacity; ++length) {
        char c = start[length];
        out[length] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out[length] = '\0';
}

namespace {

int print_usage(const char* self, int status)
{
    make_program_name(self != nullptr ? self : "", program_name, sizeof program_name);
    print_outcome(kStatusUsage, program_name);
    return status;
}

int run(int argc, const char* const* argv)
{
    print_word(kWordBanner, QUORVEX_VERSION);
    // Arguments from a line the start-up found cut short are never used:
    // the cut may have made another file name of one.
    if (argc == kLineCut)
        return print_outcome(kStatusLineCut);

    const char* self = plat_self_path(argc > 0 ? argv[0] : "");
    if (argc != 2 && argc != 3)
        return print_usage(self, kStatusUsage);
    // Alone on the command line, the usual flags; any other argument is a
    // file name ("./--help" reaches a file of that name).
    if (argc == 2 && asks_for_help(argv[1])) {
        print_usage(self, 0);
        // The help alone (not the usage of a wrong count) points on to tables.
        print_word(kWordHelpTables);
        return 0;
    }
    if (argc == 2 && same_text(argv[1], "--version"))
        return 0;
    // The record of a cut run that is not to be finished goes on request.
    if (argc == 3 && same_text(argv[1], "--drop-record"))
        return drop_record(argv[2]);

    // The table path: the one given, or the executable's own path with
    // ".cxm" in place of its extension.  One that does not fit is never
    // truncated and opened.
    const char* source = argc == 3 ? argv[2] : self;
    TablePathRule rule = argc == 3 ? kPathAsGiven
                         : kDosLikePlatform ? kPathExtension
                                            : kFileNameExtension;
    // A default table that cannot be opened is most likely none put there:
    // its reason line says that a table can be given.
    const char* hint = argc == 3 ? "" : word_text(kWordDefaultTableHint);
    if (source == nullptr || !make_table_path(source, rule, table_path, sizeof table_path)) {
        const char* name = source != nullptr ? source : argv[0];
        print_outcome(kStatusTableOpen, name);
        print_reason(name, source != nullptr ? reason_text(kReasonNameTooLong) : word_text(kWordOwnPathUnknown),
                     hint);
        return kStatusTableOpen;
    }

    SwapTable table;
    int status = load_swap_table(table_path, table_buffer, &table, &table_id, hint);
    if (status != kTableLoaded)
        return status;

    SwapCount count = 0;
    status = swap_in_place(argv[1], table, TableFile{table_path, &table_id}, &count);
    if (status != kPassDone)
        return status;

    char digits[24];
    return print_outcome(kStatusDone, decimal_text(count, digits, sizeof digits));
}

}  // namespace

int quorvex_main(int argc, const char* const* argv)
{
    int status = run(argc, argv);
    flush_output();
    return status;
}

// SPDX-License-Identifier: MIT
// The core's own words: the reasons the core gives for a refusal of its
// own (not the system's, nor a layer's: those are in platform/reasons.h),
// which it prints after a name in the reason line, and the fixed texts
// around a run: the banner, the help's pointer to tables, the oversize
// warning, the hints and the record's messages.  The test drivers read the
// texts from this file (tests/qvtest/texts.py), so keep each entry's
// X(Name, "text" ...) shape.
#ifndef QUORVEX_WORDS_H
#define QUORVEX_WORDS_H

#include "platform/reasons.h"

#define QUORVEX_WORDS(X)                                                                    \
    X(EndedEarly, "file ended before the size it had at the start")                        \
    X(OwnPathUnknown, "the program's own path is unknown")                                 \
    X(UnknownError, "unknown error")                                                       \
    X(Banner, "Quorvex v%s\n"                                                              \
              "Copyright (c) 2026 the Quorvex developers\n"                                \
              "\n")                                                                        \
    X(HelpTables, "Tablefile: byte pairs, each swapped both ways; qvtable makes and "      \
                  "shows them.\n")                                                         \
    X(Oversize, "Table file size exceeds buffersize, all data after the first 512 bytes "  \
                "were ignored.\n")                                                         \
    X(OptionHint, " (the options are --help, --version and --drop-record)")                 \
    X(DefaultTableHint, " (the default table; a table can be given as the second argument)") \
    X(Resuming, "finishing a cut run of this table, rewritten up to byte ")                  \
    X(RecordTable, "a cut run of another table is unfinished here")                          \
    X(RecordSize, "the file's size changed since a run was cut")                              \
    X(RecordChanged, "the file changed since a run was cut (or a sector was torn)")          \
    X(RecordDamaged, "the record of a cut run is damaged")                                   \
    X(FinishWith, "; finish it with the table ")                                              \
    X(DropWith, "; or drop its record: quorvex --drop-record ")                              \
    X(NoRecordPlace, "no record can be kept here, so a cut run could not be finished")       \
    X(RecordNotKept, "the record of the run could not be kept")                              \
    X(RecordDropped, "The record of a cut run was dropped; the file was not changed.\n")     \
    X(NoRecord, "The file holds no record of a cut run; nothing was changed.\n")

// kReasonReadOnly, kReasonInUse, ...
enum Word {
#define QUORVEX_WORD_CODE(name, text) kWord##name,
    QUORVEX_WORDS(QUORVEX_WORD_CODE)
#undef QUORVEX_WORD_CODE
    kWordCount
};

const char* const kWords[kWordCount] = {
#define QUORVEX_WORD_TEXT(name, text) text,
    QUORVEX_WORDS(QUORVEX_WORD_TEXT)
#undef QUORVEX_WORD_TEXT
};

// The text of `word`.
inline const char* word_text(Word word)
{
    return kWords[word];
}

#endif

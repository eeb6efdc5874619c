// SPDX-License-Identifier: MIT
// The tool's own words: the reasons it gives for a refusal of its own (not
// the system's), which the layers and the core print after a name in the
// reason line, and the fixed texts around a run: the banner, the help's
// pointer to tables, the oversize warning and the option hint.  A layer
// keeps a code (kWordReadOnly, ...) and takes the text from here; the test
// drivers read the texts from this file (tests/qvtest/texts.py), so keep
// each entry's X(Name, "text" ...) shape.  Nothing else of the core is a
// layer's to include.
//
// A folder has two entries, one per letter case, as the two cannot share
// one without changing a line: Directory ("Is a directory") is the Windows
// layer's, which words its refusals as the POSIX build's system reasons do
// (glibc's text for EISDIR), so that both builds tell the same;
// DosDirectory ("is a directory") is the DOS layer's, whose reasons are in
// lower case as DOS's own are ("file not found", "is a device").
#ifndef QUORVEX_WORDS_H
#define QUORVEX_WORDS_H

#define QUORVEX_WORDS(X)                                                                    \
    X(ReadOnly, "read-only")                                                               \
    X(InUse, "in use by another program")                                                  \
    X(NotRegular, "not a regular file")                                                    \
    X(Directory, "Is a directory")                                                         \
    X(NameTooLong, "File name too long")                                                   \
    X(SizeChanged, "file changed size during the run")                                     \
    X(EndedEarly, "file ended before the size it had at the start")                        \
    X(HoldsMore, "file holds more than its size")                                          \
    X(OwnPathUnknown, "the program's own path is unknown")                                 \
    X(UnknownError, "unknown error")                                                       \
    X(DosDevice, "is a device")                                                            \
    X(DosDirectory, "is a directory")                                                      \
    X(DosDiskFull, "disk full")                                                            \
    X(DosMisplaced, "position out of reach")                                               \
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

// kWordReadOnly, kWordInUse, ...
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

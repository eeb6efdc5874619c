// SPDX-License-Identifier: MIT
// Every way a run ends: its exit status and the closing line it prints on
// standard output.  The code prints the lines from this table, and the test
// drivers read them from it (tests/qvtest/texts.py), so keep each entry's
// X(Name, STATUS, "text" ...) shape.
#ifndef QUORVEX_OUTCOMES_H
#define QUORVEX_OUTCOMES_H

#define QUORVEX_OUTCOMES(X)                                                                 \
    X(Done, 0, "Done, %s character(s) has been swapped.\n")                                \
    X(Usage, 2,                                                                            \
      "%s Filename Tablefile\n"                                                            \
      "Tablefile is optional, by default a .cxm named after this executable is used\n")    \
    X(InputOpen, 3, "Can't open the input file for writing.\n")                            \
    X(InputEmpty, 4, "The input file is empty.\n")                                         \
    X(InputWrite, 5, "Failed to overwrite the input file.\n")                              \
    X(TableOpen, 6, "Unable to open the table file: %s\n")                                 \
    X(TableSize, 7, "Unable to query the table file size.\n")                              \
    X(TableOdd, 8, "Table file size is odd, it must contain byte pairs.\n")                \
    X(TableEmpty, 9, "The table file is empty, dude.\n")                                   \
    X(TableRead, 10, "Unable to read the table file.\n")                                   \
    X(InputRead, 11, "Failed to read the input file.\n")                                   \
    X(Interrupted, 12,                                                                     \
      "Interrupted, %s byte(s) from the start have been rewritten, the rest is as it "     \
      "was.\n")                                                                            \
    X(RecordUnfit, 13,                                                                     \
      "The input file holds a cut run that this run cannot finish; nothing was changed.\n") \
    X(TableIsInput, 14, "The table file is the input file itself: %s\n")                   \
    X(LineCut, 15, "The command line may have been cut short; nothing was done.\n")

// kStatusDone, kStatusUsage, kStatusInputOpen, ...
enum OutcomeStatus {
#define QUORVEX_OUTCOME_STATUS(name, status, text) kStatus##name = status,
    QUORVEX_OUTCOMES(QUORVEX_OUTCOME_STATUS)
#undef QUORVEX_OUTCOME_STATUS
};

// A run outcome: an exit status with its closing line ("%s": a name or a
// count, given when it is printed).
struct RunOutcome {
    int status;
    const char* message;
};

const RunOutcome kOutcomes[] = {
#define QUORVEX_OUTCOME_ENTRY(name, status, text) {status, text},
    QUORVEX_OUTCOMES(QUORVEX_OUTCOME_ENTRY)
#undef QUORVEX_OUTCOME_ENTRY
};

// The closing line of `status`, or null for a status of no outcome.
inline const char* outcome_message(int status)
{
    for (const RunOutcome& outcome : kOutcomes) {
        if (outcome.status == status)
            return outcome.message;
    }
    return nullptr;
}

#endif

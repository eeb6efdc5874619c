// SPDX-License-Identifier: MIT
// The reasons a layer gives for a refusal of its own, not the system's,
// which plat_reason reports and the core prints after a name in the reason
// line; the core gives some of them too, for the same refusal found its own
// way (a size that moved, a name too long).  A layer keeps a code
// (kReasonReadOnly, ...) and takes the text from here: this is the one
// header of the tool's a layer includes besides the seam's.  The test
// drivers read the texts from this file (tests/qvtest/texts.py), so keep
// each entry's X(Name, "text") shape.
//
// A folder has two entries, one per letter case, as the two cannot share
// one without changing a line: Directory ("Is a directory") is the Windows
// layer's, which words its refusals as the POSIX build's system reasons do
// (glibc's text for EISDIR), so that both builds tell the same;
// DosDirectory ("is a directory") is the DOS layer's, whose reasons are in
// lower case as DOS's own are ("file not found", "is a device").
#ifndef QUORVEX_PLATFORM_REASONS_H
#define QUORVEX_PLATFORM_REASONS_H

#define QUORVEX_REASONS(X)                                                                  \
    X(ReadOnly, "read-only")                                                               \
    X(InUse, "in use by another program")                                                  \
    X(NotRegular, "not a regular file")                                                    \
    X(Directory, "Is a directory")                                                         \
    X(NameTooLong, "File name too long")                                                   \
    X(SizeChanged, "file changed size during the run")                                     \
    X(HoldsMore, "file holds more than its size")                                          \
    X(DosDevice, "is a device")                                                            \
    X(DosDirectory, "is a directory")                                                      \
    X(DosDiskFull, "disk full")                                                            \
    X(DosMisplaced, "position out of reach")

// kReasonReadOnly, kReasonInUse, ...
enum Reason {
#define QUORVEX_REASON_CODE(name, text) kReason##name,
    QUORVEX_REASONS(QUORVEX_REASON_CODE)
#undef QUORVEX_REASON_CODE
    kReasonCount
};

const char* const kReasonWords[kReasonCount] = {
#define QUORVEX_REASON_TEXT(name, text) text,
    QUORVEX_REASONS(QUORVEX_REASON_TEXT)
#undef QUORVEX_REASON_TEXT
};

// The text of `reason`.
inline const char* reason_text(Reason reason)
{
    return kReasonWords[reason];
}

#endif

// SPDX-License-Identifier: MIT
// The table tool's sets: the text of a set read into its bytes as GNU tr
// reads it in the C locale.  Pure functions: no output, no system.
#ifndef QUORVEX_QVTABLE_SETS_H
#define QUORVEX_QVTABLE_SETS_H

#include <stdint.h>

// A set as read from its text: at most 256 bytes, in order.
enum { kMaxSetBytes = 256 };
struct ByteSet {
    uint8_t bytes[kMaxSetBytes];
    uint32_t count;
    // True where a [:lower:] or [:upper:] starts: tr takes one of those in
    // the second set only where one of them starts in the first.
    bool case_class[kMaxSetBytes];
    // The octal escapes past \377 ("\400" is "\40" and then "0", as tr
    // reads it), and the offset in the text of the first.
    uint32_t wide_octals;
    uint32_t wide_octal_at;
};

// How reading a set ended.
enum SetResult {
    kSetRead = 0,
    kSetBadEscape,            // a backslash before a character of no escape
    kSetLoneBackslash,        // a backslash that ends the text
    kSetBackwards,            // a range whose end comes before its start
    kSetTooLong,              // more than kMaxSetBytes bytes
    kSetUnknownClass,         // [:name:] of no class, or [::]
    kSetBadEquivalence,       // [=x=] of no byte or of more than one
    kSetBadCount,             // [c*n] whose n is no number
    kSetFillInFirst,          // [c*] (or [c*0]) in the first set
    kSetSecondFill,           // a second [c*] in the second set
    kSetClassInSecond,        // a class other than [:lower:] and [:upper:] in the second set
    kSetEquivalenceInSecond,  // [=c=] in the second set
    kSetMisaligned,           // a [:lower:] or [:upper:] of the second set where none starts in the first
};

// The part of the text that a failure names: its offset and length.
struct SetSpot {
    uint32_t at;
    uint32_t length;
};

// Reads `text` as tr reads a set in the C locale: characters, ranges
// "a-z", the escapes \n \r \t \a \b \f \v \\ \- \xH(H) and \o(o)(o), the
// classes [:alpha:] and the rest, equivalence classes [=c=] (the byte c),
// and the repeats [c*n] (n decimal, or octal when it starts with 0) and
// [c*] (as many c as fill the set up to the first set's length).  An
// escaped byte is never a range's dash or a bracket's mark; it may be a
// range's end.  A dash first or last is itself, and so is one after a
// bracket form.  `first` is null for the first set; for the second it is
// the first as read: the second alone may hold [c*], once, and takes no
// class but [:lower:] and [:upper:], each where one of those starts in the
// first, and no [=c=].  On failure `*spot` is the failing part of the text.
int read_set(const char* text, const ByteSet* first, ByteSet* set, SetSpot* spot);

#endif

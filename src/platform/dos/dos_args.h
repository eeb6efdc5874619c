// SPDX-License-Identifier: MIT
// Splitting the DOS command tail into an argument vector.
#ifndef QUORVEX_DOS_ARGS_H
#define QUORVEX_DOS_ARGS_H

#include <stdint.h>

// Blanks and tabs separate arguments; double quotes group text and are
// removed; a backslash before a double quote makes the quote literal (any
// other backslash stays as it is).  A pair of quotes with nothing between
// them is an empty argument.  The tail ends at `length` bytes, a CR or a
// zero byte.
//
// `argv[0]` becomes `program`; the arguments are copied, each
// zero-terminated, into `text` (2 * length bytes are always enough).  At
// most `max_args` entries, argv[0] included, are filled, followed by a null
// pointer, so `argv` holds max_args + 1.  Returns the count.
int split_command_tail(const char* tail, uint32_t length, const char* program,
                       char* text, const char** argv, int max_args);

// A tail of this length or more fills the PSP (81h to FEh, its CR at FFh):
// a longer line is cut there, by DOSBox's shell without a word, and a line
// of exactly this length cannot be told from a cut one.  The start-up
// hands such a tail to the tool as kLineCut (platform.h), never split.
enum { kTailFull = 126 };

#endif

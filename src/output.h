// SPDX-License-Identifier: MIT
// The tool's messages: one formatter, one escaping rule, one place for line
// ends, and the buffers of standard output and standard error.  The
// platform only writes the bytes (plat_write_stream).
#ifndef QUORVEX_OUTPUT_H
#define QUORVEX_OUTPUT_H

#include "platform/platform.h"
#include "words.h"

// Prints to standard output.  Understands exactly "%s", a zero-terminated
// text such as a file name, printed with every byte below 0x20 and the byte
// 0x7F shown as "\x" and two lower-case hex digits, so that no name can end
// a line or steer a terminal.  Each "\n" becomes the platform's line end.
// Line-buffered on a terminal, buffered otherwise until flush_output.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the closing line of `status` (outcomes.h) the same way, with the
// values its "%s" take; returns the status.
int print_outcome(int status, ...);

// Prints one of the tool's own texts (words.h) the same way, with the
// values its "%s" take; `word` is a Word, passed as an int for va_start.
void print_word(int word, ...);

// Prints to standard error the same way, after what waits for standard
// output, so that the two keep their order on a shared terminal or file.
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names the running program in the reason lines ("quorvex" unless told).
void set_program_name(const char* program);

// The reason line after a failure: "PROGRAM: NAME: REASON", and `after`
// right after the reason (a hint; nothing by default).
void print_reason(const char* name, const char* reason, const char* after = "");

// Writes out what waits in both buffers.
void flush_output();

// The status line's own door to standard error (the progress line's, the
// one caller): writes `text`, which starts with "\r" and ends no line, at
// once, past the buffers, with blanks over the rest of a longer line drawn
// before, and notes the line as showing.  Every message clears it first.
void write_status_line(const char* text, uint32_t length);

// Clears a status line that is showing, so that the next text starts a
// line.
void clear_status_line();

// The decimal digits of `value`, at the end of `out` (`capacity` >= 21).
const char* decimal_text(FilePos value, char* out, uint32_t capacity);

// One line of text in the making, for the messages built piece by piece
// (the progress line, the table tool's): what does not fit in `limit`
// bytes is left out, and `text` stays zero-terminated.
enum { kLineSize = 240 };
struct Line {
    char text[kLineSize];
    uint32_t used;
    uint32_t limit;
};

// Empties `line`, to hold at most `limit` bytes (kLineSize - 1 at most).
void start_line(Line* line, uint32_t limit = kLineSize - 1);

// Adds `text`, or as much of it as fits.
void add_text(Line* line, const char* text);

// Adds the decimal digits of `value`.
void add_number(Line* line, FilePos value);

// "PROGRAM: TEXT" on standard error, as print_err prints it: the line of a
// failure that names no file.
void print_failure(const Line& line);

#endif

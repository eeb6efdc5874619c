// SPDX-License-Identifier: MIT
// What the files of the 32-bit Windows layer share, and nothing more; no
// core file includes this.  The layer implements the platform seam on
// KERNEL32's wide calls: the arguments as UTF-16 from the C run time's wide
// start-up, files opened, read and written through CreateFileW, ReadFile
// and WriteFile, the program's own path from GetModuleFileNameW (in its
// long form), and the stack guard from the time, the counters and the
// addresses that change from run to run.  The write-back that reaches the
// file's end goes through a view of a file mapping, which cannot extend the
// file; a rewritten file is locked whole (LockFileEx) beside its share
// mode, so that programs which only lock, Linux ones under Wine included,
// keep out too; Ctrl-C and Ctrl-Break end the process at once with
// STATUS_CONTROL_C_EXIT.
//
// The core handles every path and name as bytes; on Windows those bytes are
// UTF-8 (strictly, WTF-8: a lone surrogate that Windows allows in a name is
// kept as its three-byte form, so every name Windows can hold survives the
// round trip).  Names are converted only here, at the seam.  Output goes to
// a console as UTF-16 through WriteConsoleW, and to a file or pipe as UTF-8;
// a lone surrogate, which neither can show, goes out as U+FFFD.
//
// The files: win32_files.cpp (the file calls, paths, handles and reasons),
// win32_records.cpp (the record of a cut run), win32_streams.cpp (the two
// output streams and the console conversion), win32_startup.cpp (wmain, the
// arguments, the standard streams' repair, Ctrl-C, the stack guard, the
// program's path and the clock).
#ifndef QUORVEX_WIN32_LAYER_H
#define QUORVEX_WIN32_LAYER_H

#define WIN32_LEAN_AND_MEAN

#include "platform/platform.h"
#include "platform/reasons.h"

#include <windows.h>

namespace win32_layer {

// The longest path Windows has, in UTF-16 units, with its terminating zero.
enum { kWidePathUnits = 32768 };
// UTF-8 takes at most three bytes per UTF-16 unit (a surrogate pair, two
// units, takes four).
enum { kUtf8PerUnit = 3 };

// ---- Text conversion ------------------------------------------------------

// UTF-16 to UTF-8 (win32_startup.cpp).
bool utf16_to_utf8(const wchar_t* in, char* out, uint32_t capacity);

// Incremental UTF-8 decoder (win32_streams.cpp).  utf8_feed() takes one
// byte and gives the number of code points completed (0 or 1; 2 when a
// broken sequence is followed by a byte that stands on its own).  A byte
// that cannot start or continue a sequence becomes U+FFFD; surrogates
// encoded on their own are accepted, as utf16_to_utf8 makes them.
struct Utf8Decoder {
    uint32_t code;
    uint32_t minimum;
    int pending;
    bool broken;  // set once any U+FFFD stood in for broken bytes
};

int utf8_feed(Utf8Decoder* d, uint8_t byte, uint32_t* points);

int put_utf16(uint32_t point, wchar_t* out);

// ---- Reasons (win32_files.cpp) --------------------------------------------

// Why the last failed file call failed: the system's error code, or one of
// the tool's own reasons (platform/reasons.h, as the POSIX build words the same refusal)
// where the refusal is the layer's.  Output never touches these.
enum { kSystemsReason = -1 };
extern DWORD last_error;
extern int last_word;

void failed_with(DWORD error);
void failed_as(Reason why);
void failed();

// ---- Paths (win32_files.cpp) ----------------------------------------------

// The last path wide_path converted, as given.
extern wchar_t given_path[kWidePathUnits];

bool starts_with(const wchar_t* text, const wchar_t* prefix);

const wchar_t* wide_path(const char* path);
const wchar_t* long_form();

// ---- Handles (win32_files.cpp) --------------------------------------------

// `at` is the file pointer where a checked write left it; `at_known` is
// cleared by every other call that moves it.  `mute` marks a character
// device other than a console (NUL, a serial port such as COM1 or AUX): it
// reads as empty, never waiting for a byte that may never come.
struct HeldFile {
    HANDLE os;
    bool disk;
    bool mute;
    bool at_known;
    FilePos at;
};

HeldFile* file_of(int handle);

// ---- The record of a cut run (win32_records.cpp) --------------------------

// The input `handle` is being closed: its record's place closes with it.
void record_closing(int handle);

// ---- Standard output and standard error (win32_streams.cpp) ---------------

// The core hands over UTF-8 text with CR LF line ends.  A console gets it as
// UTF-16 through the wide call; a file or pipe gets the bytes as they are.
// Either way a lone surrogate (the three bytes ED A0..BF xx that the
// argument conversion makes of one) goes out as U+FFFD, so a file or pipe
// always receives valid UTF-8 and a console shows what a file would.  A
// sequence cut between two writes is kept for the next one: the console's
// decoder holds its bytes, and `held` the start of a possible lone
// surrogate (ED, or ED and its second byte) on the way to a file.
struct Output {
    HANDLE os;  // null when there is no such stream, or it failed
    bool console;
    Utf8Decoder decoder;
    uint8_t held[2];
    uint32_t held_count;
};

extern Output outputs[2];  // standard output, standard error

void finish_output(Output* output);

}  // namespace win32_layer

#endif

// SPDX-License-Identifier: MIT
// The one seam between the tool and the system.
//
// The core (main, swap_table, swap_pass) reaches files and standard output
// only through these free functions; each build links exactly one
// implementation (posix, win32, dos), and the tests link a fault-injecting
// one.  Every call reports failure in its result; none of them prints.
#ifndef QUORVEX_PLATFORM_H
#define QUORVEX_PLATFORM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Per-build sizes.  The DOS build keeps 32-bit unsigned positions and counts
// (its files stay below 4 GiB) and a 32 KiB transfer buffer; the hosted
// builds keep them in 64 bits and move 64 KiB per chunk.
#if defined(QUORVEX_DOS16)
typedef uint32_t FilePos;
typedef uint32_t SwapCount;
// 32 KiB: a whole number of clusters on every FAT disk up to 32 KiB
// clusters, so chunks start on cluster boundaries and DOS moves whole
// sectors straight between disk and buffer; and it leaves the data segment
// room to spare.  QUORVEX_DOS_TRANSFER_SIZE sets another size: the
// benchmark's variants (bench/freedos_bench.py) and the small fuzz target.
#if defined(QUORVEX_DOS_TRANSFER_SIZE)
enum { kTransferSize = QUORVEX_DOS_TRANSFER_SIZE };
#else
enum { kTransferSize = 32 * 1024 };
#endif
#else
typedef uint64_t FilePos;
typedef uint64_t SwapCount;
enum { kTransferSize = 64 * 1024 };
#endif

// The table buffer: the table file's first 512 bytes (256 pairs), or the
// program name for the usage text.
enum { kTableBufferSize = 512 };

// Windows and DOS: "/?" asks for help too, and the default table replaces
// everything from the last "." of the program's whole path, as tables placed
// there have always been found.  POSIX: the program's file name has no
// extension as a rule, so only the file name's own one is replaced.
#if defined(_WIN32) || defined(QUORVEX_DOS16)
enum { kDosLikePlatform = 1 };
#else
enum { kDosLikePlatform = 0 };
#endif

// A handle is a small non-negative integer; kNoHandle marks a failed open.
enum { kNoHandle = -1 };

// Opens an existing file read-only, in binary mode, never creating it.  Other
// processes may go on reading and writing it.  A pipe or device may be
// opened (its size then reads as 0); a directory may not.  Opening never
// blocks waiting for a writer.
int plat_open_read(const char* path);

// Opens an existing regular file for reading and writing in place, in binary
// mode, never creating or truncating it, and keeps other writers out for as
// long as it stays open.  Fails for anything but a regular file, for a file
// marked read-only, and for a file another process holds open for writing.
int plat_open_rewrite(const char* path);

// Reads up to `count` bytes at the current position (the table file, which
// may be a pipe or a device).  Returns the number read, 0 at end of file, -1
// on failure.  An interrupted call is retried.
int32_t plat_read(int handle, void* buffer, uint32_t count);

// Reads up to `count` bytes from the absolute position `position` (the input
// file's chunks).  Returns the number read, 0 at end of file, -1 on failure,
// a position the platform cannot reach included.  An interrupted call is
// retried.
int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count);

// Writes up to `count` bytes at the absolute position `position`.  Returns
// the number stored (possibly fewer than asked, 0 when nothing could be
// stored), -1 on failure, including a write that did not land at `position`
// or did not move on as a regular file's does.  An interrupted call is
// retried.
int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count);

// The size of an open file in bytes, as the system reports it now; a
// character device or pipe reports 0.  The pass asks before every write-back.
bool plat_size(int handle, FilePos* size);

// Flushes what was written through the handle to stable storage.
bool plat_sync(int handle);

// Releases the handle.
bool plat_close(int handle);

// The full path of the running executable as the system reports it (not the
// word typed).  `argv0` is entry 0 as the start-up delivered it; builds whose
// start-up already stores the system's path there hand it back.  Returns a
// zero-terminated text that stays valid for the whole run, or a null
// pointer when the system cannot tell it completely.
const char* plat_self_path(const char* argv0);

// Formatted printing to standard output in text mode (each "\n" ends a line
// as the platform writes line ends: LF on POSIX, CR LF on Windows and DOS).
// Understands exactly "%s", a zero-terminated text such as a file name,
// printed with every byte below 0x20 and the byte 0x7F shown as "\x" and two
// lower-case hex digits, so that no name can end a line or steer a terminal.
// Line-buffered on a console, buffered when redirected, written out at exit.
void plat_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The tool's entry routine, called by each platform's start-up with the
// argument vector; its result becomes the process exit status.
int quorvex_main(int argc, const char* const* argv);

#endif

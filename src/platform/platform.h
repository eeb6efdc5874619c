// SPDX-License-Identifier: MIT
// The one seam between the tool and the system.
//
// The core (main, swap_table, swap_pass, resume, turns, output, progress,
// and the table tool's qvtable) reaches the system only through these free
// functions and those of platform/workers.h: files (open, read, write, the
// pass's write-back, size, flush, close, touch, identity, and for the
// table tool create, remove and rename), the record of a cut run, the two
// output streams, a millisecond clock, the interrupt flag, and the pass's
// workers.  Each build links exactly one implementation (posix, win32,
// dos; the one-stream builds take their worker calls from one_worker.cpp),
// and the tests link a fault-injecting one.  Every call reports failure in
// its result; none of them prints.  The build's constants are in config.h;
// a layer's own words for a refusal come from platform/reasons.h; a layer
// includes no header of the core.
//
// What every call may rely on, and no more:
// - Calls come in any order the contract of each allows.  Reads and
//   write-backs of an open file may come at any positions, in any order,
//   and a write-back need not follow a read of the same bytes.
// - Several workers (platform/workers.h) may make file calls at the same
//   time, on the same handle, write-backs among them.  A layer keeps what a
//   call needs in state of the call's own, or makes its shared state safe
//   for that.
// - The reason of a failed call (plat_reason) is kept per thread: a worker
//   reads the reason of its own last failed call, whatever other workers
//   called meanwhile.
// - A path, like any buffer the core passes, is the caller's only for the
//   call: a layer that needs a name later keeps a copy of its own.
// - The core closes every handle it opened, on every path, before it
//   returns from its entry routine; a layer closes nothing on its behalf.
// - The record calls (plat_record_*) come one at a time, from one worker
//   at a time, never two at once; the file calls beside them may come from
//   any worker.
#ifndef QUORVEX_PLATFORM_H
#define QUORVEX_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "platform/config.h"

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

// Writes up to `count` bytes at the absolute position `position` (the
// table tool's new files).  Returns the number stored (possibly fewer than
// asked, 0 when nothing could be stored), -1 on failure, including a write
// that did not land at `position` or did not move on as a regular file's
// does.  An interrupted call is retried.
int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count);

// The pass's write-back of a chunk into the file opened by
// plat_open_rewrite, whose size was `size_at_start` when the run began.
// Returns as plat_write_at does.  Fails, with "file changed size during the
// run" as its reason, when the file's size is not `size_at_start` any more;
// and a write that reaches that size never extends the file: where another
// process cuts it meanwhile, the write fails.  Each call checks the size
// afresh (the layer does it with the write's own calls where it can), so
// the caller asks for no size between write-backs.
int32_t plat_write_back(int handle, FilePos position, const void* buffer, uint32_t count,
                        FilePos size_at_start);

// The size of an open file in bytes, as the system reports it now; a
// character device or pipe reports 0.  The pass asks at the start and after
// the flush.
bool plat_size(int handle, FilePos* size);

// Flushes what was written through the handle to stable storage.
bool plat_sync(int handle);

// Releases the handle.
bool plat_close(int handle);

// The identity of an open file: which file of the system it is, whatever
// name reached it.  Two records of the same known kind whose bytes are
// equal are one file; the core compares them whole and reads nothing in
// them.  kind is kFileIdUnknown, or one of the layer's own kinds (a layer
// with more than one way to tell marks each, and records of two kinds are
// never taken for one file).
enum { kFileIdUnknown = 0 };
struct FileId {
    uint8_t kind;
    uint8_t bytes[kFileIdBytes];
};

// Takes the identity of the file `handle` holds, opened from `path` (by
// plat_open_read or plat_open_rewrite), into `id`: every byte of it is set,
// those the layer does not use to 0.  The run compares the table's with the
// input's, so that it never rewrites the table with itself: the same file
// opened by another name (a hard or symbolic link, "./t.cxm" for "t.cxm",
// another letter case or an 8.3 alias where names are found so) gives equal
// records, and two different files never do.  POSIX: the device and inode
// numbers; Windows: the volume serial number and the file index (the
// 128-bit file ID where the file system has one); DOS: the canonical name
// of `path` (TRUENAME, 60h, upper-cased), and on DOS 2, which lacks it, the
// path as given, upper-cased.  Where the layer cannot tell (the system
// does not say, or says what cannot be trusted) and for anything but a
// regular file (a pipe, a device, a console, which is never the input),
// `id` gets kFileIdUnknown and the call returns false.  Reads nothing,
// writes nothing, and leaves what plat_reason reports as it was.
bool plat_file_id(int handle, const char* path, FileId* id);

// The full path of the running executable as the system reports it (not the
// word typed).  `argv0` is entry 0 as the start-up delivered it; builds whose
// start-up already stores the system's path there hand it back.  Returns a
// zero-terminated text that stays valid for the whole run, or a null
// pointer when the system cannot tell it completely.
const char* plat_self_path(const char* argv0);

// The two output streams.  The core formats and buffers every message
// (src/output); a platform only moves bytes and tells whether a stream is a
// terminal.
enum { kStdout = 1, kStderr = 2 };

// Writes `count` bytes to the stream as they are: the core has already put
// in the platform's line ends.  The text is UTF-8; a platform whose console
// wants another form converts it there.  False when not all could be
// written.  Never changes what plat_reason reports.
bool plat_write_stream(int stream, const char* bytes, uint32_t count);

// Whether the stream is an interactive terminal (a console).
bool plat_is_terminal(int stream);

// A short text saying why the calling thread's most recent failed file
// call (open, read, write, write-back, size, sync, close, touch, record,
// create, remove, rename) failed: the system's words ("No such file or
// directory"), or the tool's own from reasons.h for a refusal of the layer's
// ("read-only", "in use by another program", "file changed size during the
// run").  Valid until that thread's next file call.
const char* plat_reason();

// A millisecond clock for the progress line: counts up from an arbitrary
// start and may wrap; only differences of a few hours are used.
uint32_t plat_millis();

// Whether the user asked the run to stop (Ctrl-C, Ctrl-Break) on a build
// that catches it; the pass then ends after the chunk in hand.  Builds that
// let the system end the process report false.
bool plat_interrupted();

// Sets the file's modification time to now, as a write through the handle
// would have: the pass calls it when it left chunks unwritten because
// nothing in them changed.
bool plat_touch(int handle);

// The pass's workers, and the wait and wake their turns are built on, have
// a header of their own: platform/workers.h.

// --- The record of a cut run ---
//
// A run keeps a small record for the input file while it rewrites it, so
// that a run cut part-way (an interrupt, a kill, a power cut) can be
// finished by the same command.  The core makes and reads the record's
// bytes (src/resume); a layer only keeps them: in the file's own metadata
// where the file system offers it (an extended attribute, a named stream),
// else in a small file beside it, named after it.  `handle` is the input
// file as plat_open_rewrite opened it from `path`, and stays open across
// these calls.

// Reads the record kept for the file into `buffer`, at most `capacity`
// bytes.  Returns its length, 0 when the file has none, -1 when one may be
// there but cannot be read (plat_reason tells why), and kRecordsNotKept
// from a layer that keeps no records at all: the run then goes on as runs
// did before there were records, and says nothing of it.
enum { kRecordsNotKept = -2 };
int32_t plat_record_read(int handle, const char* path, void* buffer, uint32_t capacity);

// What plat_record_write tells.
enum RecordWrite {
    kRecordKept = 0,     // on stable storage when the call returns
    kRecordNowhere = 1,  // no place here can hold a record; nothing written
    kRecordFailed = 2    // a place was there but the write failed (plat_reason)
};

// Replaces the file's record with `count` bytes, durably: when it returns
// kRecordKept, the record is on stable storage, where a power cut leaves it
// whole (the old one or the new one, never a mix).  What was written
// through the handle before the call reaches stable storage first, as
// plat_sync puts it there: no record is ever on the disk before the data
// it speaks of (a layer whose flush of the record writes the file's data
// first, as ext4's does, flushes once).
int plat_record_write(int handle, const char* path, const void* bytes, uint32_t count);

// plat_record_write in the background, where the layer can: starts it and
// returns at once; plat_record_finish waits for it and tells what
// plat_record_write would have (and plat_reason why it failed).  The data
// it flushes first is at least what was written through the handle before
// the start.  One at a time: between the two, `bytes` stays as it was and
// no other record call is made; writes through the handle go on.  A layer
// without threads does the whole write in plat_record_start.
void plat_record_start(int handle, const char* path, const void* bytes, uint32_t count);
int plat_record_finish();

// Whether the file lives in memory alone (tmpfs): a power cut leaves
// nothing of it, so only a kill or an interrupt can cut a run over it, and
// a flush costs nothing.
bool plat_in_memory(int handle);

// Removes the file's record wherever the layer keeps it.  True when none
// is left (also when there was none).
bool plat_record_remove(int handle, const char* path);

// The program's entry routine, which each platform's start-up calls plainly
// with the argument vector; its result becomes the process exit status.
// Every program defines it once, in a file of its own that only that
// program links: the tool in src/quorvex_entry.cpp, the table tool in
// src/qvtable_entry.cpp, a test probe in its own source.  A start-up that
// finds the command line may have been cut short (DOS: a tail that fills
// the PSP's 126 bytes) passes kLineCut as argc, with argv[0] alone: the
// program then does nothing but say so.
enum { kLineCut = -1 };
int program_main(int argc, const char* const* argv);

// The tool's and the table tool's own entry routines (src/main.cpp,
// src/qvtable.cpp), which their program_main calls and the tests call
// directly.
int quorvex_main(int argc, const char* const* argv);
int qvtable_main(int argc, const char* const* argv);

// --- Table files made by the table tool (qvtable) ---

// plat_create's result for a name that is taken.
enum { kFileExists = -2 };

// Creates `path` as a new, empty file open for writing in binary mode
// (plat_write_at, plat_sync, plat_close).  A file of that name that exists
// already is left alone and kFileExists returned; kNoHandle on any other
// failure.
int plat_create(const char* path);

// Removes the closed file at `path`.
bool plat_remove(const char* path);

// Moves the closed file `from` to the name `to` in the same folder, where a
// regular file of that name is replaced; anything else there (a folder, a
// device, a pipe) is left alone and the call fails, as it does when `to`
// cannot be replaced (marked read-only, in use).  On failure `from` stays as
// it was.  Where kRenameInOneStep (config.h), `to` names the old file or the
// new one at every moment, and on failure still the old.  DOS cannot replace
// a name: the old `to` is removed first, so a failure after that leaves no
// `to`.
bool plat_rename(const char* from, const char* to);

#endif

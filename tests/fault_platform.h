// SPDX-License-Identifier: MIT
// An in-memory implementation of the platform seam that can make any I/O
// call fail, any write store short or nothing, and any read deliver short, so
// the tests can walk a fault through every call of a run.
#ifndef QUORVEX_FAULT_PLATFORM_H
#define QUORVEX_FAULT_PLATFORM_H

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace fault {

using Bytes = std::vector<uint8_t>;

enum class Call { OpenRead, OpenRewrite, Read, ReadAt, WriteAt, Size, Sync, Close, Touch };
enum { kCallKinds = 9 };

// One I/O call: which, on which handle, at which position (positioned reads
// and writes; 0 for the others), and how many bytes had been printed when
// it was made, so a test can tell what was printed before and after it.
// The call's name, for messages.
const char* call_name(Call call);

struct Record {
    Call call;
    int handle;
    uint64_t position = 0;
    size_t printed = 0;
    std::thread::id thread = {};  // the thread that made the call
};

// Forgets all files, faults, output and recorded calls.
void reset();

// How many handles are open now (a run leaves none, whatever it came to).
size_t open_handles();

// Adds a regular file (or, with `regular` false, a device that reports size 0).
void add_file(const std::string& path, const Bytes& bytes, bool regular = true);
const Bytes& file(const std::string& path);

// What a scheduled call does instead of its normal work.
enum class Fault {
    None,
    Fail,           // the call reports failure
    ShortWrite,     // a write stores only part of what it was given
    NothingStored,  // a write stores nothing and reports 0 (a full medium)
    ShortRead,      // a read delivers only part of what is there
};

// Schedules `kind` for the ordinal-th call (from 1) of the kind `call`.  A
// kind that does not fit the call (a short write for a seek) leaves that
// call alone.
void fault_on(Call call, int ordinal, Fault kind);

// Schedules `kind` for the call made like `call` (its kind, handle and
// position) for the occurrence-th time (from 1): a schedule that holds
// whatever order the workers make their calls in.
void fault_like(const Record& call, int occurrence, Fault kind);

// Another process cuts or extends (with zero bytes) the file at `path` to
// `size` bytes just before the call made like `call` for the occurrence-th
// time.
void resize_like(const Record& call, int occurrence, const std::string& path, uint64_t size);

// Lets the pass run its workers on threads (by default it runs one).
void several_workers(bool on);

// Each write-back takes `microseconds` longer: a slow writer, for which the
// workers waiting for their turns are put to sleep.
void write_back_delay(uint32_t microseconds);

// Opening `alias` reaches the file at `path` (a link, another name of it):
// the same bytes, and the same identity (plat_file_id).  Every file has its
// own identity otherwise; a device has none.
void alias(const std::string& alias, const std::string& path);

// plat_file_id cannot tell any file's identity.
void identity_unknown(bool unknown);

// plat_size reports `size` for the file at `path`, whatever it holds: a
// pseudo-file that passes as regular but tells no size.
void report_size(const std::string& path, uint64_t size);

// Bytes stored by all writes of the run so far.
uint64_t bytes_stored();

// What the run did: every I/O call in order, and everything printed.
const std::vector<Record>& calls();
const std::string& output();
// Everything written to standard error.
const std::string& error_output();

// How often the run set the file's modification time without a write.
uint64_t touches();

// From the n-th I/O call on, the user has asked the run to stop.
void interrupt_after(int n);

// Whether standard error reads as a terminal, and how many milliseconds
// the clock moves at each I/O call (none by default).
void stderr_is_terminal(bool terminal);
void clock_per_call(uint32_t ms);

// What plat_self_path reports; null means the system could not tell.
void set_self_path(const char* path);

}  // namespace fault

namespace fault {

// The table tool's calls.  plat_create makes an empty regular file (and
// records an OpenRewrite-like handle for the writes); the ordinal-th
// plat_create (from 1) fails, 0 for none; reset() clears it.
void create_fails(int ordinal);
// Whether a file of that path exists now (plat_remove takes one away).
bool has_file(const std::string& path);

// The ordinal-th plat_rename (from 1) fails, leaving both names as they
// were; 0 for none.  reset() clears it.
void rename_fails(int ordinal);
// The paths of all files there are now, in order.
std::vector<std::string> file_names();

// The record of a cut run, kept per path in memory and durable at once.
// By default the layer keeps none (kRecordsNotKept); record_place(true)
// keeps them, record_place(false) has no place for one.  The ordinal-th record write
// (from 1) fails; 0 for none.  forget_records() clears them all (reset()
// leaves them, so that a second run finds what a first one kept).
void record_place(bool possible);
void record_write_fails(int ordinal);
bool has_record(const std::string& path);
Bytes& record_of(const std::string& path);
void forget_records();
// Whether plat_in_memory says the files live in memory (reset() leaves it).
void in_memory(bool on);

// The crash model: what a power cut would leave.  The disk holds what was
// flushed (plat_sync); every sector written since may have reached it or
// not, each on its own.  `boundary` is called at each write boundary (just
// before each write-back stores, and just after each record is kept).
void on_boundary(void (*boundary)());
// A file as a power cut now could leave it: the flushed bytes, and each
// sector written since taken from the live file when `keep(sector)` says.
Bytes crash_image(const std::string& path, bool (*keep)(uint64_t sector));
// Puts `bytes` in place of the file, as a new run finds it after the cut.
void set_file(const std::string& path, const Bytes& bytes);

}  // namespace fault

#endif

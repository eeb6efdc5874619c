// SPDX-License-Identifier: MIT
// An in-memory implementation of the platform seam that can make any I/O
// call fail, any write store short or nothing, and any read deliver short, so
// the tests can walk a fault through every call of a run.
#ifndef QUORVEX_FAULT_PLATFORM_H
#define QUORVEX_FAULT_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

namespace fault {

using Bytes = std::vector<uint8_t>;

enum class Call { OpenRead, OpenRewrite, Read, ReadAt, WriteAt, Size, Sync, Close };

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
};

// Forgets all files, faults, output and recorded calls.
void reset();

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

// Schedules `kind` for the n-th I/O call of the run (counted from 1); any
// number of calls may each get one.  A kind that does not fit the call (a
// short write for a seek) leaves that call alone.
void fault_at(int n, Fault kind);

// The n-th I/O call fails; the n-th call, if it is a write, stores short.
void fail_call(int n);
void short_write_call(int n);

// plat_size reports `size` for the file at `path`, whatever it holds: a
// pseudo-file that passes as regular but tells no size.
void report_size(const std::string& path, uint64_t size);

// Another process cuts the file at `path` to `size` bytes just before the
// n-th I/O call.
void truncate_before(int n, const std::string& path, uint64_t size);

// Bytes stored by all writes of the run so far.
uint64_t bytes_stored();

// What the run did: every I/O call in order, and everything printed.
const std::vector<Record>& calls();
const std::string& output();

// What plat_self_path reports; null means the system could not tell.
void set_self_path(const char* path);

}  // namespace fault

#endif

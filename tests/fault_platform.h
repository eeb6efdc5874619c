// An in-memory implementation of the platform seam that can make any one I/O
// call fail, or any one write store short, so the tests can walk a fault
// through every call of a run.
#ifndef QUORVEX_FAULT_PLATFORM_H
#define QUORVEX_FAULT_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

namespace fault {

using Bytes = std::vector<uint8_t>;

enum class Call { OpenRead, OpenRewrite, Read, Write, Tell, Seek, Size, Sync, Close };

struct Record {
    Call call;
    int handle;
};

// Forgets all files, faults, output and recorded calls.
void reset();

// Adds a regular file (or, with `regular` false, a device that reports size 0).
void add_file(const std::string& path, const Bytes& bytes, bool regular = true);
const Bytes& file(const std::string& path);

// The n-th I/O call of the run (counted from 1) fails; with `short_write`,
// the n-th call, if it is a write, stores only part of what it was given.
void fail_call(int n);
void short_write_call(int n);

// What the run did: every I/O call in order, and everything printed.
const std::vector<Record>& calls();
const std::string& output();

// What plat_self_path reports; null means the system could not tell.
void set_self_path(const char* path);

}  // namespace fault

#endif

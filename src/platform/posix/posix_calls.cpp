// SPDX-License-Identifier: MIT
// The POSIX layer's table of system calls (posix_calls.h): every entry
// starts, and in the tool stays, at the system's own function.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/posix/posix_calls.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#if defined(__FreeBSD__) || defined(__DragonFly__)
#include <sys/types.h>
#include <sys/sysctl.h>
#endif

// Keeps a table that pairs the name of each system call with two function pointers, the original
// and the current one. Both start out equal, and posix_call_set later changes only the current
// one, so the original is always there to go back to. The pointers are stored as the generic
// PosixCall type, so a caller must cast one back to the function's real signature before calling
// it. Nothing here locks the table.
#define ENTRY(name) {#name, reinterpret_cast<PosixCall>(&::name), reinterpret_cast<PosixCall>(&::name)}
// A call this system does not have: never called, never set.
#define MISSING(name) {#name, nullptr, nullptr}

// open is variadic, so this wrapper gives the table a function with a fixed signature. It passes
// no mode, so flags must not contain O_CREAT.
int posix_open(const char* path, int flags)
{
    return open(path, flags);
}

int posix_create(const char* path, int flags)
{
    // The umask still trims 0666: with 022 the new file gets 0644.
    return open(path, flags | O_CREAT, 0666);
}

// MISSING fills a slot rather than dropping it, so later entries keep the same index on every
// system.
PosixCallEntry posix_calls[kPosixCallCount] = {
    {"open", reinterpret_cast<PosixCall>(&posix_open), reinterpret_cast<PosixCall>(&posix_open)},
    ENTRY(close),
    ENTRY(read),
    ENTRY(pread),
    ENTRY(pwrite),
    ENTRY(write),
    ENTRY(fcntl),
    ENTRY(flock),
    ENTRY(fstat),
    ENTRY(stat),
    ENTRY(fstatvfs),
    ENTRY(fsync),
#if defined(__linux__)
    ENTRY(fallocate),
    ENTRY(sync_file_range),
#else
    MISSING(fallocate),
    MISSING(sync_file_range),
#endif
    ENTRY(futimens),
    ENTRY(mmap),
    ENTRY(munmap),
    ENTRY(isatty),
    ENTRY(readlink),
    ENTRY(clock_gettime),
    ENTRY(sysconf),
#if defined(__linux__)
    ENTRY(sched_getaffinity),
#else
    MISSING(sched_getaffinity),
#endif
    ENTRY(signal),
    ENTRY(sigaction),
    ENTRY(raise),
    ENTRY(pthread_create),
    ENTRY(pthread_join),
    {"create", reinterpret_cast<PosixCall>(&posix_create),
     reinterpret_cast<PosixCall>(&posix_create)},
    ENTRY(unlink),
    ENTRY(rename),
#if defined(__linux__)
    ENTRY(fsetxattr),
    ENTRY(fgetxattr),
    ENTRY(fremovexattr),
    ENTRY(fstatfs),
#else
    MISSING(fsetxattr),
    MISSING(fgetxattr),
    MISSING(fremovexattr),
    MISSING(fstatfs),
#endif
#if defined(__FreeBSD__) || defined(__DragonFly__)
    ENTRY(sysctl),
#else
    MISSING(sysctl),
#endif
    ENTRY(syscall),
#if defined(__linux__)
    ENTRY(sched_getcpu),
    ENTRY(sched_setaffinity),
#else
    MISSING(sched_getcpu),
    MISSING(sched_setaffinity),
#endif
};

bool posix_call_set(const char* name, PosixCall call)
{
    for (PosixCallEntry& entry : posix_calls) {
        // A missing call has a null original and is skipped, so setting fallocate outside Linux
        // returns false, just like an unknown name.
        if (strcmp(entry.name, name) != 0 || entry.original == nullptr)
            continue;
        // Passing null restores the system's own function.
        entry.current = call != nullptr ? call : entry.original;
        return true;
    }
    return false;
}

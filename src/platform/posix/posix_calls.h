// SPDX-License-Identifier: MIT
// The system calls of the POSIX layer, each reached through one entry of a
// static table: its name, the function called now, and the system's own.
// The shipped tool never changes an entry; a test program that links the
// layer's objects may put a function of its own in place of one (a failing
// fsync, an fstat that lets another process cut the file first), so that
// its faults drive the very code the tool runs.
#ifndef QUORVEX_POSIX_CALLS_H
#define QUORVEX_POSIX_CALLS_H

typedef void (*PosixCall)();

struct PosixCallEntry {
    const char* name;
    PosixCall current;
    PosixCall original;
};

// The table's "open": the layer opens only files that exist, so its open
// takes no mode, and a fortified build checks that no flag asks for one.
int posix_open(const char* path, int flags);

// The table's "create": a new file or an existing one (O_CREAT, mode 0666
// less the umask), for the record kept beside the input where its metadata
// cannot hold it, and for the table tool's new tables (with O_EXCL).
int posix_create(const char* path, int flags);

// One index per entry, in the table's order (posix_calls.cpp).
enum PosixCallIndex {
    kCall_posix_open,
    kCall_close,
    kCall_read,
    kCall_pread,
    kCall_pwrite,
    kCall_write,
    kCall_fcntl,
    kCall_flock,
    kCall_fstat,
    kCall_stat,
    kCall_fstatvfs,
    kCall_fsync,
    kCall_fallocate,
    kCall_sync_file_range,
    kCall_futimens,
    kCall_mmap,
    kCall_munmap,
    kCall_isatty,
    kCall_readlink,
    kCall_clock_gettime,
    kCall_sysconf,
    kCall_sched_getaffinity,
    kCall_signal,
    kCall_sigaction,
    kCall_raise,
    kCall_pthread_create,
    kCall_pthread_join,
    kCall_posix_create,
    kCall_unlink,
    kCall_rename,
    kCall_fsetxattr,
    kCall_fgetxattr,
    kCall_fremovexattr,
    kCall_fstatfs,
    kCall_sysctl,
    kCall_syscall,
    kCall_sched_getcpu,
    kCall_sched_setaffinity,
    kPosixCallCount
};

extern PosixCallEntry posix_calls[kPosixCallCount];

// The function an entry holds now, as the type of the system's own.
template <typename Function>
inline Function posix_call(PosixCallIndex index)
{
    return reinterpret_cast<Function>(posix_calls[index].current);
}

// The layer calls the system as SYSCALL(fstat)(fd, &st).
#define SYSCALL(name) posix_call<decltype(&::name)>(kCall_##name)

// For tests only: puts `call` (of the type of the function the entry
// holds: the system's own, posix_open for "open" or posix_create for
// "create") in the entry named `name`; a null `call` puts the system's own
// back.  False for a name the table does not hold.
bool posix_call_set(const char* name, PosixCall call);

#endif

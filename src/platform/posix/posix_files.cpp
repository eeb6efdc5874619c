// SPDX-License-Identifier: MIT
// The POSIX layer's file calls: opening, reading and writing the input (the
// end write through a mapping of its pages), its size, flush, close, times
// and identity; the reason of the last failed call; and the table tool's
// new files, their removal and their move over an old table.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/posix_layer.h"
#include "platform/reasons.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

// Why the last file call failed: an errno value, or one of the tool's own
// reasons (platform/reasons.h) when the refusal is not the system's.  Each worker thread
// has its own.
enum { kSystemsReason = -1 };
thread_local int last_errno;
thread_local int last_word = kSystemsReason;

}  // namespace

int posix_failed_with(int error)
{
    last_errno = error;
    last_word = kSystemsReason;
    return kNoHandle;
}

void posix_failed_as(Reason why)
{
    last_word = why;
}

PosixReason posix_reason_now()
{
    return PosixReason{last_errno, last_word};
}

void posix_reason_put(PosixReason reason)
{
    last_errno = reason.error;
    last_word = reason.word;
}

namespace {

int refused(int fd, Reason why)
{
    SYSCALL(close)(fd);
    posix_failed_as(why);
    return kNoHandle;
}

// Opens without blocking (a FIFO with no writer must not hang the run) and
// without becoming the controlling terminal, then restores blocking reads.
int open_nonblocking(const char* path, int access)
{
    int fd;
    do
        fd = SYSCALL(posix_open)(path, access | O_BINARY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return posix_failed_with(errno);
    int flags = SYSCALL(fcntl)(fd, F_GETFL);
    if (flags < 0 || SYSCALL(fcntl)(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int error = errno;
        SYSCALL(close)(fd);
        return posix_failed_with(error);
    }
    return fd;
}

// What lock_whole_file tells: both locks taken, or another program holds
// one; any other value is the errno of a lock call that failed.
enum { kLocked = 0, kLockHeld = -1 };

// Takes both kinds of exclusive lock without waiting.  A system without
// open-file-description locks keeps the flock alone.  Only a refusal for a
// lock someone else holds means "in use": a lock call that fails otherwise
// (no locks left, an I/O error) tells its own error.
int lock_whole_file(int fd)
{
    int locked;
    do
        locked = SYSCALL(flock)(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return errno == EWOULDBLOCK ? kLockHeld : errno;
#if defined(F_OFD_SETLK)
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    do
        locked = SYSCALL(fcntl)(fd, F_OFD_SETLK, &whole);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 && (errno == EAGAIN || errno == EACCES))
        return kLockHeld;
    if (locked != 0 && errno != EINVAL)
        return errno;
#endif
    return kLocked;
}

// The write-back that reaches the end of the file goes through a shared
// mapping of its pages: a store into a mapping cannot extend the file, so a
// file that another process cut just before it is never regrown.  (A
// write-back that ends earlier and regrows a cut file is caught by the
// pass's next read, or by the next write-back's size check.)  A store into
// a page the file cannot take raises SIGBUS: a page lost to a cut, or one
// the file system cannot allocate (a hole, or any page on a full medium).
// The handler maps a page of zeros there and notes it, the store goes on
// into that page, and the write stops there: the pages are stored one by
// one, so nothing after the lost one reaches the file.
// The mapping while a store into it is under way, as the handler sees it:
// volatile, so that the compiler keeps the stores around the copy, and the
// thread's own (SIGBUS reaches the thread whose store faulted), so that
// end writes of several workers at once keep apart.
thread_local char* volatile end_bytes;
thread_local volatile size_t end_length;
thread_local volatile sig_atomic_t end_lost;

}  // namespace

long posix_page_size;

void posix_on_bus(int signal_number, siginfo_t* info, void*)
{
    char* at = static_cast<char*>(info->si_addr);
    char* bytes = end_bytes;
    if (bytes != nullptr && at >= bytes && at < bytes + end_length) {
        char* start = bytes + (at - bytes) / posix_page_size * posix_page_size;
        if (SYSCALL(mmap)(start, static_cast<size_t>(posix_page_size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            end_lost = 1;
            return;
        }
    }
    SYSCALL(signal)(signal_number, SIG_DFL);
    SYSCALL(raise)(signal_number);
}

namespace {

enum { kNotMapped = -2 };

// Why the page at `at` could not be stored while the file kept its size, as
// the system puts it.  The page's room is asked for once more, alone, in a
// way that writes no byte and keeps the size: the error of a full medium
// comes back.  Where the room is there after all, the page could not be
// read or written: an I/O error.  Without such a call, a medium with less
// than a page free is full.
int lost_page_error(int handle, FilePos at, FilePos size)
{
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    FilePos left = size - at;
    off_t length = left < static_cast<FilePos>(posix_page_size)
                       ? static_cast<off_t>(left)
                       : static_cast<off_t>(posix_page_size);
    int done;
    do
        done = SYSCALL(fallocate)(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), length);
    while (done != 0 && errno == EINTR);
    if (done == 0)
        return EIO;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
#else
    (void)at;
    (void)size;
#endif
    struct statvfs medium;
    if (SYSCALL(fstatvfs)(handle, &medium) == 0 &&
        static_cast<uint64_t>(medium.f_bavail) * medium.f_frsize <
            static_cast<uint64_t>(posix_page_size))
        return ENOSPC;
    return EIO;
}

// Stores the write through a mapping of the file of `size` bytes;
// kNotMapped when the file cannot be mapped (the caller then writes).
int32_t write_mapped(int handle, FilePos position, const void* buffer, uint32_t count,
                     FilePos size)
{
    if (posix_page_size <= 0)
        return kNotMapped;
    const size_t page = static_cast<size_t>(posix_page_size);
    FilePos start = position - position % page;
    size_t length = static_cast<size_t>(position - start) + count;
    void* map = SYSCALL(mmap)(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle,
                              static_cast<off_t>(start));
    if (map == MAP_FAILED)
        return kNotMapped;
    char* bytes = static_cast<char*>(map);
    const char* from = static_cast<const char*>(buffer);
    const size_t first = static_cast<size_t>(position - start);
    size_t at = first;
    size_t lost_at = 0;
    end_lost = 0;
    end_length = length;
    end_bytes = bytes;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    while (at < length) {
        size_t page_end = (at / page + 1) * page;
        size_t end = page_end < length ? page_end : length;
        memcpy(bytes + at, from + (at - first), end - at);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        if (end_lost != 0) {
            lost_at = at - at % page;
            break;
        }
        at = end;
    }
    end_bytes = nullptr;
    bool lost = end_lost != 0;
    // The mapping's pages go to the file with the others at the flush.
    if (SYSCALL(munmap)(map, length) != 0 && !lost) {
        posix_failed_with(errno);
        return -1;
    }
    if (!lost)
        return static_cast<int32_t>(count);
    // A file that kept its size lost the page to the medium; one whose size
    // moved, to whoever moved it.
    struct stat st;
    if (SYSCALL(fstat)(handle, &st) != 0)
        posix_failed_with(errno);
    else if (static_cast<FilePos>(st.st_size) != size)
        posix_failed_as(kReasonSizeChanged);
    else
        posix_failed_with(lost_page_error(handle, start + lost_at, size));
    return -1;
}

// Starts the disk on what the pass has written, a few MiB at a time, so
// that the flush at the end finds little left to do.  kicked_to is where
// the last range handed to the disk ended, for the file opened last (an
// open for rewriting sets it back to 0).  Workers' write-backs may come at
// once: each claims its range [kicked_to, written_to) by moving kicked_to
// with a compare-exchange, so that every range is handed over by one
// caller alone.  A write-back that ends at or before kicked_to hands over
// nothing; pages of a range that are written only after it was handed over
// go to the disk at the flush.  The kick only starts the disk early: its
// failure costs the flush some time and nothing else.
enum : uint64_t { kKickSize = 4u << 20 };
FilePos kicked_to;

void kick_writeback(int handle, FilePos written_to)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    FilePos from = __atomic_load_n(&kicked_to, __ATOMIC_RELAXED);
    do {
        if (written_to < from + kKickSize)
            return;
    } while (!__atomic_compare_exchange_n(&kicked_to, &from, written_to, false,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    SYSCALL(sync_file_range)(handle, static_cast<off_t>(from),
                             static_cast<off_t>(written_to - from), SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
    (void)written_to;
#endif
}

// Opens `path` and tells what it is; a directory is refused.
int open_file(const char* path, int access, struct stat* st)
{
    int fd = open_nonblocking(path, access);
    if (fd == kNoHandle)
        return kNoHandle;
    if (SYSCALL(fstat)(fd, st) != 0) {
        int error = errno;
        SYSCALL(close)(fd);
        return posix_failed_with(error);
    }
    if (S_ISDIR(st->st_mode)) {
        SYSCALL(close)(fd);
        return posix_failed_with(EISDIR);
    }
    return fd;
}

}  // namespace

int plat_open_read(const char* path)
{
    struct stat st;
    return open_file(path, O_RDONLY, &st);
}

int plat_open_rewrite(const char* path)
{
    struct stat st;
    int fd = open_file(path, O_RDWR, &st);
    if (fd == kNoHandle)
        return kNoHandle;
    if (!S_ISREG(st.st_mode))
        return refused(fd, kReasonNotRegular);
    // A file with no write permission bit is read-only, even to root.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return refused(fd, kReasonReadOnly);
    // One rewriting run per file at a time, and no other program's lock of
    // either kind: flock, and an open-file-description lock on the whole
    // file, which conflicts with fcntl and lockf locks.
    int lock = lock_whole_file(fd);
    if (lock == kLockHeld)
        return refused(fd, kReasonInUse);
    if (lock != kLocked) {
        SYSCALL(close)(fd);
        return posix_failed_with(lock);
    }
    __atomic_store_n(&kicked_to, 0, __ATOMIC_RELAXED);
    return fd;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    ssize_t got;
    do
        got = SYSCALL(read)(handle, buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        posix_failed_with(errno);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    if (position > static_cast<FilePos>(INT64_MAX)) {
        posix_failed_with(EFBIG);
        return -1;
    }
    ssize_t got;
    do
        got = SYSCALL(pread)(handle, buffer, count, static_cast<off_t>(position));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        posix_failed_with(errno);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    if (position > static_cast<FilePos>(INT64_MAX) - count) {
        posix_failed_with(EFBIG);
        return -1;
    }
    ssize_t wrote;
    do
        wrote = SYSCALL(pwrite)(handle, buffer, count, static_cast<off_t>(position));
    while (wrote < 0 && errno == EINTR);
    if (wrote < 0) {
        posix_failed_with(errno);
        return -1;
    }
    if (wrote == 0)
        posix_failed_with(ENOSPC);
    return static_cast<int32_t>(wrote);
}

bool plat_size(int handle, FilePos* size)
{
    struct stat st;
    if (SYSCALL(fstat)(handle, &st) != 0) {
        posix_failed_with(errno);
        return false;
    }
    *size = S_ISREG(st.st_mode) ? static_cast<FilePos>(st.st_size) : 0;
    return true;
}

int32_t plat_write_back(int handle, FilePos position, const void* buffer, uint32_t count,
                        FilePos size_at_start)
{
    // One fstat for the size, then one write: the end write through the
    // mapping where the write reaches the end, else a plain one, which
    // starts the disk on what went before.  The end write maps at most one
    // chunk a call and tells a short write (the caller goes on with the
    // rest, which reaches the end too), so that no more of the file than a
    // chunk is ever mapped at once, and the run's memory stays as small.
    FilePos size = 0;
    if (!plat_size(handle, &size))
        return -1;
    if (size != size_at_start) {
        posix_failed_as(kReasonSizeChanged);
        return -1;
    }
    if (count > 0 && position <= static_cast<FilePos>(INT64_MAX) - count &&
        position + count >= size) {
        uint32_t piece = count < kTransferSize ? count : static_cast<uint32_t>(kTransferSize);
        int32_t put = write_mapped(handle, position, buffer, piece, size);
        if (put != kNotMapped)
            return put;
    }
    int32_t wrote = plat_write_at(handle, position, buffer, count);
    if (wrote > 0)
        kick_writeback(handle, position + static_cast<FilePos>(wrote));
    return wrote;
}

bool plat_sync(int handle)
{
    int done;
    do
        done = SYSCALL(fsync)(handle);
    while (done != 0 && errno == EINTR);
    if (done != 0)
        posix_failed_with(errno);
    return done == 0;
}

bool plat_close(int handle)
{
    if (SYSCALL(close)(handle) == 0)
        return true;
    posix_failed_with(errno);
    return false;
}

// The one kind of identity this layer gives.
enum { kIdDeviceInode = 1 };

bool plat_file_id(int handle, const char* /*path*/, FileId* id)
{
    // The device and inode numbers of the open file, whatever name reached
    // it.  An inode number of 0 is taken for none given.  A failed fstat
    // is not recorded as a reason: nothing failed that the run reports.
    *id = FileId{};
    struct stat st;
    if (SYSCALL(fstat)(handle, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == 0)
        return false;
    static_assert(sizeof st.st_dev <= 8 && sizeof st.st_ino <= 8, "both numbers fit");
    uint64_t device = static_cast<uint64_t>(st.st_dev);
    uint64_t inode = static_cast<uint64_t>(st.st_ino);
    memcpy(id->bytes, &device, sizeof device);
    memcpy(id->bytes + 8, &inode, sizeof inode);
    id->kind = kIdDeviceInode;
    return true;
}

bool plat_touch(int handle)
{
    // The modification time only, to now; the access time stays.  Only the
    // owner may set the times one by one: anyone else who may write the file
    // (a group member in a shared folder) sets both to now, so there the
    // access time moves too.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (SYSCALL(futimens)(handle, times) == 0)
        return true;
    if ((errno == EPERM || errno == EACCES) && SYSCALL(futimens)(handle, nullptr) == 0)
        return true;
    posix_failed_with(errno);
    return false;
}

const char* plat_reason()
{
    return last_word != kSystemsReason ? reason_text(static_cast<Reason>(last_word))
                                       : strerror(last_errno);
}

// --- Table files made by the table tool ---

int plat_create(const char* path)
{
    // The table's "create" adds O_CREAT; with O_EXCL a name that is taken
    // is refused.
    int how = O_WRONLY | O_EXCL | O_BINARY | O_CLOEXEC | O_NOCTTY;
    int fd;
    do
        fd = SYSCALL(posix_create)(path, how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    if (errno == EEXIST) {
        posix_failed_with(errno);
        return kFileExists;
    }
    return posix_failed_with(errno);
}

bool plat_remove(const char* path)
{
    if (SYSCALL(unlink)(path) == 0)
        return true;
    posix_failed_with(errno);
    return false;
}

bool plat_rename(const char* from, const char* to)
{
    // rename() would put the table over a device, a pipe or an empty folder
    // as well; only a regular file (or one a link names) is replaced.
    struct stat st;
    if (SYSCALL(stat)(to, &st) == 0 && !S_ISREG(st.st_mode)) {
        posix_failed_with(EISDIR);
        if (!S_ISDIR(st.st_mode))
            posix_failed_as(kReasonNotRegular);
        return false;
    }
    if (SYSCALL(rename)(from, to) == 0)
        return true;
    posix_failed_with(errno);
    return false;
}

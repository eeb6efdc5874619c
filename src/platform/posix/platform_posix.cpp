// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam (Linux first).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/workers.h"
#include "platform/posix/posix_calls.h"
#include "platform/record_slots.h"
#include "words.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// Why the last file call failed: an errno value, or one of the tool's own
// words (words.h) when the refusal is not the system's.  Each worker thread
// has its own.
enum { kSystemsReason = -1 };
thread_local int last_errno;
thread_local int last_word = kSystemsReason;

int failed_with(int error)
{
    last_errno = error;
    last_word = kSystemsReason;
    return kNoHandle;
}

void failed_as(Word why)
{
    last_word = why;
}

int refused(int fd, Word why)
{
    SYSCALL(close)(fd);
    failed_as(why);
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
        return failed_with(errno);
    int flags = SYSCALL(fcntl)(fd, F_GETFL);
    if (flags < 0 || SYSCALL(fcntl)(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int error = errno;
        SYSCALL(close)(fd);
        return failed_with(error);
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
// volatile, so that the compiler keeps the stores around the copy.
char* volatile end_bytes;
volatile size_t end_length;
volatile sig_atomic_t end_lost;
long page_size;

void on_bus(int signal_number, siginfo_t* info, void*)
{
    char* at = static_cast<char*>(info->si_addr);
    char* bytes = end_bytes;
    if (bytes != nullptr && at >= bytes && at < bytes + end_length) {
        char* start = bytes + (at - bytes) / page_size * page_size;
        if (SYSCALL(mmap)(start, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            end_lost = 1;
            return;
        }
    }
    SYSCALL(signal)(signal_number, SIG_DFL);
    SYSCALL(raise)(signal_number);
}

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
    off_t length = left < static_cast<FilePos>(page_size) ? static_cast<off_t>(left)
                                                          : static_cast<off_t>(page_size);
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
        static_cast<uint64_t>(medium.f_bavail) * medium.f_frsize < static_cast<uint64_t>(page_size))
        return ENOSPC;
    return EIO;
}

// Stores the write through a mapping of the file of `size` bytes;
// kNotMapped when the file cannot be mapped (the caller then writes).
int32_t write_mapped(int handle, FilePos position, const void* buffer, uint32_t count,
                     FilePos size)
{
    if (page_size <= 0)
        return kNotMapped;
    const size_t page = static_cast<size_t>(page_size);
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
        failed_with(errno);
        return -1;
    }
    if (!lost)
        return static_cast<int32_t>(count);
    // A file that kept its size lost the page to the medium; one whose size
    // moved, to whoever moved it.
    struct stat st;
    if (SYSCALL(fstat)(handle, &st) != 0)
        failed_with(errno);
    else if (static_cast<FilePos>(st.st_size) != size)
        failed_as(kWordSizeChanged);
    else
        failed_with(lost_page_error(handle, start + lost_at, size));
    return -1;
}

// Starts the disk on what the pass has written, a few MiB at a time, so
// that the flush at the end finds little left to do.
enum : uint64_t { kKickSize = 4u << 20 };
FilePos kicked_to;

void kick_writeback(int handle, FilePos written_to)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    if (written_to < kicked_to + kKickSize)
        return;
    SYSCALL(sync_file_range)(handle, static_cast<off_t>(kicked_to),
                             static_cast<off_t>(written_to - kicked_to), SYNC_FILE_RANGE_WRITE);
    kicked_to = written_to;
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
        return failed_with(error);
    }
    if (S_ISDIR(st->st_mode)) {
        SYSCALL(close)(fd);
        return failed_with(EISDIR);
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
        return refused(fd, kWordNotRegular);
    // A file with no write permission bit is read-only, even to root.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return refused(fd, kWordReadOnly);
    // One rewriting run per file at a time, and no other program's lock of
    // either kind: flock, and an open-file-description lock on the whole
    // file, which conflicts with fcntl and lockf locks.
    int lock = lock_whole_file(fd);
    if (lock == kLockHeld)
        return refused(fd, kWordInUse);
    if (lock != kLocked) {
        SYSCALL(close)(fd);
        return failed_with(lock);
    }
    kicked_to = 0;
    return fd;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    ssize_t got;
    do
        got = SYSCALL(read)(handle, buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        failed_with(errno);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    if (position > static_cast<FilePos>(INT64_MAX)) {
        failed_with(EFBIG);
        return -1;
    }
    ssize_t got;
    do
        got = SYSCALL(pread)(handle, buffer, count, static_cast<off_t>(position));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        failed_with(errno);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    if (position > static_cast<FilePos>(INT64_MAX) - count) {
        failed_with(EFBIG);
        return -1;
    }
    ssize_t wrote;
    do
        wrote = SYSCALL(pwrite)(handle, buffer, count, static_cast<off_t>(position));
    while (wrote < 0 && errno == EINTR);
    if (wrote < 0) {
        failed_with(errno);
        return -1;
    }
    if (wrote == 0)
        failed_with(ENOSPC);
    return static_cast<int32_t>(wrote);
}

bool plat_size(int handle, FilePos* size)
{
    struct stat st;
    if (SYSCALL(fstat)(handle, &st) != 0) {
        failed_with(errno);
        return false;
    }
    *size = S_ISREG(st.st_mode) ? static_cast<FilePos>(st.st_size) : 0;
    return true;
}

int32_t plat_write_back(int handle, FilePos position, const void* buffer, uint32_t count,
                        FilePos size_at_start)
{
    // One fstat for the size, then one write: the end write through the
    // mapping where the chunk reaches the end, else a plain one, which
    // starts the disk on what went before.
    FilePos size = 0;
    if (!plat_size(handle, &size))
        return -1;
    if (size != size_at_start) {
        failed_as(kWordSizeChanged);
        return -1;
    }
    if (count > 0 && position <= static_cast<FilePos>(INT64_MAX) - count &&
        position + count >= size) {
        int32_t put = write_mapped(handle, position, buffer, count, size);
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
        failed_with(errno);
    return done == 0;
}

bool plat_close(int handle)
{
    if (SYSCALL(close)(handle) == 0)
        return true;
    failed_with(errno);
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
    failed_with(errno);
    return false;
}

const char* plat_reason()
{
    return last_word != kSystemsReason ? word_text(static_cast<Word>(last_word))
                                       : strerror(last_errno);
}

uint32_t plat_millis()
{
    struct timespec now;
    if (SYSCALL(clock_gettime)(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool plat_interrupted()
{
    return false;
}

namespace {

#if defined(__linux__)
// --- CPU quotas of control groups -----------------------------------------
//
// A container limited to a share of the processors (docker --cpus, a
// systemd CPUQuota=) keeps its affinity to all of them; the scheduler
// stops its threads once the share is spent.  Workers spinning there would
// spend it, so the quota counts as processors too: QUOTA / PERIOD, at
// least 1, the least of the process's own group and every group above it,
// on the usual mounts: cgroup v2's cpu.max ("max PERIOD" or "QUOTA
// PERIOD") under /sys/fs/cgroup, v1's cpu.cfs_quota_us (-1 for none) and
// cpu.cfs_period_us under /sys/fs/cgroup/cpu or /sys/fs/cgroup/cpu,cpuacct.
// A file that is missing or says anything else sets no limit.

const long kNoQuota = 0x7FFF;  // no quota, or one past any worker count

char cgroup_text[4096];
char cgroup_path[PATH_MAX + 64];

// The file's text, NUL-terminated (cut at the buffer's end), or false.
bool read_text(const char* path, char* text, size_t size)
{
    int fd = SYSCALL(posix_open)(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    size_t have = 0;
    int32_t got = 0;
    while (have < size - 1 &&
           (got = plat_read(fd, text + have, static_cast<uint32_t>(size - 1 - have))) > 0)
        have += static_cast<size_t>(got);
    SYSCALL(close)(fd);
    text[have] = '\0';
    return have > 0;
}

// A decimal number of at least 1 at *p, which then points after it.
bool take_number(const char** p, long long* value)
{
    long long n = 0;
    const char* q = *p;
    for (; *q >= '0' && *q <= '9'; ++q) {
        if (n > (LLONG_MAX - 9) / 10)
            return false;
        n = n * 10 + (*q - '0');
    }
    if (q == *p || n < 1)
        return false;
    *p = q;
    *value = n;
    return true;
}

// Reads the number in the file `name` of the group folder cgroup_path, and
// with `second` a space and a second number after it.
bool numbers_in(const char* name, long long* first, long long* second)
{
    size_t end = strlen(cgroup_path);
    size_t length = strlen(name);
    cgroup_path[end] = '/';
    memcpy(cgroup_path + end + 1, name, length + 1);
    const char* p = cgroup_text;
    bool ok = read_text(cgroup_path, cgroup_text, sizeof cgroup_text) && take_number(&p, first) &&
              (second == nullptr || (*p++ == ' ' && take_number(&p, second)));
    cgroup_path[end] = '\0';
    return ok;
}

// The processors the quota set in the group folder cgroup_path grants.
long quota_here(bool v2)
{
    long long quota = 0;
    long long period = 0;
    bool set = v2 ? numbers_in("cpu.max", &quota, &period)
                  : numbers_in("cpu.cfs_quota_us", &quota, nullptr) &&
                        numbers_in("cpu.cfs_period_us", &period, nullptr);
    if (!set)
        return kNoQuota;
    long long whole = quota / period;
    return whole < 1 ? 1 : whole > kNoQuota ? kNoQuota : static_cast<long>(whole);
}

// The least quota of the group `group` (a path from /proc/self/cgroup) and
// the groups above it, in the hierarchy mounted at `mount`.
long quota_of(const char* mount, const char* group, bool v2)
{
    size_t base = strlen(mount);
    size_t length = strlen(group);
    if (group[0] != '/' || base + length >= PATH_MAX)
        return kNoQuota;
    memcpy(cgroup_path, mount, base);
    memcpy(cgroup_path + base, group, length + 1);
    for (size_t end = base + length; end > base && cgroup_path[end - 1] == '/'; --end)
        cgroup_path[end - 1] = '\0';
    long least = kNoQuota;
    for (;;) {
        long here = quota_here(v2);
        least = here < least ? here : least;
        char* cut = strrchr(cgroup_path, '/');
        if (cut == nullptr || cut < cgroup_path + base)
            return least;
        *cut = '\0';
    }
}

// Whether `list`, comma-separated controllers, names cpu.
bool names_cpu(const char* list)
{
    for (const char* p = list;; ++p) {
        if (strncmp(p, "cpu", 3) == 0 && (p[3] == ',' || p[3] == '\0'))
            return true;
        p = strchr(p, ',');
        if (p == nullptr)
            return false;
    }
}

// The least quota of the process's groups, v2 and v1; kNoQuota for none.
long cgroup_quota()
{
    static char groups[4096];
    if (!read_text("/proc/self/cgroup", groups, sizeof groups))
        return kNoQuota;
    long least = kNoQuota;
    // Each line: HIERARCHY:CONTROLLERS:PATH, cut into strings here; v2's
    // line is "0::PATH".
    for (char* line = groups; line != nullptr && *line != '\0';) {
        char* line_end = strchr(line, '\n');
        if (line_end != nullptr)
            *line_end = '\0';
        char* first = strchr(line, ':');
        char* second = first != nullptr ? strchr(first + 1, ':') : nullptr;
        if (second != nullptr) {
            *second = '\0';
            const char* controllers = first + 1;
            const char* group = second + 1;
            long here = kNoQuota;
            if (first == line + 1 && line[0] == '0' && *controllers == '\0') {
                here = quota_of("/sys/fs/cgroup", group, true);
            } else if (names_cpu(controllers)) {
                here = quota_of("/sys/fs/cgroup/cpu", group, false);
                if (here == kNoQuota)
                    here = quota_of("/sys/fs/cgroup/cpu,cpuacct", group, false);
            }
            least = here < least ? here : least;
        }
        line = line_end != nullptr ? line_end + 1 : nullptr;
    }
    return least;
}
#endif

}  // namespace

int plat_worker_limit()
{
    // One spinning where the worker whose turn it is should run would cost
    // the whole spin on every chunk.
    long processors = 0;
#if defined(__linux__)
    cpu_set_t allowed;
    if (SYSCALL(sched_getaffinity)(0, sizeof allowed, &allowed) == 0)
        processors = CPU_COUNT(&allowed);
#endif
    if (processors < 1)
        processors = SYSCALL(sysconf)(_SC_NPROCESSORS_ONLN);
    if (processors < 1)
        return 1;
#if defined(__linux__)
    if (processors > 1) {
        long quota = cgroup_quota();
        processors = quota < processors ? quota : processors;
    }
#endif
    return processors < kMaxWorkers ? static_cast<int>(processors) : kMaxWorkers;
}

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    while (count > 0) {
        ssize_t put = SYSCALL(write)(stream, bytes, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        count -= static_cast<uint32_t>(put);
    }
    return true;
}

bool plat_is_terminal(int stream)
{
    return SYSCALL(isatty)(stream) == 1;
}

const char* plat_self_path(const char* /*argv0*/)
{
    static char path[PATH_MAX + 1];
#if defined(__APPLE__)
    uint32_t size = sizeof path;
    return _NSGetExecutablePath(path, &size) == 0 ? path : nullptr;
#elif defined(__FreeBSD__) || defined(__DragonFly__)
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    size_t size = sizeof path;
    return sysctl(mib, 4, path, &size, nullptr, 0) == 0 ? path : nullptr;
#else
    const char* link = "/proc/self/exe";
#if defined(__NetBSD__)
    link = "/proc/curproc/exe";
#endif
    ssize_t length = SYSCALL(readlink)(link, path, sizeof path);
    // A full buffer may mean a cut-off name, which is not a path.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return nullptr;
    path[length] = '\0';
    // The link of a program whose file is gone (deleted while it runs, or
    // started through /proc/self/fd/N of a deleted file) ends in
    // " (deleted)", which is no part of the name; it stays only when a file
    // of the whole name is this very program.
    const char deleted[] = " (deleted)";
    const ssize_t suffix = static_cast<ssize_t>(sizeof deleted - 1);
    bool marked = length > suffix;
    for (ssize_t i = 0; marked && i < suffix; ++i)
        marked = path[length - suffix + i] == deleted[i];
    if (marked) {
        struct stat named, running;
        bool is_this = SYSCALL(stat)(path, &named) == 0 && SYSCALL(stat)(link, &running) == 0 &&
                       named.st_dev == running.st_dev && named.st_ino == running.st_ino;
        if (!is_this)
            path[length - suffix] = '\0';
    }
    return path;
#endif
}

namespace {

// Descriptors 0 to 2 must be open before any file is: a file that the run
// opens into a closed one would take the tool's own text as standard output.
// A closed one gets the null device, or, where there is none, the root
// directory, which no write reaches.  Whatever answers to /dev/null must be
// a character device: a file put in its place would take the text.
bool standard_streams_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (SYSCALL(fcntl)(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        bool device = true;
        int opened = SYSCALL(posix_open)("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            opened = SYSCALL(posix_open)("/", O_RDONLY | O_DIRECTORY);
            device = false;
        }
        struct stat st;
        bool fits = opened == fd && SYSCALL(fstat)(opened, &st) == 0 &&
                    (device ? S_ISCHR(st.st_mode) : S_ISDIR(st.st_mode));
        if (!fits) {
            if (opened >= 0)
                SYSCALL(close)(opened);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!standard_streams_open())
        return 1;
    // A write past the file-size limit then fails like any other write
    // (status 5) instead of killing the run without a word; a reader of the
    // output that went away costs the closing message, never the status.
    SYSCALL(signal)(SIGXFSZ, SIG_IGN);
    SYSCALL(signal)(SIGPIPE, SIG_IGN);
    // The end write stores through a mapping only where the handler for
    // SIGBUS is in place: without it, a page the file cannot take would end
    // the run without a word, so there every write-back is an ordinary
    // write (page_size stays 0).
    struct sigaction bus = {};
    bus.sa_sigaction = on_bus;
    bus.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&bus.sa_mask);
    if (SYSCALL(sigaction)(SIGBUS, &bus, nullptr) == 0)
        page_size = SYSCALL(sysconf)(_SC_PAGESIZE);
    return program_main(argc, argv);
}

// --- The record of a cut run ---
//
// Kept in the extended attribute user.quorvex.resume of the input file,
// which the file system replaces whole, and made durable by flushing the
// file.  Where the file system takes no such attribute (or has no room
// for it), in a file beside the input, PATH.quorvex-resume, which holds
// two slots: each write goes to the slot that does not hold the newest
// record, so a cut leaves the older one whole.

namespace {

const char kRecordAttribute[] = "user.quorvex.resume";
const char kRecordSuffix[] = ".quorvex-resume";

// Where this run's record went: not yet known, the attribute, the file
// beside (with its handle, and the newest slot's sequence number).
enum RecordPlace { kPlaceUnknown, kPlaceAttribute, kPlaceBeside };
RecordPlace record_place;
int beside_fd = -1;
uint32_t beside_sequence;

char beside_path[PATH_MAX + sizeof kRecordSuffix];

// The file beside holds the record in the form of platform/record_slots.h,
// which the Windows build keeps its file beside in too, so that either
// finishes the other's cut run.
uint8_t slot_area[2 * kRecordSlot];
int beside_newest = -1;  // the slot of the newest whole record, or -1

bool make_beside_path(const char* path)
{
    size_t length = strlen(path);
    if (length + sizeof kRecordSuffix > sizeof beside_path)
        return false;
    memcpy(beside_path, path, length);
    memcpy(beside_path + length, kRecordSuffix, sizeof kRecordSuffix);
    return true;
}

// Whether an attribute call's error means the file system keeps none here.
bool no_attributes(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EPERM;
}

// The newest whole slot of the file beside: its length, 0 for none.
int32_t read_beside(int fd, void* buffer, uint32_t capacity)
{
    memset(slot_area, 0, sizeof slot_area);
    for (size_t have = 0; have < sizeof slot_area;) {
        ssize_t got;
        do
            got = SYSCALL(pread)(fd, slot_area + have, sizeof slot_area - have,
                                 static_cast<off_t>(have));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return failed_with(errno);
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    beside_sequence = 0;
    beside_newest = record_slot_newest(slot_area, &beside_sequence);
    if (beside_newest < 0)
        return 0;
    uint32_t size = 0;
    const uint8_t* at = record_slot_bytes(slot_area, beside_newest, &size);
    if (size > capacity) {
        failed_with(ERANGE);
        return -1;
    }
    memcpy(buffer, at, size);
    return static_cast<int32_t>(size);
}

#if defined(__linux__)
// Whether fsync on this file system writes the file's data and waits for
// it before it commits the metadata (ext4, XFS, btrfs in their journals;
// tmpfs keeps both in memory), so that one flush after the attribute puts
// the data on the disk before the record.  Asked once per run.
int orders_data = -1;

bool flush_orders_data(int handle)
{
    if (orders_data < 0) {
        struct statfs fs;
        orders_data = 0;
        if (SYSCALL(fstatfs)(handle, &fs) == 0) {
            unsigned long kind = static_cast<unsigned long>(fs.f_type);
            orders_data = kind == 0xEF53ul || kind == 0x58465342ul || kind == 0x9123683Eul ||
                          kind == 0x01021994ul;
        }
    }
    return orders_data != 0;
}
#endif

int open_beside(bool create)
{
    int fd;
    do
        fd = create ? SYSCALL(posix_create)(beside_path, O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY)
                    : SYSCALL(posix_open)(beside_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int32_t plat_record_read(int handle, const char* path, void* buffer, uint32_t capacity)
{
    record_place = kPlaceUnknown;
#if defined(__linux__)
    orders_data = -1;
#endif
    if (beside_fd >= 0)
        SYSCALL(close)(beside_fd);
    beside_fd = -1;
    beside_sequence = 0;
    beside_newest = -1;
#if defined(__linux__)
    ssize_t got = SYSCALL(fgetxattr)(handle, kRecordAttribute, buffer, capacity);
    if (got >= 0) {
        record_place = kPlaceAttribute;
        return static_cast<int32_t>(got);
    }
    if (errno == ERANGE)
        return failed_with(errno);
    if (errno != ENODATA && !no_attributes(errno))
        return failed_with(errno);
#else
    (void)handle;
#endif
    if (!make_beside_path(path))
        return 0;
    int fd = open_beside(false);
    if (fd < 0)
        return errno == ENOENT || errno == ENAMETOOLONG || errno == ENOTDIR ? 0
                                                                            : failed_with(errno);
    beside_fd = fd;
    record_place = kPlaceBeside;
    return read_beside(fd, buffer, capacity);
}

int plat_record_write(int handle, const char* path, const void* bytes, uint32_t count)
{
    if (count > kRecordCapacity || count > kRecordSlotMost) {
        failed_with(E2BIG);
        return kRecordFailed;
    }
#if defined(__linux__)
    if (record_place != kPlaceBeside) {
        // The file's data first, then the attribute; one flush does both
        // where the file system's own writes the data out and waits for it
        // before it commits the metadata.
        if (!flush_orders_data(handle) && !plat_sync(handle))
            return kRecordFailed;
        if (SYSCALL(fsetxattr)(handle, kRecordAttribute, bytes, count, 0) == 0) {
            if (!plat_sync(handle))
                return kRecordFailed;
            record_place = kPlaceAttribute;
            return kRecordKept;
        }
        int error = errno;
        if (record_place == kPlaceAttribute ||
            (!no_attributes(error) && error != ENOSPC && error != E2BIG)) {
            failed_with(error);
            return kRecordFailed;
        }
    }
#else
    (void)handle;
#endif
    // The file beside, made on the first write and kept open.
    if (beside_fd < 0) {
        if (!make_beside_path(path))
            return kRecordNowhere;
        int fd = open_beside(true);
        if (fd < 0)
            return kRecordNowhere;
        beside_fd = fd;
        beside_sequence = 0;
        beside_newest = -1;
        record_place = kPlaceBeside;
    }
    // The file's data reaches the disk before the record beside it.
    if (!plat_sync(handle))
        return kRecordFailed;
    uint32_t sequence = beside_newest < 0 ? 1 : beside_sequence + 1;
    int slot_index = beside_newest == 0 ? 1 : 0;
    uint8_t* slot = slot_area + static_cast<uint32_t>(slot_index) * kRecordSlot;
    uint32_t filled = record_slot_fill(slot, sequence, bytes, count);
    off_t at = static_cast<off_t>(slot_index) * kRecordSlot;
    ssize_t wrote;
    do
        wrote = SYSCALL(pwrite)(beside_fd, slot, filled, at);
    while (wrote < 0 && errno == EINTR);
    if (wrote != static_cast<ssize_t>(filled)) {
        failed_with(wrote < 0 ? errno : ENOSPC);
        return kRecordFailed;
    }
    if (!plat_sync(beside_fd))
        return kRecordFailed;
    if (sequence == 1) {
        // A new file's name is durable once its folder is flushed.
        char* slash = strrchr(beside_path, '/');
        int folder = -1;
        if (slash == nullptr) {
            folder = SYSCALL(posix_open)(".", O_RDONLY | O_CLOEXEC);
        } else {
            char kept = slash[1];
            slash[1] = '\0';
            folder = SYSCALL(posix_open)(beside_path, O_RDONLY | O_CLOEXEC);
            slash[1] = kept;
        }
        if (folder >= 0) {
            SYSCALL(fsync)(folder);
            SYSCALL(close)(folder);
        }
    }
    beside_sequence = sequence;
    beside_newest = slot_index;
    return kRecordKept;
}

// The background write of a record: a thread of its own for each, so
// that the flush it begins with (which waits for the file's data to reach
// the disk) runs while the pass goes on writing.  Where no thread can be
// started, the write is made at once.
namespace {

struct RecordJob {
    int handle;
    const char* path;
    const void* bytes;
    uint32_t count;
    int result;
    int error;
    int word;
    bool threaded;
    pthread_t thread;
};
RecordJob record_job;

void* record_job_run(void*)
{
    record_job.result = plat_record_write(record_job.handle, record_job.path, record_job.bytes,
                                          record_job.count);
    record_job.error = last_errno;
    record_job.word = last_word;
    return nullptr;
}

}  // namespace

void plat_record_start(int handle, const char* path, const void* bytes, uint32_t count)
{
    record_job.handle = handle;
    record_job.path = path;
    record_job.bytes = bytes;
    record_job.count = count;
    record_job.threaded =
        SYSCALL(pthread_create)(&record_job.thread, nullptr, record_job_run, nullptr) == 0;
    if (!record_job.threaded)
        record_job_run(nullptr);
}

int plat_record_finish()
{
    if (record_job.threaded)
        SYSCALL(pthread_join)(record_job.thread, nullptr);
    record_job.threaded = false;
    last_errno = record_job.error;
    last_word = record_job.word;
    return record_job.result;
}

bool plat_in_memory(int handle)
{
#if defined(__linux__)
    struct statfs fs;
    if (SYSCALL(fstatfs)(handle, &fs) != 0)
        return false;
    unsigned long kind = static_cast<unsigned long>(fs.f_type);
    return kind == 0x01021994ul || kind == 0x858458F6ul;  // tmpfs, ramfs
#else
    (void)handle;
    return false;
#endif
}

bool plat_record_remove(int handle, const char* path)
{
    bool gone = true;
#if defined(__linux__)
    if (SYSCALL(fremovexattr)(handle, kRecordAttribute) != 0 && errno != ENODATA &&
        !no_attributes(errno)) {
        failed_with(errno);
        gone = false;
    }
#else
    (void)handle;
#endif
    if (beside_fd >= 0) {
        SYSCALL(close)(beside_fd);
        beside_fd = -1;
    }
    if (make_beside_path(path) && SYSCALL(unlink)(beside_path) != 0 && errno != ENOENT &&
        errno != ENAMETOOLONG && errno != ENOTDIR) {
        failed_with(errno);
        gone = false;
    }
    record_place = kPlaceUnknown;
    return gone;
}

// --- Table files made by the table tool ---

int plat_create(const char* path)
{
    int how = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC | O_NOCTTY;
    int fd;
    do
        fd = open(path, how, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    if (errno == EEXIST) {
        failed_with(errno);
        return kFileExists;
    }
    return failed_with(errno);
}

bool plat_remove(const char* path)
{
    if (unlink(path) == 0)
        return true;
    failed_with(errno);
    return false;
}

bool plat_rename(const char* from, const char* to)
{
    // rename() would put the table over a device, a pipe or an empty folder
    // as well; only a regular file (or one a link names) is replaced.
    struct stat st;
    if (stat(to, &st) == 0 && !S_ISREG(st.st_mode)) {
        failed_with(EISDIR);
        if (!S_ISDIR(st.st_mode))
            failed_as(kWordNotRegular);
        return false;
    }
    if (rename(from, to) == 0)
        return true;
    failed_with(errno);
    return false;
}

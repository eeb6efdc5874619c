// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam (Linux first).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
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

// Why the last file call failed: an errno value, or a text of the layer's
// own when the refusal is not the system's.  Each worker thread has its own.
thread_local int last_errno;
thread_local const char* last_text;

int failed_with(int error)
{
    last_errno = error;
    last_text = nullptr;
    return kNoHandle;
}

int refused(int fd, const char* why)
{
    close(fd);
    last_text = why;
    return kNoHandle;
}

// Opens without blocking (a FIFO with no writer must not hang the run) and
// without becoming the controlling terminal, then restores blocking reads.
int open_nonblocking(const char* path, int access)
{
    int fd;
    do
        fd = open(path, access | O_BINARY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failed_with(errno);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int error = errno;
        close(fd);
        return failed_with(error);
    }
    return fd;
}

// Takes both kinds of exclusive lock without waiting.  A system without
// open-file-description locks keeps the flock alone.
bool lock_whole_file(int fd)
{
    int locked;
    do
        locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return false;
#if defined(F_OFD_SETLK)
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    do
        locked = fcntl(fd, F_OFD_SETLK, &whole);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno != EINVAL)
        return false;
#endif
    return true;
}

}  // namespace

namespace {

// The write-back that reaches the end of the file goes through a shared
// mapping of its pages: a store into a mapping cannot extend the file, so a
// file that another process cut just before it is never regrown.  (A
// write-back that ends earlier and regrows a cut file is caught by the
// pass's next read or size check.)  Should the file have shrunk, the store
// into a lost page raises SIGBUS: the handler maps a page of zeros there
// and notes it, the store goes on into that page, and the write fails.
struct EndWrite {
    int handle;         // the file being rewritten
    FilePos size_seen;  // the size plat_size last reported for it
};
EndWrite end_write = {-1, 0};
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
        if (mmap(start, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            end_lost = 1;
            return;
        }
    }
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

enum { kNotMapped = -2 };

// Stores the write through a mapping; kNotMapped when the file cannot be
// mapped (the caller then writes).
int32_t write_mapped(int handle, FilePos position, const void* buffer, uint32_t count)
{
    if (page_size <= 0)
        return kNotMapped;
    FilePos start = position - position % static_cast<FilePos>(page_size);
    size_t length = static_cast<size_t>(position - start) + count;
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle,
                     static_cast<off_t>(start));
    if (map == MAP_FAILED)
        return kNotMapped;
    end_lost = 0;
    end_length = length;
    end_bytes = static_cast<char*>(map);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    memcpy(static_cast<char*>(map) + (position - start), buffer, count);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    end_bytes = nullptr;
    bool lost = end_lost != 0;
    // The mapping's pages go to the file with the others at the flush.
    if (munmap(map, length) != 0 && !lost) {
        failed_with(errno);
        return -1;
    }
    if (lost) {
        last_text = "file changed size during the run";
        return -1;
    }
    return static_cast<int32_t>(count);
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
    sync_file_range(handle, static_cast<off_t>(kicked_to),
                    static_cast<off_t>(written_to - kicked_to), SYNC_FILE_RANGE_WRITE);
    kicked_to = written_to;
#else
    (void)handle;
    (void)written_to;
#endif
}

}  // namespace

namespace {

// Opens `path` and tells what it is; a directory is refused.
int open_file(const char* path, int access, struct stat* st)
{
    int fd = open_nonblocking(path, access);
    if (fd == kNoHandle)
        return kNoHandle;
    if (fstat(fd, st) != 0) {
        int error = errno;
        close(fd);
        return failed_with(error);
    }
    if (S_ISDIR(st->st_mode)) {
        close(fd);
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
        return refused(fd, "not a regular file");
    // A file with no write permission bit is read-only, even to root.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return refused(fd, "read-only");
    // One rewriting run per file at a time, and no other program's lock of
    // either kind: flock, and an open-file-description lock on the whole
    // file, which conflicts with fcntl and lockf locks.
    if (!lock_whole_file(fd))
        return refused(fd, "in use by another program");
    end_write = EndWrite{fd, 0};
    kicked_to = 0;
    return fd;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    ssize_t got;
    do
        got = read(handle, buffer, count);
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
        got = pread(handle, buffer, count, static_cast<off_t>(position));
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
    if (count > 0 && handle == end_write.handle && position + count >= end_write.size_seen) {
        int32_t put = write_mapped(handle, position, buffer, count);
        if (put != kNotMapped)
            return put;
    }
    ssize_t wrote;
    do
        wrote = pwrite(handle, buffer, count, static_cast<off_t>(position));
    while (wrote < 0 && errno == EINTR);
    if (wrote < 0) {
        failed_with(errno);
        return -1;
    }
    if (wrote == 0)
        failed_with(ENOSPC);
    else if (handle == end_write.handle)
        kick_writeback(handle, position + static_cast<FilePos>(wrote));
    return static_cast<int32_t>(wrote);
}

bool plat_size(int handle, FilePos* size)
{
    struct stat st;
    if (fstat(handle, &st) != 0) {
        failed_with(errno);
        return false;
    }
    *size = S_ISREG(st.st_mode) ? static_cast<FilePos>(st.st_size) : 0;
    if (handle == end_write.handle)
        end_write.size_seen = *size;
    return true;
}

bool plat_sync(int handle)
{
    int done;
    do
        done = fsync(handle);
    while (done != 0 && errno == EINTR);
    if (done != 0)
        failed_with(errno);
    return done == 0;
}

bool plat_close(int handle)
{
    if (handle == end_write.handle)
        end_write.handle = -1;
    if (close(handle) == 0)
        return true;
    failed_with(errno);
    return false;
}

bool plat_touch(int handle)
{
    // The modification time only, to now; the access time stays.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (futimens(handle, times) == 0)
        return true;
    failed_with(errno);
    return false;
}

const char* plat_reason()
{
    return last_text != nullptr ? last_text : strerror(last_errno);
}

uint32_t plat_millis()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool plat_interrupted()
{
    return false;
}

namespace {

// One lock and one condition for the workers' turns, and for the gate
// they wait at until all of them are started.
pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t turn_moved = PTHREAD_COND_INITIALIZER;
int turn_sleepers;
enum { kTurnSpins = 2000 };

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

enum Gate { kGateShut, kGateOpen, kGateAbandoned };
Gate gate = kGateShut;
void (*worker_work)(int);

void* run_worker(void* index)
{
    pthread_mutex_lock(&turn_lock);
    while (gate == kGateShut)
        pthread_cond_wait(&turn_moved, &turn_lock);
    bool work = gate == kGateOpen;
    pthread_mutex_unlock(&turn_lock);
    if (work)
        worker_work(static_cast<int>(reinterpret_cast<intptr_t>(index)));
    return nullptr;
}

void open_gate(Gate how)
{
    pthread_mutex_lock(&turn_lock);
    gate = how;
    pthread_mutex_unlock(&turn_lock);
    pthread_cond_broadcast(&turn_moved);
}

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
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    size_t have = 0;
    int32_t got = 0;
    while (have < size - 1 &&
           (got = plat_read(fd, text + have, static_cast<uint32_t>(size - 1 - have))) > 0)
        have += static_cast<size_t>(got);
    close(fd);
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
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = CPU_COUNT(&allowed);
#endif
    if (processors < 1)
        processors = sysconf(_SC_NPROCESSORS_ONLN);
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

bool plat_run_workers(int count, void (*work)(int worker))
{
    if (count < 1 || count > kMaxWorkers)
        return false;
    if (count == 1) {
        work(0);
        return true;
    }
    // The workers need little stack: the lookup and the calls of the layer.
    // They wait at the gate until every one has started: should one thread
    // fail to start, the others leave without touching the pass, which then
    // runs on one.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    bool sized = pthread_attr_setstacksize(&attr, 256 * 1024) == 0;
    worker_work = work;
    gate = kGateShut;
    pthread_t threads[kMaxWorkers];
    int started = 0;
    while (sized && started < count - 1 &&
           pthread_create(&threads[started], &attr, run_worker,
                          reinterpret_cast<void*>(intptr_t{started + 1})) == 0)
        ++started;
    pthread_attr_destroy(&attr);
    bool all = started == count - 1;
    open_gate(all ? kGateOpen : kGateAbandoned);
    if (all)
        work(0);
    // A join that fails would leave a worker running while the pass goes on
    // to the flush: there is no safe way on.
    for (int i = 0; i < started; ++i)
        if (pthread_join(threads[i], nullptr) != 0)
            abort();
    return all;
}

void plat_wait_turn(const FilePos* due, FilePos turn)
{
    // The workers before usually end their turns within microseconds:
    // waiting awake that long is cheaper than being put to sleep and woken.
    for (int spin = 0; spin < kTurnSpins; ++spin) {
        if (__atomic_load_n(due, __ATOMIC_ACQUIRE) == turn)
            return;
        relax();
    }
    pthread_mutex_lock(&turn_lock);
    ++turn_sleepers;
    while (__atomic_load_n(due, __ATOMIC_ACQUIRE) != turn)
        pthread_cond_wait(&turn_moved, &turn_lock);
    --turn_sleepers;
    pthread_mutex_unlock(&turn_lock);
}

void plat_end_turn(FilePos* due)
{
    pthread_mutex_lock(&turn_lock);
    __atomic_store_n(due, *due + 1, __ATOMIC_RELEASE);
    bool sleeping = turn_sleepers > 0;
    pthread_mutex_unlock(&turn_lock);
    if (sleeping)
        pthread_cond_broadcast(&turn_moved);
}

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    while (count > 0) {
        ssize_t put = write(stream, bytes, count);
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
    return isatty(stream) == 1;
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
    ssize_t length = readlink(link, path, sizeof path);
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
        bool is_this = stat(path, &named) == 0 && stat(link, &running) == 0 &&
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
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        bool device = true;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            opened = open("/", O_RDONLY | O_DIRECTORY);
            device = false;
        }
        struct stat st;
        bool fits = opened == fd && fstat(opened, &st) == 0 &&
                    (device ? S_ISCHR(st.st_mode) : S_ISDIR(st.st_mode));
        if (!fits) {
            if (opened >= 0)
                close(opened);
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
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    page_size = sysconf(_SC_PAGESIZE);
    struct sigaction bus = {};
    bus.sa_sigaction = on_bus;
    bus.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&bus.sa_mask);
    sigaction(SIGBUS, &bus, nullptr);
    return quorvex_main(argc, argv);
}

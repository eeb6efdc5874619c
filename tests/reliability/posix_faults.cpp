// SPDX-License-Identifier: MIT
// Linked with the POSIX layer's own objects into quorvex_faults, a copy of
// the tool whose system calls fail, or let another process act, where the
// environment says, through the layer's table of calls (posix_calls.h).
// Before main runs, each variable that is set puts its call in the table:
//
//   FSYNC_FAILS=N         fsync reports errno N (a dying disk's EIO);
//   LOCK_FAILS_FLOCK=N    flock reports errno N;
//   LOCK_FAILS_OFD=N      taking an open-file-description lock (fcntl
//                         F_OFD_SETLK) reports errno N;
//   RESIZE_PATH, RESIZE_AT, RESIZE_TO
//                         right after the RESIZE_AT-th fstat of the file
//                         RESIZE_PATH the file is cut or extended to RESIZE_TO
//                         bytes, as another process a moment later would:
//                         the caller still sees the size from before;
//   THREAD_FAILS_AFTER=N  once N threads are started, pthread_create
//                         reports EAGAIN;
//   THREAD_FAILS_COUNT=F  each pthread_create adds a byte to the file F;
//   THREAD_FAILS_ROOT=D   opens of /proc/self/cgroup and of files under
//                         /sys/fs/cgroup open that path under D instead;
//   SIGACTION_FAILS=N     installing the SIGBUS handler reports errno N;
//   SHARED_MAP_MARK=F     a shared mapping asked for creates the file F;
//   XATTR_FAILS=N         the extended-attribute calls report errno N (a
//                         file system that keeps none: the record of a cut
//                         run goes beside the file);
//   CREATE_FAILS=N        creating a file (the table tool's new table, the
//                         record's file beside) reports errno N;
//   RENAME_FAILS=N        rename (the table tool's move of a new table over
//                         its name) reports errno N.
//
// FSYNC_FAILS_MARK, LOCK_FAILS_MARK and THREAD_FAILS_MARK name a file that
// is created when that refusal happens, so a test can tell it did.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/posix/posix_calls.h"

namespace {

void mark(const char* variable)
{
    const char* path = getenv(variable);
    if (path == nullptr)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// -1 with errno set from the variable `name`, the refusal marked in the
// file `marked`; 0 when the variable is not set.
int refusal(const char* name, const char* marked)
{
    const char* error = getenv(name);
    if (error == nullptr)
        return 0;
    mark(marked);
    errno = atoi(error);
    return -1;
}

int failing_fsync(int) noexcept
{
    return refusal("FSYNC_FAILS", "FSYNC_FAILS_MARK");
}

int failing_flock(int fd, int operation) noexcept
{
    if (refusal("LOCK_FAILS_FLOCK", "LOCK_FAILS_MARK") != 0)
        return -1;
    return ::flock(fd, operation);
}

// The layer's commands: those that take no argument, an int, or a lock.
int failing_fcntl(int fd, int command, ...) noexcept
{
    va_list rest;
    va_start(rest, command);
    int result;
    if (command == F_SETLK || command == F_SETLKW || command == F_GETLK
#if defined(F_OFD_SETLK)
        || command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK
#endif
    ) {
        void* lock = va_arg(rest, void*);
#if defined(F_OFD_SETLK)
        if (command == F_OFD_SETLK && refusal("LOCK_FAILS_OFD", "LOCK_FAILS_MARK") != 0)
            result = -1;
        else
#endif
            result = ::fcntl(fd, command, lock);
    } else if (command == F_SETFL || command == F_SETFD) {
        result = ::fcntl(fd, command, va_arg(rest, int));
    } else {
        result = ::fcntl(fd, command);
    }
    va_end(rest);
    return result;
}

ssize_t failing_fgetxattr(int, const char*, void*, size_t) noexcept
{
    return refusal("XATTR_FAILS", "XATTR_FAILS_MARK");
}

int failing_fsetxattr(int, const char*, const void*, size_t, int) noexcept
{
    return refusal("XATTR_FAILS", "XATTR_FAILS_MARK");
}

int failing_fremovexattr(int, const char*) noexcept
{
    return refusal("XATTR_FAILS", "XATTR_FAILS_MARK");
}

int failing_create(const char* path, int flags)
{
    if (refusal("CREATE_FAILS", "CREATE_FAILS_MARK") != 0)
        return -1;
    return posix_create(path, flags);
}

int failing_rename(const char*, const char*) noexcept
{
    return refusal("RENAME_FAILS", "RENAME_FAILS_MARK");
}

long long resize_counted;

int resizing_fstat(int fd, struct stat* seen) noexcept
{
    int result = ::fstat(fd, seen);
    const char* path = getenv("RESIZE_PATH");
    struct stat file;
    if (result != 0 || path == nullptr || ::stat(path, &file) != 0 || file.st_dev != seen->st_dev ||
        file.st_ino != seen->st_ino)
        return result;
    if (++resize_counted == atoll(getenv("RESIZE_AT")) && ::truncate(path, atoll(getenv("RESIZE_TO"))) != 0)
        abort();
    return result;
}

long long threads_started;

int failing_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) noexcept
{
    const char* count = getenv("THREAD_FAILS_COUNT");
    if (count != nullptr) {
        int fd = ::open(count, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "t", 1) != 1 || ::close(fd) != 0)
            abort();
    }
    const char* after = getenv("THREAD_FAILS_AFTER");
    if (after != nullptr && threads_started >= atoll(after)) {
        mark("THREAD_FAILS_MARK");
        return EAGAIN;
    }
    ++threads_started;
    return ::pthread_create(thread, attr, start, arg);
}

bool starts_with(const char* text, const char* start)
{
    return strncmp(text, start, strlen(start)) == 0;
}

char moved_path[8192];

int moving_open(const char* path, int flags)
{
    const char* root = getenv("THREAD_FAILS_ROOT");
    if (root != nullptr && (starts_with(path, "/proc/self/cgroup") || starts_with(path, "/sys/fs/cgroup"))) {
        if (strlen(root) + strlen(path) >= sizeof moved_path)
            abort();
        strcpy(moved_path, root);
        strcat(moved_path, path);
        path = moved_path;
    }
    return posix_open(path, flags);
}

int failing_sigaction(int number, const struct sigaction* action, struct sigaction* old) noexcept
{
    if (number == SIGBUS && refusal("SIGACTION_FAILS", "SIGACTION_FAILS_MARK") != 0)
        return -1;
    return ::sigaction(number, action, old);
}

void* marking_mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    if ((flags & MAP_SHARED) != 0)
        mark("SHARED_MAP_MARK");
    return ::mmap(at, length, protection, flags, fd, offset);
}

// Puts `call`, which must have the type of the system's own, in its entry.
template <typename Function>
void set(const char* name, Function call)
{
    if (!posix_call_set(name, reinterpret_cast<PosixCall>(call)))
        abort();
}
#define SET(name, call) set<decltype(&::name)>(#name, &call)

// Puts in the table the calls the environment asks for.
bool install_faults()
{
    if (getenv("FSYNC_FAILS") != nullptr)
        SET(fsync, failing_fsync);
    if (getenv("LOCK_FAILS_FLOCK") != nullptr)
        SET(flock, failing_flock);
    if (getenv("LOCK_FAILS_OFD") != nullptr)
        SET(fcntl, failing_fcntl);
    if (getenv("RESIZE_PATH") != nullptr && getenv("RESIZE_AT") != nullptr && getenv("RESIZE_TO") != nullptr)
        SET(fstat, resizing_fstat);
    if (getenv("THREAD_FAILS_AFTER") != nullptr || getenv("THREAD_FAILS_COUNT") != nullptr)
        SET(pthread_create, failing_pthread_create);
    if (getenv("THREAD_FAILS_ROOT") != nullptr)
        set<decltype(&posix_open)>("open", &moving_open);
    if (getenv("SIGACTION_FAILS") != nullptr)
        SET(sigaction, failing_sigaction);
    if (getenv("SHARED_MAP_MARK") != nullptr)
        SET(mmap, marking_mmap);
    if (getenv("XATTR_FAILS") != nullptr) {
        SET(fgetxattr, failing_fgetxattr);
        SET(fsetxattr, failing_fsetxattr);
        SET(fremovexattr, failing_fremovexattr);
    }
    if (getenv("CREATE_FAILS") != nullptr)
        set<decltype(&posix_create)>("create", &failing_create);
    if (getenv("RENAME_FAILS") != nullptr)
        SET(rename, failing_rename);
    return true;
}

[[maybe_unused]] const bool installed = install_faults();

}  // namespace

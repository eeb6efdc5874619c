// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam (Linux first).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/format.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens without blocking (a FIFO with no writer must not hang the run) and
// without becoming the controlling terminal, then restores blocking reads.
int open_nonblocking(const char* path, int access)
{
    int fd;
    do
        fd = open(path, access | O_BINARY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kNoHandle;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return kNoHandle;
    }
    return fd;
}

int refuse(int fd)
{
    close(fd);
    return kNoHandle;
}

// Standard output, without stdio: bytes wait here until a line ends (on a
// terminal) or the buffer fills (redirected), and at exit.
enum { kOutputSize = 4096 };
char output[kOutputSize];
size_t output_used;
int output_mode;  // 0 not yet known, 1 terminal, 2 redirected

void flush_output()
{
    const char* p = output;
    size_t left = output_used;
    output_used = 0;
    while (left > 0) {
        ssize_t put = write(1, p, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        p += put;
        left -= static_cast<size_t>(put);
    }
}

void put_char(char c)
{
    if (output_used == kOutputSize)
        flush_output();
    output[output_used++] = c;
    if (c == '\n' && output_mode == 1)
        flush_output();
}

}  // namespace

int plat_open_read(const char* path)
{
    int fd = open_nonblocking(path, O_RDONLY);
    if (fd == kNoHandle)
        return kNoHandle;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return refuse(fd);
    return fd;
}

int plat_open_rewrite(const char* path)
{
    int fd = open_nonblocking(path, O_RDWR);
    if (fd == kNoHandle)
        return kNoHandle;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(fd);
    // A file with no write permission bit is read-only, even to root.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return refuse(fd);
    // One rewriting run per file at a time: a second one is turned away
    // instead of exchanging the bytes twice.
    int locked;
    do
        locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return refuse(fd);
    return fd;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    ssize_t got;
    do
        got = read(handle, buffer, count);
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    if (position > static_cast<FilePos>(INT64_MAX))
        return -1;
    ssize_t got;
    do
        got = pread(handle, buffer, count, static_cast<off_t>(position));
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    if (position > static_cast<FilePos>(INT64_MAX))
        return -1;
    ssize_t put;
    do
        put = pwrite(handle, buffer, count, static_cast<off_t>(position));
    while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : static_cast<int32_t>(put);
}

bool plat_size(int handle, FilePos* size)
{
    struct stat st;
    if (fstat(handle, &st) != 0)
        return false;
    *size = S_ISREG(st.st_mode) ? static_cast<FilePos>(st.st_size) : 0;
    return true;
}

bool plat_sync(int handle)
{
    int done;
    do
        done = fsync(handle);
    while (done != 0 && errno == EINTR);
    return done == 0;
}

bool plat_close(int handle)
{
    return close(handle) == 0;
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

void plat_print(const char* format, ...)
{
    if (output_mode == 0)
        output_mode = isatty(1) ? 1 : 2;
    va_list args;
    va_start(args, format);
    format_message(format, args, put_char);
    va_end(args);
}

namespace {

// Descriptors 0 to 2 must be open before any file is: a file that the run
// opens into a closed one would take the tool's own text as standard output.
// A closed one gets the null device, or, where there is none, the root
// directory, which no write reaches.
bool standard_streams_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            opened = open("/", O_RDONLY);
        if (opened != fd) {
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
    int status = quorvex_main(argc, argv);
    flush_output();
    return status;
}

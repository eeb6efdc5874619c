// SPDX-License-Identifier: MIT
// The POSIX layer's start of the process: main, which repairs the standard
// streams and sets the signals before the program's own entry; the
// program's own path, the clock and the interrupt flag.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/posix_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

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
const char* plat_self_path(const char* /*argv0*/)
{
    static char path[PATH_MAX + 1];
#if defined(__APPLE__)
    uint32_t size = sizeof path;
    return _NSGetExecutablePath(path, &size) == 0 ? path : nullptr;
#elif defined(__FreeBSD__) || defined(__DragonFly__)
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    size_t size = sizeof path;
    return SYSCALL(sysctl)(mib, 4, path, &size, nullptr, 0) == 0 ? path : nullptr;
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
    // write (posix_page_size stays 0).
    struct sigaction bus = {};
    bus.sa_sigaction = posix_on_bus;
    bus.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&bus.sa_mask);
    if (SYSCALL(sigaction)(SIGBUS, &bus, nullptr) == 0)
        posix_page_size = SYSCALL(sysconf)(_SC_PAGESIZE);
    return program_main(argc, argv);
}

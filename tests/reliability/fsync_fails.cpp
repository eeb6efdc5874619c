// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD) so that flushing a file to stable
// storage fails as a dying disk's does: fsync and fdatasync report EIO.
// When FSYNC_FAILS_MARK names a file, the library creates it on loading, so
// a test can tell a run that never flushed from one it never got into.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {

__attribute__((constructor)) static void mark_loaded()
{
    const char* mark = getenv("FSYNC_FAILS_MARK");
    if (mark != nullptr) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
}

int fsync(int)
{
    errno = EIO;
    return -1;
}

int fdatasync(int)
{
    errno = EIO;
    return -1;
}

}

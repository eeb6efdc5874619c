// SPDX-License-Identifier: MIT
// Preloaded into a run of the Windows build under Wine (LD_PRELOAD) so
// that flushing a file to stable storage fails as a dying disk's does:
// fsync and fdatasync report EIO.  (The native tool's flush fails through
// the POSIX layer's table of system calls instead: posix_faults.cpp.)
// When FSYNC_FAILS_MARK names a file, the library creates it on loading, so
// a test can tell a run that never flushed from one it never got into.
//
// Built by sync_fails.py without the C library's headers or start files
// (-nostdlib), so that a 32-bit variant builds where only the 32-bit C
// library itself is installed (for Wine); the few calls it makes are bound
// when it is loaded.
extern "C" {

char* getenv(const char* name);
int open(const char* path, int flags, ...);
int close(int fd);
int* __errno_location();

enum { kEIO = 5, kWriteOnlyCreate = 01 | 0100 };

__attribute__((constructor)) static void mark_loaded()
{
    const char* mark = getenv("FSYNC_FAILS_MARK");
    if (mark != nullptr) {
        int fd = open(mark, kWriteOnlyCreate, 0600);
        if (fd >= 0)
            close(fd);
    }
}

int fsync(int)
{
    *__errno_location() = kEIO;
    return -1;
}

int fdatasync(int)
{
    *__errno_location() = kEIO;
    return -1;
}
}

// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD) so that locking the input fails:
// LOCK_FAILS_FLOCK=N makes flock, and LOCK_FAILS_OFD=N the taking of an
// open-file-description lock (fcntl F_OFD_SETLK), report errno N.  Every
// other call goes on to the C library.  When LOCK_FAILS_MARK names a file,
// the library creates it on refusing, so a test can tell that the refusal
// happened.
//
// Built without the C library's headers or start files (-nostdlib), as
// fsync_fails.cpp; the real functions are found with dlsym.
extern "C" {

char* getenv(const char* name);
int atoi(const char* text);
int open(const char* path, int flags, ...);
int close(int fd);
int* __errno_location();
void* dlsym(void* handle, const char* name);

enum { kOfdSetLock = 37, kWriteOnlyCreate = 01 | 0100 };

typedef int (*Flock)(int, int);
typedef int (*Fcntl)(int, int, void*);

// RTLD_NEXT: the definition after this library's, the C library's.
static void* next(const char* name)
{
    return dlsym(reinterpret_cast<void*>(-1L), name);
}

// -1 with errno set from the variable `name` when it is set, else 0.
static int refusal(const char* name)
{
    const char* error = getenv(name);
    if (error == nullptr)
        return 0;
    const char* mark = getenv("LOCK_FAILS_MARK");
    if (mark != nullptr) {
        int fd = open(mark, kWriteOnlyCreate, 0600);
        if (fd >= 0)
            close(fd);
    }
    *__errno_location() = atoi(error);
    return -1;
}

int flock(int fd, int operation)
{
    if (refusal("LOCK_FAILS_FLOCK") != 0)
        return -1;
    return reinterpret_cast<Flock>(next("flock"))(fd, operation);
}

static int locking(const char* real, int fd, int command, void* argument)
{
    if (command == kOfdSetLock && refusal("LOCK_FAILS_OFD") != 0)
        return -1;
    return reinterpret_cast<Fcntl>(next(real))(fd, command, argument);
}

// The C library's two names: fcntl64 is the one a program built with
// 64-bit file offsets calls.
int fcntl(int fd, int command, void* argument)
{
    return locking("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, void* argument)
{
    return locking("fcntl64", fd, command, argument);
}
}

// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD) so that starting a thread fails, as it
// does where the system is out of processes or memory: once
// THREAD_FAILS_AFTER threads have been started, pthread_create reports
// EAGAIN.  When THREAD_FAILS_MARK names a file, the library creates it on
// refusing, so a test can tell that the refusal happened; when
// THREAD_FAILS_COUNT names one, every call of pthread_create adds a byte
// to it, so its size is the number of threads the run asked for.
//
// When THREAD_FAILS_ROOT names a folder, the run's opens of
// /proc/self/cgroup and of files under /sys/fs/cgroup open that path under
// the folder instead, so that a test sets the CPU quotas the run sees.
//
// Built without the C library's headers or start files (-nostdlib), as
// fsync_fails.cpp; the real functions are found with dlsym.
extern "C" {

char* getenv(const char* name);
long long atoll(const char* text);
int open(const char* path, int flags, ...);
int close(int fd);
long write(int fd, const void* data, unsigned long size);
void* dlsym(void* handle, const char* name);

enum { kEAGAIN = 11, kWriteOnly = 01, kCreate = 0100, kAppend = 02000 };

typedef void* (*Start)(void*);
typedef int (*Create)(void*, const void*, Start, void*);
typedef int (*Open)(const char*, int, ...);
typedef int (*CheckedOpen)(const char*, int);

// RTLD_NEXT: the definition after this library's, the C library's.
static void* next(const char* name)
{
    return dlsym(reinterpret_cast<void*>(-1L), name);
}

static long long started;

int pthread_create(void* thread, const void* attr, Start start, void* arg)
{
    const char* count = getenv("THREAD_FAILS_COUNT");
    if (count != nullptr) {
        int fd = open(count, kWriteOnly | kCreate | kAppend, 0600);
        if (fd >= 0) {
            write(fd, "t", 1);
            close(fd);
        }
    }
    const char* after = getenv("THREAD_FAILS_AFTER");
    if (after != nullptr && started >= atoll(after)) {
        const char* mark = getenv("THREAD_FAILS_MARK");
        if (mark != nullptr) {
            int fd = open(mark, kWriteOnly | kCreate, 0600);
            if (fd >= 0)
                close(fd);
        }
        return kEAGAIN;
    }
    ++started;
    return reinterpret_cast<Create>(next("pthread_create"))(thread, attr, start, arg);
}

static bool starts_with(const char* text, const char* start)
{
    for (; *start != '\0'; ++text, ++start)
        if (*text != *start)
            return false;
    return true;
}

// `path`, or the same path under THREAD_FAILS_ROOT when it is a cgroup file.
static const char* moved(const char* path)
{
    static char under[8192];
    const char* root = getenv("THREAD_FAILS_ROOT");
    if (root == nullptr ||
        !(starts_with(path, "/proc/self/cgroup") || starts_with(path, "/sys/fs/cgroup")))
        return path;
    unsigned long n = 0;
    for (const char* p = root; *p != '\0' && n < sizeof under - 1; ++p)
        under[n++] = *p;
    for (const char* p = path; *p != '\0' && n < sizeof under - 1; ++p)
        under[n++] = *p;
    under[n] = '\0';
    return under;
}

int open64(const char* path, int flags, ...)
{
    __builtin_va_list rest;
    __builtin_va_start(rest, flags);
    int mode = (flags & kCreate) != 0 ? __builtin_va_arg(rest, int) : 0;
    __builtin_va_end(rest);
    return reinterpret_cast<Open>(next("open64"))(moved(path), flags, mode);
}

// The form _FORTIFY_SOURCE calls where the flags are not known when built.
int __open64_2(const char* path, int flags)
{
    return reinterpret_cast<CheckedOpen>(next("__open64_2"))(moved(path), flags);
}
}

// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD) so that starting a thread fails, as it
// does where the system is out of processes or memory: once
// THREAD_FAILS_AFTER threads have been started, pthread_create reports
// EAGAIN.  When THREAD_FAILS_MARK names a file, the library creates it on
// refusing, so a test can tell that the refusal happened.
//
// Built without the C library's headers or start files (-nostdlib), as
// fsync_fails.cpp; the real pthread_create is found with dlsym.
extern "C" {

char* getenv(const char* name);
long long atoll(const char* text);
int open(const char* path, int flags, ...);
int close(int fd);
void* dlsym(void* handle, const char* name);

enum { kEAGAIN = 11, kWriteOnlyCreate = 01 | 0100 };

typedef void* (*Start)(void*);
typedef int (*Create)(void*, const void*, Start, void*);

static long long started;

int pthread_create(void* thread, const void* attr, Start start, void* arg)
{
    const char* after = getenv("THREAD_FAILS_AFTER");
    if (after != nullptr && started >= atoll(after)) {
        const char* mark = getenv("THREAD_FAILS_MARK");
        if (mark != nullptr) {
            int fd = open(mark, kWriteOnlyCreate, 0600);
            if (fd >= 0)
                close(fd);
        }
        return kEAGAIN;
    }
    ++started;
    // RTLD_NEXT: the definition after this library's, the C library's.
    Create real = reinterpret_cast<Create>(dlsym(reinterpret_cast<void*>(-1L), "pthread_create"));
    return real(thread, attr, start, arg);
}
}

// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD) to play another process that changes
// the input's size at an exact moment: right after the RESIZE_AT-th status
// query of the file RESIZE_PATH (counted over fstat calls on that file), the
// file is cut or extended to RESIZE_TO bytes.  The caller still sees the
// size from before, as it would had the other process been a moment later.
//
// Built without the C library's headers (-nostdlib), as fsync_fails.cpp;
// the real fstat is found with dlsym.
extern "C" {

typedef long long Size;
char* getenv(const char* name);
long long atoll(const char* text);
int truncate(const char* path, Size size);
void* dlsym(void* handle, const char* name);
int stat(const char* path, void* out);

// Only st_dev and st_ino are read, the first two fields on x86-64 Linux.
struct Head {
    unsigned long dev;
    unsigned long ino;
    char rest[128];
};

typedef int (*Fstat)(int, void*);

static int counted;

static int after_fstat(int result, void* st)
{
    const char* path = getenv("RESIZE_PATH");
    const char* at = getenv("RESIZE_AT");
    const char* to = getenv("RESIZE_TO");
    if (result != 0 || path == nullptr || at == nullptr || to == nullptr)
        return result;
    Head file;
    const Head* seen = static_cast<const Head*>(st);
    if (stat(path, &file) != 0 || file.dev != seen->dev || file.ino != seen->ino)
        return result;
    if (++counted == atoll(at))
        truncate(path, atoll(to));
    return result;
}

int fstat(int fd, void* st)
{
    static Fstat real = reinterpret_cast<Fstat>(dlsym(reinterpret_cast<void*>(-1l), "fstat"));
    return after_fstat(real(fd, st), st);
}

int fstat64(int fd, void* st)
{
    static Fstat real = reinterpret_cast<Fstat>(dlsym(reinterpret_cast<void*>(-1l), "fstat64"));
    return after_fstat(real(fd, st), st);
}
}

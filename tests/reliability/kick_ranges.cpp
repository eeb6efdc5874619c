// SPDX-License-Identifier: MIT
// The write-back's kick of the disk (sync_file_range) under write-backs of
// several threads at once, linked with the POSIX layer's own objects: the
// table of system calls gets a sync_file_range that records each range and
// sleeps a moment, so that the others' write-backs come while one kicks.
// Eight threads write back one byte at the end of each MiB of a sparse
// file, in any order; the ranges kicked must then tile the file from 0 up
// without a gap or an overlap (each handed over by one caller), and after
// the file is opened again the first kick starts at 0 once more.  Prints
// what is wrong and ends with 1, or ends with 0.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

const FilePos kMiB = 1 << 20;
enum { kThreads = 8, kWrites = 256, kMostRanges = 2 * kWrites };

struct Range {
    FilePos from;
    FilePos to;
};
pthread_mutex_t ranges_lock = PTHREAD_MUTEX_INITIALIZER;
Range ranges[kMostRanges];
int range_count;

int recording_sync_file_range(int, off_t from, off_t length, unsigned int)
{
    pthread_mutex_lock(&ranges_lock);
    if (range_count < kMostRanges)
        ranges[range_count] = Range{static_cast<FilePos>(from), static_cast<FilePos>(from + length)};
    ++range_count;
    pthread_mutex_unlock(&ranges_lock);
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
    return 0;
}

int handle = kNoHandle;
const FilePos kSize = (kWrites + 1) * kMiB;
int failed_writes;

// Thread t writes back the last byte of MiB t, t + kThreads, ...
void* write_some(void* first)
{
    for (intptr_t k = reinterpret_cast<intptr_t>(first); k < kWrites; k += kThreads) {
        const char byte = 'x';
        FilePos at = static_cast<FilePos>(k + 1) * kMiB - 1;
        if (plat_write_back(handle, at, &byte, 1, kSize) != 1)
            __atomic_add_fetch(&failed_writes, 1, __ATOMIC_RELAXED);
    }
    return nullptr;
}

int compare_ranges(const void* a, const void* b)
{
    FilePos x = static_cast<const Range*>(a)->from;
    FilePos y = static_cast<const Range*>(b)->from;
    return x < y ? -1 : x > y ? 1 : 0;
}

int problems;

void problem(const char* what, unsigned long long a, unsigned long long b)
{
    printf("FAILED %s (%llu, %llu)\n", what, a, b);
    ++problems;
}

bool open_file(const char* path)
{
    handle = plat_open_rewrite(path);
    if (handle == kNoHandle)
        printf("FAILED cannot open %s: %s\n", path, plat_reason());
    return handle != kNoHandle;
}

}  // namespace

int program_main(int, const char* const*)
{
    typedef decltype(&::sync_file_range) Kick;
    Kick kick = &recording_sync_file_range;
    if (!posix_call_set("sync_file_range", reinterpret_cast<PosixCall>(kick))) {
        printf("FAILED the table has no sync_file_range\n");
        return 1;
    }
    const char* folder = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/quorvex-kick-XXXXXX", folder != nullptr ? folder : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kSize)) != 0 || close(fd) != 0) {
        printf("FAILED cannot make a sparse file of %llu bytes at %s\n",
               static_cast<unsigned long long>(kSize), path);
        return 1;
    }
    if (!open_file(path)) {
        unlink(path);
        return 1;
    }
    pthread_t threads[kThreads];
    int started = 0;
    for (; started < kThreads; ++started)
        if (pthread_create(&threads[started], nullptr, write_some,
                           reinterpret_cast<void*>(intptr_t{started})) != 0)
            break;
    for (int i = 0; i < started; ++i)
        pthread_join(threads[i], nullptr);
    if (started != kThreads)
        problem("threads started, of", static_cast<unsigned long long>(started), kThreads);
    if (failed_writes != 0)
        problem("write-backs failed, of", static_cast<unsigned long long>(failed_writes), kWrites);
    if (range_count < 1 || range_count > kMostRanges)
        problem("ranges kicked, outside", static_cast<unsigned long long>(range_count), kMostRanges);
    int count = range_count < kMostRanges ? range_count : kMostRanges;
    qsort(ranges, static_cast<size_t>(count), sizeof ranges[0], compare_ranges);
    FilePos end = 0;
    for (int i = 0; i < count; ++i) {
        if (ranges[i].from != end)
            problem("a range does not start where the one before ended", ranges[i].from, end);
        if (ranges[i].to <= ranges[i].from || ranges[i].to > kWrites * kMiB)
            problem("a range is empty or past the writes", ranges[i].from, ranges[i].to);
        end = ranges[i].to > end ? ranges[i].to : end;
    }
    // The file opened again: its first kick starts at 0.
    bool closed = plat_close(handle);
    if (!closed)
        problem("the close failed", 0, 0);
    range_count = 0;
    if (closed && open_file(path)) {
        const char byte = 'y';
        if (plat_write_back(handle, 5 * kMiB - 1, &byte, 1, kSize) != 1)
            problem("the write-back after the new open failed", 0, 0);
        if (range_count != 1 || ranges[0].from != 0 || ranges[0].to != 5 * kMiB)
            problem("after the new open the kick is not 0 to 5 MiB, but from/to",
                    range_count > 0 ? ranges[0].from : 0, range_count > 0 ? ranges[0].to : 0);
        plat_close(handle);
    }
    unlink(path);
    printf("%d ranges kicked; %s\n", count, problems == 0 ? "passed" : "failed");
    return problems == 0 ? 0 : 1;
}

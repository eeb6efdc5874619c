// SPDX-License-Identifier: MIT
// The order in which the POSIX layer puts a record in the input's extended
// attribute on a journaled file system, linked with the layer's own
// objects.  The table of system calls tells the file system is ext4 and
// logs the calls that write, flush and set the attribute (the attribute
// itself is only logged).  The journal may commit the attribute at any
// moment after it is set, before the flush that follows it: so every
// byte written before the record must have been written out and waited for
// (sync_file_range with both waits over the whole file, or fsync) before
// the attribute is set, and a flush must follow it.  Checked with
// sync_file_range working, and missing (fsync instead); where it fails
// with the disk's error, no record is kept and no attribute set.  Prints
// what is wrong and ends with 1, or ends with 0.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

enum Call { kWrite, kDataOut, kKickOnly, kSync, kSetAttribute };
const char* const kCallNames[] = {"pwrite", "sync_file_range (waited)", "sync_file_range (kick)",
                                  "fsync", "fsetxattr"};
enum { kMostCalls = 64 };
Call calls[kMostCalls];
int call_count;
int range_error;  // what sync_file_range fails with (0: it works)

void log_call(Call call)
{
    if (call_count < kMostCalls)
        calls[call_count] = call;
    ++call_count;
}

ssize_t logged_pwrite(int fd, const void* bytes, size_t count, off_t at)
{
    log_call(kWrite);
    return pwrite(fd, bytes, count, at);
}

int logged_sync_file_range(int, off_t from, off_t length, unsigned int flags)
{
    const unsigned int waited = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER;
    if (range_error != 0) {
        errno = range_error;
        return -1;
    }
    log_call(from == 0 && length == 0 && (flags & waited) == waited ? kDataOut : kKickOnly);
    return 0;
}

int logged_fsync(int fd)
{
    log_call(kSync);
    return fsync(fd);
}

int logged_fsetxattr(int, const char*, const void*, size_t, int)
{
    log_call(kSetAttribute);
    return 0;
}

int ext4_fstatfs(int fd, struct statfs* fs)
{
    int done = fstatfs(fd, fs);
    if (done == 0)
        fs->f_type = 0xEF53;
    return done;
}

int problems;

void problem(const char* what, const char* how)
{
    printf("FAILED %s (%s)\n", what, how);
    ++problems;
}

// Writes a few MiB back and keeps a record: with `kept`, it must be kept
// after the data was written out and waited for, and flushed after; else
// (the write-out failed) refused, the attribute never set.
void check_order(const char* path, const char* how, bool kept)
{
    call_count = 0;
    int handle = plat_open_rewrite(path);
    if (handle == kNoHandle) {
        problem("cannot open the file", how);
        return;
    }
    uint8_t scratch[64];
    if (plat_record_read(handle, path, scratch, sizeof scratch) < 0)
        problem("the record read failed", how);
    static uint8_t bytes[1 << 20];
    memset(bytes, 'x', sizeof bytes);
    const FilePos size = 8 << 20;
    for (FilePos at = 0; at + sizeof bytes < size; at += sizeof bytes) {
        if (plat_write_back(handle, at, bytes, sizeof bytes, size) != sizeof bytes)
            problem("a write-back failed", how);
    }
    const char record[] = "a record";
    const int want = kept ? kRecordKept : kRecordFailed;
    if (plat_record_write(handle, path, record, sizeof record) != want)
        problem(kept ? "the record was not kept" : "a record was kept though the data's write-out failed",
                how);
    if (call_count > kMostCalls) {
        problem("too many calls to check", how);
    } else {
        int last_write = -1;
        int data_out = -1;
        int set = -1;
        int sync_after = -1;
        for (int i = 0; i < call_count; ++i) {
            if (calls[i] == kWrite)
                last_write = i;
            else if ((calls[i] == kDataOut || calls[i] == kSync) && set < 0)
                data_out = i;
            else if (calls[i] == kSetAttribute)
                set = i;
            else if (calls[i] == kSync && set >= 0)
                sync_after = i;
        }
        if (!kept && set >= 0)
            problem("the attribute was set though the data's write-out failed", how);
        if (kept && set < 0)
            problem("the attribute was never set", how);
        else if (kept && data_out < last_write)
            problem("the attribute was set before the data was written out and waited for", how);
        if (kept && set >= 0 && sync_after < 0)
            problem("no flush after the attribute", how);
        if (problems != 0) {
            for (int i = 0; i < call_count; ++i)
                printf("  %s\n", kCallNames[calls[i]]);
        }
    }
    plat_record_remove(handle, path);
    plat_close(handle);
}

}  // namespace

int program_main(int, const char* const*)
{
    if (!posix_call_set("pwrite", reinterpret_cast<PosixCall>(&logged_pwrite)) ||
        !posix_call_set("sync_file_range", reinterpret_cast<PosixCall>(&logged_sync_file_range)) ||
        !posix_call_set("fsync", reinterpret_cast<PosixCall>(&logged_fsync)) ||
        !posix_call_set("fsetxattr", reinterpret_cast<PosixCall>(&logged_fsetxattr)) ||
        !posix_call_set("fstatfs", reinterpret_cast<PosixCall>(&ext4_fstatfs))) {
        printf("FAILED the table lacks a call this test replaces\n");
        return 1;
    }
    const char* folder = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/quorvex-order-XXXXXX", folder != nullptr ? folder : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, 8 << 20) != 0 || close(fd) != 0) {
        printf("FAILED cannot make a file of 8 MiB at %s\n", path);
        return 1;
    }
    check_order(path, "sync_file_range works", true);
    range_error = ENOSYS;
    check_order(path, "sync_file_range missing", true);
    range_error = EIO;
    check_order(path, "the write-out fails", false);
    unlink(path);
    return problems == 0 ? 0 : 1;
}

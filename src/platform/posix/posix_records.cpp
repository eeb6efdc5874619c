// SPDX-License-Identifier: MIT
// The POSIX layer's record of a cut run: in an extended attribute of the
// input, or in a file beside it; written in the background on a thread of
// its own.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/posix_layer.h"
#include "platform/record_slots.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

static_assert(uint32_t{kRecordCapacity} <= kRecordSlotMost &&
                  uint32_t{kRecordReadCapacity} <= kRecordSlotMost,
              "a record fits a slot of the file beside");

// --- The record of a cut run ---
//
// Kept in the extended attribute user.quorvex.resume of the input file,
// which the file system replaces whole, and made durable by flushing the
// file.  Where the file system takes no such attribute (or has no room
// for it), in a file beside the input, PATH.quorvex-resume, which holds
// two slots: each write goes to the slot that does not hold the newest
// record, so a cut leaves the older one whole.

namespace {

const char kRecordAttribute[] = "user.quorvex.resume";
const char kRecordSuffix[] = ".quorvex-resume";

// Where this run's record went: not yet known, the attribute, the file
// beside (with its handle, and the newest slot's sequence number).
enum RecordPlace { kPlaceUnknown, kPlaceAttribute, kPlaceBeside };
RecordPlace record_place;
int beside_fd = -1;
uint32_t beside_sequence;

char beside_path[PATH_MAX + sizeof kRecordSuffix];

// The file beside holds the record in the form of platform/record_slots.h,
// which the Windows build keeps its file beside in too, so that either
// finishes the other's cut run.
uint8_t slot_area[2 * kRecordSlot];
int beside_newest = -1;  // the slot of the newest whole record, or -1

bool make_beside_path(const char* path)
{
    size_t length = strlen(path);
    if (length + sizeof kRecordSuffix > sizeof beside_path)
        return false;
    memcpy(beside_path, path, length);
    memcpy(beside_path + length, kRecordSuffix, sizeof kRecordSuffix);
    return true;
}

// Whether an attribute call's error means the file system keeps none here.
bool no_attributes(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EPERM;
}

// The newest whole slot of the file beside: its length, 0 for none.
int32_t read_beside(int fd, void* buffer, uint32_t capacity)
{
    memset(slot_area, 0, sizeof slot_area);
    for (size_t have = 0; have < sizeof slot_area;) {
        ssize_t got;
        do
            got = SYSCALL(pread)(fd, slot_area + have, sizeof slot_area - have,
                                 static_cast<off_t>(have));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return posix_failed_with(errno);
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    beside_sequence = 0;
    beside_newest = record_slot_newest(slot_area, &beside_sequence);
    if (beside_newest < 0)
        return 0;
    uint32_t size = 0;
    const uint8_t* at = record_slot_bytes(slot_area, beside_newest, &size);
    if (size > capacity) {
        posix_failed_with(ERANGE);
        return -1;
    }
    memcpy(buffer, at, size);
    return static_cast<int32_t>(size);
}

#if defined(__linux__)
// Whether this file system's journal flushes the disk's cache before it
// commits the metadata (ext4, XFS, btrfs; tmpfs keeps both in memory), so
// that data written out and waited for before the attribute is set reaches
// the disk before the record, whenever the journal commits it; and
// whether it keeps files in memory alone (tmpfs, ramfs), where an
// attribute once set is as stable as anything there, and no flush is
// needed.  Asked once per run.
int orders_data = -1;
bool memory_only;

// Whether a file system of type `kind` (statfs) keeps files in memory
// alone: tmpfs, ramfs.
bool memory_kind(unsigned long kind)
{
    return kind == 0x01021994ul || kind == 0x858458F6ul;
}

bool flush_orders_data(int handle)
{
    if (orders_data < 0) {
        struct statfs fs;
        orders_data = 0;
        memory_only = false;
        if (SYSCALL(fstatfs)(handle, &fs) == 0) {
            unsigned long kind = static_cast<unsigned long>(fs.f_type);
            memory_only = memory_kind(kind);
            orders_data = kind == 0xEF53ul || kind == 0x58465342ul || kind == 0x9123683Eul ||
                          memory_only;
        }
    }
    return orders_data != 0;
}

// The file's data before the attribute, where the journal orders them:
// written out and waited for, so that no commit of the journal (its own,
// every few seconds, may come before the flush that follows the attribute)
// takes the record to the disk ahead of the data it speaks for.  In memory,
// nothing to do; elsewhere, or where the call is not there, a whole flush.
// A write-out that fails (the disk's error) fails the record.
bool data_out_first(int handle)
{
    if (!flush_orders_data(handle))
        return plat_sync(handle);
    if (memory_only)
        return true;
#if defined(SYNC_FILE_RANGE_WRITE)
    int done;
    do
        done = SYSCALL(sync_file_range)(handle, 0, 0,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER);
    while (done != 0 && errno == EINTR);
    if (done == 0)
        return true;
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != ESPIPE) {
        posix_failed_with(errno);
        return false;
    }
#endif
    return plat_sync(handle);
}
#endif

int open_beside(bool create)
{
    int fd;
    do
        fd = create ? SYSCALL(posix_create)(beside_path, O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY)
                    : SYSCALL(posix_open)(beside_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int32_t plat_record_read(int handle, const char* path, void* buffer, uint32_t capacity)
{
    record_place = kPlaceUnknown;
#if defined(__linux__)
    orders_data = -1;
#endif
    if (beside_fd >= 0)
        SYSCALL(close)(beside_fd);
    beside_fd = -1;
    beside_sequence = 0;
    beside_newest = -1;
#if defined(__linux__)
    ssize_t got = SYSCALL(fgetxattr)(handle, kRecordAttribute, buffer, capacity);
    if (got >= 0) {
        record_place = kPlaceAttribute;
        return static_cast<int32_t>(got);
    }
    if (errno == ERANGE)
        return posix_failed_with(errno);
    if (errno != ENODATA && !no_attributes(errno))
        return posix_failed_with(errno);
#else
    (void)handle;
#endif
    if (!make_beside_path(path))
        return 0;
    int fd = open_beside(false);
    if (fd < 0)
        return errno == ENOENT || errno == ENAMETOOLONG || errno == ENOTDIR
                   ? 0
                   : posix_failed_with(errno);
    beside_fd = fd;
    record_place = kPlaceBeside;
    return read_beside(fd, buffer, capacity);
}

int plat_record_write(int handle, const char* path, const void* bytes, uint32_t count)
{
    if (count > kRecordCapacity || count > kRecordSlotMost) {
        posix_failed_with(E2BIG);
        return kRecordFailed;
    }
#if defined(__linux__)
    if (record_place != kPlaceBeside) {
        // The file's data first, then the attribute, then the flush that
        // commits it.
        if (!data_out_first(handle))
            return kRecordFailed;
        if (SYSCALL(fsetxattr)(handle, kRecordAttribute, bytes, count, 0) == 0) {
            if (!memory_only && !plat_sync(handle))
                return kRecordFailed;
            record_place = kPlaceAttribute;
            return kRecordKept;
        }
        int error = errno;
        if (record_place == kPlaceAttribute ||
            (!no_attributes(error) && error != ENOSPC && error != E2BIG)) {
            posix_failed_with(error);
            return kRecordFailed;
        }
    }
#else
    (void)handle;
#endif
    // The file beside, made on the first write and kept open.
    if (beside_fd < 0) {
        if (!make_beside_path(path))
            return kRecordNowhere;
        int fd = open_beside(true);
        if (fd < 0)
            return kRecordNowhere;
        beside_fd = fd;
        beside_sequence = 0;
        beside_newest = -1;
        record_place = kPlaceBeside;
    }
    // The file's data reaches the disk before the record beside it.
    if (!plat_sync(handle))
        return kRecordFailed;
    uint32_t sequence = beside_newest < 0 ? 1 : beside_sequence + 1;
    int slot_index = beside_newest == 0 ? 1 : 0;
    uint8_t* slot = slot_area + static_cast<uint32_t>(slot_index) * kRecordSlot;
    uint32_t filled = record_slot_fill(slot, sequence, bytes, count);
    off_t at = static_cast<off_t>(slot_index) * kRecordSlot;
    ssize_t wrote;
    do
        wrote = SYSCALL(pwrite)(beside_fd, slot, filled, at);
    while (wrote < 0 && errno == EINTR);
    if (wrote != static_cast<ssize_t>(filled)) {
        posix_failed_with(wrote < 0 ? errno : ENOSPC);
        return kRecordFailed;
    }
    if (!plat_sync(beside_fd))
        return kRecordFailed;
    if (sequence == 1) {
        // A new file's name is durable once its folder is flushed.
        char* slash = strrchr(beside_path, '/');
        int folder = -1;
        if (slash == nullptr) {
            folder = SYSCALL(posix_open)(".", O_RDONLY | O_CLOEXEC);
        } else {
            char kept = slash[1];
            slash[1] = '\0';
            folder = SYSCALL(posix_open)(beside_path, O_RDONLY | O_CLOEXEC);
            slash[1] = kept;
        }
        if (folder >= 0) {
            SYSCALL(fsync)(folder);
            SYSCALL(close)(folder);
        }
    }
    beside_sequence = sequence;
    beside_newest = slot_index;
    return kRecordKept;
}

// The background write of a record: a thread of its own for each, so
// that the flush it begins with (which waits for the file's data to reach
// the disk) runs while the pass goes on writing.  Where no thread can be
// started, the write is made at once.
namespace {

struct RecordJob {
    int handle;
    const char* path;
    const void* bytes;
    uint32_t count;
    int result;
    PosixReason reason;
    bool threaded;
    pthread_t thread;
};
RecordJob record_job;

void* record_job_run(void*)
{
    record_job.result = plat_record_write(record_job.handle, record_job.path, record_job.bytes,
                                          record_job.count);
    record_job.reason = posix_reason_now();
    return nullptr;
}

}  // namespace

void plat_record_start(int handle, const char* path, const void* bytes, uint32_t count)
{
    record_job.handle = handle;
    record_job.path = path;
    record_job.bytes = bytes;
    record_job.count = count;
    record_job.threaded =
        SYSCALL(pthread_create)(&record_job.thread, nullptr, record_job_run, nullptr) == 0;
    if (!record_job.threaded)
        record_job_run(nullptr);
}

int plat_record_finish()
{
    if (record_job.threaded)
        SYSCALL(pthread_join)(record_job.thread, nullptr);
    record_job.threaded = false;
    posix_reason_put(record_job.reason);
    return record_job.result;
}

bool plat_in_memory(int handle)
{
#if defined(__linux__)
    struct statfs fs;
    if (SYSCALL(fstatfs)(handle, &fs) != 0)
        return false;
    return memory_kind(static_cast<unsigned long>(fs.f_type));
#else
    (void)handle;
    return false;
#endif
}

bool plat_record_remove(int handle, const char* path)
{
    bool gone = true;
#if defined(__linux__)
    if (SYSCALL(fremovexattr)(handle, kRecordAttribute) != 0 && errno != ENODATA &&
        !no_attributes(errno)) {
        posix_failed_with(errno);
        gone = false;
    }
#else
    (void)handle;
#endif
    if (beside_fd >= 0) {
        SYSCALL(close)(beside_fd);
        beside_fd = -1;
    }
    if (make_beside_path(path) && SYSCALL(unlink)(beside_path) != 0 && errno != ENOENT &&
        errno != ENAMETOOLONG && errno != ENOTDIR) {
        posix_failed_with(errno);
        gone = false;
    }
    record_place = kPlaceUnknown;
    return gone;
}

// SPDX-License-Identifier: MIT
// DOS implementation of the platform seam, over INT 21h.
//
// Real mode, small model: DS = ES = SS is the one data segment, so a
// pointer's low 16 bits are the offset DOS wants in DS:DX or DS:SI.
#include "platform/platform.h"

#include "dos_args.h"
#include "dos_gate.h"
#include "dos_startup.h"

extern "C" {
char dos_tail[128];
uint16_t dos_tail_length;
char dos_path[256];
uint8_t dos_path_cut;
uint16_t dos_version;
}

namespace {

uint16_t offset_of(const void* p)
{
    return dos_offset(p);
}

enum {
    kAccessRead = 0,
    kAccessReadWrite = 2,
    kLongOpen = 0x716C,
    kOpenExistingOnly = 0x0001,  // 716Ch action: open if it exists, else fail
    kNotSupported = 0x7100,
    kInvalidFunction = 0x0001,
    kInvalidHandle = 0x0006,
    kDeviceBit = 0x80,
};

bool dos_at_least(uint8_t major, uint8_t minor)
{
    uint8_t have_major = static_cast<uint8_t>(dos_version & 0xFF);
    uint8_t have_minor = static_cast<uint8_t>(dos_version >> 8);
    return have_major > major || (have_major == major && have_minor >= minor);
}

// Opens an existing file in compatibility sharing mode, never creating or
// truncating it: with long file names (716Ch, action "open if it exists")
// where the system offers them, else with 3Dh.  A DOS without them answers
// AX = 7100h, or "invalid function", or leaves the call untouched.
int dos_open(const char* path, uint16_t access)
{
    DosRegs r = {kLongOpen, access, 0, kOpenExistingOnly, offset_of(path), 0};
    bool ok = dos_call(&r);
    bool unsupported = r.ax == kNotSupported ||
                       (!ok && (r.ax == kInvalidFunction || r.ax == kLongOpen));
    if (!unsupported)
        return ok ? static_cast<int>(r.ax) : static_cast<int>(kNoHandle);
    r = DosRegs{static_cast<uint16_t>(0x3D00 | access), 0, 0, offset_of(path), 0, 0};
    return dos_call(&r) ? static_cast<int>(r.ax) : static_cast<int>(kNoHandle);
}

// IOCTL 4400h: the device information word of a handle.
bool device_info(int handle, uint16_t* info)
{
    DosRegs r = {0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (!dos_call(&r))
        return false;
    *info = r.dx;
    return true;
}

// Moves the file pointer (42h; `how` 0 = from the start, 1 = from here,
// 2 = from the end) and gives the new position.
bool dos_seek(int handle, uint8_t how, uint32_t distance, uint32_t* position)
{
    DosRegs r = {static_cast<uint16_t>(0x4200 | how), static_cast<uint16_t>(handle),
                 static_cast<uint16_t>(distance >> 16), static_cast<uint16_t>(distance),
                 0, 0};
    if (!dos_call(&r))
        return false;
    *position = static_cast<uint32_t>(r.dx) << 16 | r.ax;
    return true;
}

// Largest count passed to one read or write: DOS takes 16 bits and
// reports the result as a count that must stay positive here.
enum { kMaxTransfer = 0x8000 };

// The file being rewritten, reached through two handles on it:
//
//   reader  the handle the core holds; chunks are read through it, always
//           forward, one after the other
//   writer  a second handle on the same file, opened the same way; each
//           chunk is written back through it, again always forward
//
// Why two: a DOS kernel keeps, per open file, the cluster its position lies
// in, and finds a cluster behind it again from the file's first cluster.
// Measured on FreeDOS, a pass that seeks back to each chunk's start costs
// 4 to 7 times COPY's time on 2 KiB clusters at any chunk size (512 bytes
// to 32 KiB), growing faster than the file; with one handle for each
// direction neither ever moves backwards, and the pass runs at about
// COPY's speed (bench/freedos_bench.py).
//
// Why it is sound:
// - Both handles are opened by this process in compatibility mode, which
//   DOS 2 to 7 allow any number of times to one process, with or without
//   SHARE; SHARE refuses a second process, so other writers stay out as
//   with one handle.  SUBST and JOIN only rewrite the path, so the second
//   open reaches the same directory entry.
// - Every chunk is read before it is written and written only after its
//   read ended, and the reader is always ahead of (or at) the writer, so no
//   read sees bytes this run rewrote, whatever either handle buffers.  The
//   buffers of a DOS kernel are shared by all its handles (per sector), a
//   redirector's server holds one file: a byte written through one handle
//   is what the other would read.
// - The file's length never changes, so neither handle's record of it goes
//   stale by the other's writes; the writer is closed (its directory entry
//   written) before the reader, which has nothing to write back.
// - A stopped run: each write-back is an ordinary write at the chunk's own
//   place, issued in file order, so what reached the disk is whole chunks
//   followed by original bytes, as with one handle; DOS closes both handles
//   of a process it ends.
// - Where the second open is refused (a network drive that maps
//   compatibility mode to deny-write, no free handle or system file entry
//   under a small FILES=), the writer is the reader itself and every
//   write-back seeks back: slower, and correct.
//
// The reader's position is recorded so that reading the next chunk costs
// no seek; the record is dropped whenever a call fails or something else
// moves that handle.  Every write-back seeks: the size check before it has
// moved the writer to the end.
struct Rewrite {
    int reader;
    int writer;
    bool reader_known;
    FilePos reader_at;
};
const Rewrite kNoRewrite = {kNoHandle, kNoHandle, false, 0};
Rewrite rewrite = kNoRewrite;


// Whether `writer`, the second open of the path, reaches the file `reader`
// holds: a disk file on the same drive (device information bits 0-5) of the
// same size.  Should the name have been given to another file between the
// two opens, the writer is not used.  Both end at known places: the reader
// back at 0, the writer wherever the first write-back puts it.
bool same_file(int reader, uint16_t reader_info, int writer)
{
    uint16_t info = 0;
    FilePos reader_size = 0;
    FilePos writer_size = 0;
    FilePos start = 1;
    return device_info(writer, &info) && info == reader_info &&
           dos_seek(reader, 2, 0, &reader_size) && dos_seek(reader, 0, 0, &start) &&
           start == 0 && dos_seek(writer, 2, 0, &writer_size) && writer_size == reader_size;
}

int32_t dos_read(int handle, void* buffer, uint32_t count)
{
    if (count > kMaxTransfer)
        count = kMaxTransfer;
    DosRegs r = {0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                 offset_of(buffer), 0, 0};
    return dos_call(&r) ? r.ax : -1;
}

int32_t dos_write(int handle, const void* buffer, uint32_t count)
{
    // A write of 0 bytes would cut the file off at the current position.
    if (count == 0)
        return 0;
    if (count > kMaxTransfer)
        count = kMaxTransfer;
    DosRegs r = {0x4000, static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                 offset_of(buffer), 0, 0};
    return dos_call(&r) ? r.ax : -1;
}

// Moves `handle` to `position` unless its record says it is there already.
bool place(int handle, bool* known, FilePos* at, FilePos position)
{
    if (*known && *at == position)
        return true;
    *known = false;
    FilePos moved = 0;
    if (!dos_seek(handle, 0, position, &moved) || moved != position)
        return false;
    *known = true;
    *at = position;
    return true;
}

// Closes a handle the layer no longer needs.  Should DOS refuse, it stays
// open, unused, until DOS closes it at exit; there is nothing else to do.
void close_spare(int handle)
{
    DosRegs r = {0x3E00, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (!dos_call(&r))
        return;
}

// Handles 0, 1 and 2 must not be free when the tool opens its files: DOS
// hands out the lowest free handle, and the tool's text, written to handle
// 1 at exit, would land in the input file.  A closed one is opened on NUL.
void open_standard_handles()
{
    static const char kNul[] = "NUL";
    for (int handle = 0; handle <= 2; ++handle) {
        DosRegs probe = {0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0};
        if (dos_call(&probe) || probe.ax != kInvalidHandle)
            continue;
        int opened = dos_open(kNul, kAccessReadWrite);
        if (opened == kNoHandle || opened == handle)
            continue;
        // Not the lowest free one (cannot happen on DOS, whose lowest free
        // handle this is): move it there with Force Duplicate (46h).
        DosRegs force = {0x4600, static_cast<uint16_t>(opened), static_cast<uint16_t>(handle),
                         0, 0, 0};
        if (dos_call(&force))
            close_spare(opened);
    }
}

}  // namespace

int plat_open_read(const char* path)
{
    return dos_open(path, kAccessRead);
}

int plat_open_rewrite(const char* path)
{
    int handle = dos_open(path, kAccessReadWrite);
    if (handle == kNoHandle)
        return kNoHandle;
    // Only a disk file is rewritten: CON, NUL and the like are turned away.
    uint16_t info = 0;
    if (!device_info(handle, &info) || (info & kDeviceBit) != 0) {
        plat_close(handle);
        return kNoHandle;
    }
    // The second handle for the write-backs; without it the reader writes.
#if defined(QUORVEX_DOS_ONE_HANDLE)
    int writer = kNoHandle;  // a measuring switch: the seek-back pass
#else
    int writer = dos_open(path, kAccessReadWrite);
#endif
    if (writer != kNoHandle && !same_file(handle, info, writer)) {
        close_spare(writer);
        writer = kNoHandle;
    }
    rewrite = Rewrite{handle, writer != kNoHandle ? writer : handle, false, 0};
    return handle;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    if (handle == rewrite.reader)
        rewrite.reader_known = false;
    return dos_read(handle, buffer, count);
}

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    bool own = handle == rewrite.reader;
    bool scratch_known = false;
    FilePos scratch_at = 0;
    bool* known = own ? &rewrite.reader_known : &scratch_known;
    FilePos* at = own ? &rewrite.reader_at : &scratch_at;
    if (!place(handle, known, at, position))
        return -1;
    int32_t got = dos_read(handle, buffer, count);
    if (got < 0) {
        *known = false;
        return -1;
    }
    *at += static_cast<uint32_t>(got);
    return got;
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    // Every write-back starts with an absolute seek whose result DOS
    // confirms, so the bytes go exactly where they were meant to.  A write
    // to a disk file (the only kind plat_open_rewrite keeps) moves the
    // position by the count stored, as 40h is defined, so no further seek
    // is spent to read it back.
    int target = handle == rewrite.reader ? rewrite.writer : handle;
    if (target == rewrite.reader)
        rewrite.reader_known = false;
    bool known = false;
    FilePos at = 0;
    if (!place(target, &known, &at, position))
        return -1;
    return dos_write(target, buffer, count);
}

bool plat_size(int handle, FilePos* size)
{
    if (handle == rewrite.reader) {
        // The size as DOS (or a network drive's server) reports it: a seek
        // to the end of the writer, which the next write-back moves back.
        // One call per chunk; nothing is read or walked until a transfer.
        if (rewrite.writer == rewrite.reader)
            rewrite.reader_known = false;
        return dos_seek(rewrite.writer, 2, 0, size);
    }
    uint16_t info = 0;
    if (device_info(handle, &info) && (info & kDeviceBit) != 0) {
        *size = 0;
        return true;
    }
    FilePos here = 0;
    FilePos end = 0;
    FilePos back = 0;
    if (!dos_seek(handle, 1, 0, &here) || !dos_seek(handle, 2, 0, &end) ||
        !dos_seek(handle, 0, here, &back) || back != here)
        return false;
    *size = end;
    return true;
}

bool plat_sync(int handle)
{
    // Commit File (68h) exists from DOS 3.3 on; before that a write has
    // reached DOS's buffers and there is nothing more to ask for.
    if (!dos_at_least(3, 30))
        return true;
    int target = handle == rewrite.reader ? rewrite.writer : handle;
    DosRegs r = {0x6800, static_cast<uint16_t>(target), 0, 0, 0, 0};
    return dos_call(&r);
}

bool plat_close(int handle)
{
    bool closed = true;
    if (handle == rewrite.reader) {
        // The writer first: its close writes the directory entry.
        if (rewrite.writer != handle) {
            DosRegs w = {0x3E00, static_cast<uint16_t>(rewrite.writer), 0, 0, 0, 0};
            closed = dos_call(&w);
        }
        rewrite = kNoRewrite;
    }
    DosRegs r = {0x3E00, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return dos_call(&r) && closed;
}

const char* plat_self_path(const char* argv0)
{
    // The start-up put the system's program path (or "" on DOS 2) in argv[0].
    return dos_path_cut ? nullptr : argv0;
}

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    while (count > 0) {
        DosRegs r = {0x4000, static_cast<uint16_t>(stream), static_cast<uint16_t>(count),
                     offset_of(bytes), 0, 0};
        if (!dos_call(&r) || r.ax == 0)
            return false;
        bytes += r.ax;
        count -= r.ax;
    }
    return true;
}

bool plat_is_terminal(int stream)
{
    uint16_t info = 0;
    return device_info(stream, &info) && (info & kDeviceBit) != 0;
}

const char* plat_reason()
{
    return "DOS refused the call";
}

uint32_t plat_millis()
{
    // Get Time (2Ch): hours, minutes, seconds and hundredths of the day.
    DosRegs r = {0x2C00, 0, 0, 0, 0, 0};
    dos_call(&r);
    uint32_t seconds = (r.cx >> 8) * 3600u + (r.cx & 0xFF) * 60u + (r.dx >> 8);
    return seconds * 1000u + (r.dx & 0xFF) * 10u;
}

bool plat_interrupted()
{
    return false;
}

bool plat_touch(int /*handle*/)
{
    return true;
}

extern "C" int dos_start()
{
    rewrite = kNoRewrite;
    open_standard_handles();
    enum { kMaxArgs = 64 };
    static char text[2 * sizeof dos_tail];
    static const char* argv[kMaxArgs + 1];
    int argc = split_command_tail(dos_tail, dos_tail_length, dos_path, text, argv, kMaxArgs);
    return quorvex_main(argc, argv) & 0xFF;
}

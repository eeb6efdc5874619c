// SPDX-License-Identifier: MIT
// The file calls of the DOS layer (platform.h), over INT 21h: open, read,
// write, the pass's write-back, size, sync, close, touch, the identity of
// an open file, why a call failed, and the table tool's create, remove and
// rename.
#include "platform/platform.h"
#include "platform/reasons.h"

#include "dos_layer.h"
#include "dos_startup.h"

uint16_t dos_reason_code;

bool dos_at_least(uint8_t major, uint8_t minor)
{
    uint8_t have_major = static_cast<uint8_t>(dos_version & 0xFF);
    uint8_t have_minor = static_cast<uint8_t>(dos_version >> 8);
    return have_major > major || (have_major == major && have_minor >= minor);
}

namespace {

// The words of the layer's own reasons, from kDosCodeDevice on.
const Reason kOwnReasons[] = {kReasonDosDevice,    kReasonReadOnly,    kReasonDosDirectory,
                            kReasonDosDiskFull,  kReasonDosMisplaced, kReasonSizeChanged,
                            kReasonHoldsMore};
static_assert(sizeof kOwnReasons / sizeof kOwnReasons[0] == kDosCodesEnd - kDosCodeDevice,
              "one word for each of the layer's own reasons");

struct ReasonText {
    uint16_t code;
    const char* text;
};

const ReasonText kReasons[] = {
    {0x01, "invalid function"},
    {0x02, "file not found"},
    {0x03, "path not found"},
    {0x04, "too many open files"},
    {0x05, "access denied"},
    {0x06, "invalid handle"},
    {0x0C, "invalid access mode"},
    {0x0D, "invalid data"},
    {0x0F, "invalid drive"},
    {0x13, "write-protected"},
    {0x14, "unknown unit"},
    {0x15, "drive not ready"},
    {0x16, "unknown command"},
    {0x17, "data error (CRC)"},
    {0x19, "seek error"},
    {0x1A, "unknown media type"},
    {0x1B, "sector not found"},
    {0x1C, "printer out of paper"},
    {0x1D, "write fault"},
    {0x1E, "read fault"},
    {0x1F, "general failure"},
    {0x20, "sharing violation"},
    {0x21, "lock violation"},
    {0x22, "invalid disk change"},
    {0x27, "disk full"},
    {kCriticalFailed, "critical error"},
};

}  // namespace

// Records why the call just made failed; `returned` is the AX it gave.
void dos_note_failure(uint16_t returned)
{
    if (dos_critical_seen) {
        dos_reason_code = static_cast<uint16_t>(kFirstCriticalError + dos_critical_code);
        return;
    }
    uint16_t extended = dos_at_least(3, 0) ? dos_extended_error() : 0;
    dos_reason_code = extended != 0 ? extended : returned;
}

// A file call: INT 21h with the reason recorded when it fails.  It also
// fails when it met a critical error, even where DOS reports success:
// FreeDOS answers a read whose sector it could not get with a short count
// and no error, which would pass for the end of the file, and a close
// whose buffer could not be written may come back as done.
bool dos_file_call(DosRegs* r)
{
    dos_critical_seen = 0;
    if (dos_call(r) && !dos_critical_seen)
        return true;
    dos_note_failure(r->ax);
    return false;
}

// Opens an existing file in compatibility sharing mode, never creating or
// truncating it: with long file names (716Ch, action "open if it exists")
// where the system offers them, else with 3Dh.  A DOS without them answers
// AX = 7100h, or "invalid function", or leaves the call untouched; only a
// refusal of the call it carried out is recorded as the reason.
int dos_open(const char* path, uint16_t access)
{
    DosRegs r = {kLongOpen, access, 0, kOpenExistingOnly, dos_offset(path), 0};
    dos_critical_seen = 0;
    bool ok = dos_call(&r);
    bool unsupported = r.ax == kNotSupported ||
                       (!ok && (r.ax == kInvalidFunction || r.ax == kLongOpen));
    if (!unsupported) {
        if (ok)
            return static_cast<int>(r.ax);
        dos_note_failure(r.ax);
        return kNoHandle;
    }
    r = DosRegs{static_cast<uint16_t>(0x3D00 | access), 0, 0, dos_offset(path), 0, 0};
    return dos_file_call(&r) ? static_cast<int>(r.ax) : static_cast<int>(kNoHandle);
}

// IOCTL 4400h: the device information word of a handle.
bool dos_device_info(int handle, uint16_t* info)
{
    DosRegs r = {0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (!dos_call(&r))
        return false;
    *info = r.dx;
    return true;
}

namespace {

// The attributes of the file at `path` (4300h), or false.
bool attributes_of(const char* path, uint16_t* attributes)
{
    DosRegs r = {0x4300, 0, 0, dos_offset(path), 0, 0};
    if (!dos_call(&r))
        return false;
    *attributes = r.cx;
    return true;
}

}  // namespace

// After an open refused with "access denied", which covers a directory and
// the read-only attribute alike: the attributes tell which.
void dos_explain_access_denied(const char* path)
{
    uint16_t attributes = 0;
    if (dos_reason_code != kAccessDenied || !attributes_of(path, &attributes))
        return;
    if (attributes & kDirectoryAttribute)
        dos_reason_code = kDosCodeDirectory;
    else if (attributes & kReadOnlyAttribute)
        dos_reason_code = kDosCodeReadOnly;
}

namespace {

// Moves the file pointer (42h; `how` 0 = from the start, 1 = from here,
// 2 = from the end) and gives the new position.
bool dos_seek(int handle, uint8_t how, uint32_t distance, uint32_t* position)
{
    DosRegs r = {static_cast<uint16_t>(0x4200 | how), static_cast<uint16_t>(handle),
                 static_cast<uint16_t>(distance >> 16), static_cast<uint16_t>(distance),
                 0, 0};
    if (!dos_file_call(&r))
        return false;
    *position = static_cast<uint32_t>(r.dx) << 16 | r.ax;
    return true;
}

// Largest count passed to one read or write: DOS takes 16 bits and
// reports the result as a count that must stay positive here.
enum { kMaxTransfer = 0x8000 };

// The file being rewritten, reached through two handles on it:
//
//   reader  the handle the core holds; chunks are read through it
//   writer  a second handle on the same file, opened the same way; every
//           write to the file goes through it
//
// Why two: a DOS kernel keeps, per open file, the cluster its position lies
// in, and finds a cluster behind it again by walking from the file's first
// cluster, so a pass that seeks back to each chunk's start walks the chain
// once per chunk, growing faster than the file; with one handle for each
// direction neither ever moves backwards, and the pass runs at about COPY's
// speed (docs/speed.md; bench/freedos_bench.py).  That is when the pass
// reads and writes its chunks in file order; the calls may come in any
// order, at any places, and each does what platform.h says on its own.
//
// Why it is sound:
// - Both handles are opened by this process in compatibility mode, which
//   DOS 2 to 7 allow any number of times to one process, with or without
//   SHARE; SHARE refuses a second process, so other writers stay out as
//   with one handle.  SUBST and JOIN only rewrite the path, so the second
//   open reaches the same directory entry.
// - The buffers of a DOS kernel are shared by all its handles (per
//   sector), a redirector's server holds one file: there a byte written
//   through one handle is what the other would read.  Not so in DOSBox,
//   which reaches a host file through a stdio stream per handle: bytes
//   written wait in the writer's stream until its next seek, and the
//   reader's stream serves what it read ahead, even after a seek.  So the
//   reader reads only bytes the writer never wrote: a read that reaches
//   into the span written so far (from the lowest place written to the
//   highest) goes through the writer, which sees its own writes.  A pass
//   in file order never reads there, and reads through the reader alone.
// - Every write-back lands where DOS has confirmed the writer to be (the
//   position its size check's seek returned, or a seek of its own), so a
//   chunk that nothing changes and the pass leaves unwritten costs the
//   writer nothing: the next write-back lands where it belongs, further on.
// - The reader never writes, so its record of the file's length is right
//   for every byte it reads, and a write-back's size check is the writer's;
//   the writer, the handle that wrote (or was given the new time by
//   plat_touch), is closed first and writes the directory entry; the
//   reader has nothing to write back.
// - A stopped run: each write-back is an ordinary write at the chunk's own
//   place, issued in the order the pass gives them (file order), so what
//   reached the disk is whole chunks followed by original bytes, as with
//   one handle.  A pass that fails or is interrupted leaves both handles
//   open; dos_start closes them (and DOS would, for a process ended from
//   outside).
// - Where the second open is refused (a network drive that maps
//   compatibility mode to deny-write, no free handle or system file entry
//   under a small FILES=), the writer is the reader itself and every
//   write-back seeks back: slower, and correct.
//
// The position of each handle is recorded so that reading the next chunk
// costs no seek, and neither does a write-back after its size check (see
// plat_write_back); a record is dropped whenever a call fails or something
// else moves that handle.
struct Rewrite {
    int reader;
    int writer;
    bool reader_known;
    FilePos reader_at;
    bool writer_known;
    FilePos writer_at;
    bool wrote;            // something was written through the writer:
    FilePos written_from;  // the lowest place written to
    FilePos written_to;    // and the end of the highest
    bool touched;          // plat_touch set the time
    bool holds_more;       // a byte lies past the reported size: refused
};
const Rewrite kNoRewrite = {kNoHandle, kNoHandle, false, 0, false, 0, false, 0, 0, false, false};
Rewrite rewrite = kNoRewrite;

// The path the file being rewritten was opened by, the layer's own copy
// (the caller's may change): plat_close gives a touched file its archive
// attribute by it.  The room is that of the core's path buffer
// (config.h): no longer path reaches the layer from the tool.
enum { kPathRoom = kPathBufferSize, kPathNotFound = 0x03 };
char rewrite_path[kPathRoom];

// The table's handle when it is a character device other than the console
// (NUL, PRN, LPTn, AUX, COMn, CLOCK$, a driver's device): it reads as
// empty.  Reading one would hand the table whatever the device makes up,
// or wait for ever on a serial line or a printer; the console is read as
// the user types.
int empty_device = kNoHandle;

// The table's handle when it is the console, and whether a Ctrl-Z typed
// there ended it: DOS hands a line typed at CON over whole, a Ctrl-Z after
// text on the same line included, and only one at a line's start reads as
// the end.  Here a Ctrl-Z anywhere ends the table, and nothing more is
// read.
int console_table = kNoHandle;
bool console_ended = false;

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
    return dos_device_info(writer, &info) && info == reader_info &&
           dos_seek(reader, 2, 0, &reader_size) && dos_seek(reader, 0, 0, &start) &&
           start == 0 && dos_seek(writer, 2, 0, &writer_size) && writer_size == reader_size;
}

int32_t dos_read(int handle, void* buffer, uint32_t count)
{
    if (count > kMaxTransfer)
        count = kMaxTransfer;
    DosRegs r = {0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                 dos_offset(buffer), 0, 0};
    return dos_file_call(&r) ? r.ax : -1;
}

int32_t dos_write(int handle, const void* buffer, uint32_t count)
{
    // A write of 0 bytes would cut the file off at the current position.
    if (count == 0)
        return 0;
    if (count > kMaxTransfer)
        count = kMaxTransfer;
    DosRegs r = {0x4000, static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                 dos_offset(buffer), 0, 0};
    if (!dos_file_call(&r))
        return -1;
    // DOS reports a full disk as a write that stored less, with no error.
    if (r.ax < count)
        dos_reason_code = kDosCodeDiskFull;
    return r.ax;
}

// Moves `handle` to `position` unless its record says it is there already.
bool place(int handle, bool* known, FilePos* at, FilePos position)
{
    if (*known && *at == position)
        return true;
    *known = false;
    FilePos moved = 0;
    if (!dos_seek(handle, 0, position, &moved))
        return false;
    if (moved != position) {
        dos_reason_code = kDosCodeMisplaced;
        return false;
    }
    *known = true;
    *at = position;
    return true;
}

}  // namespace

// One read (into `in`) or write (from `out`) at `position`, seeking only
// where the handle's recorded place differs; the record follows the
// transfer, and a failed one drops it.  A handle without a record of its
// own (known null) gets a scratch one, so it seeks every time.
int32_t dos_transfer_at(int handle, bool* known, FilePos* at, FilePos position, void* in,
                        const void* out, uint32_t count)
{
    bool scratch_known = false;
    FilePos scratch_at = 0;
    if (known == nullptr) {
        known = &scratch_known;
        at = &scratch_at;
    }
    if (!place(handle, known, at, position))
        return -1;
    int32_t moved = in != nullptr ? dos_read(handle, in, count) : dos_write(handle, out, count);
    if (moved < 0) {
        *known = false;
        return -1;
    }
    *at += static_cast<uint32_t>(moved);
    return moved;
}

// Closes a handle the layer no longer needs.  Should DOS refuse, it stays
// open, unused, until DOS closes it at exit; there is nothing else to do.
void dos_close_spare(int handle)
{
    DosRegs r = {0x3E00, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (!dos_call(&r))
        return;
}

// Puts what was written through `handle` on the disk: Commit File (68h)
// from DOS 3.3 on; before that the close of a duplicate (45h), which
// writes the file's buffers and directory entry as a close does while the
// handle stays open.
bool dos_commit(int handle)
{
    if (dos_at_least(3, 30)) {
        DosRegs r = {0x6800, static_cast<uint16_t>(handle), 0, 0, 0, 0};
        return dos_file_call(&r);
    }
    DosRegs dup = {0x4500, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (!dos_file_call(&dup))
        return false;
    DosRegs r = {0x3E00, dup.ax, 0, 0, 0, 0};
    return dos_file_call(&r);
}

namespace {

// The current date and time in the packed form of a directory entry
// (date: year - 1980, month, day; time: hours, minutes, seconds / 2), from
// Get Date (2Ah) and Get Time (2Ch), read again should midnight fall
// between them.  Neither call reports failure.
void packed_now(uint16_t* date, uint16_t* time)
{
    DosRegs day = {0x2A00, 0, 0, 0, 0, 0};
    DosRegs clock_time = {0x2C00, 0, 0, 0, 0, 0};
    for (;;) {
        day = DosRegs{0x2A00, 0, 0, 0, 0, 0};
        dos_call(&day);
        clock_time = DosRegs{0x2C00, 0, 0, 0, 0, 0};
        dos_call(&clock_time);
        DosRegs again = {0x2A00, 0, 0, 0, 0, 0};
        dos_call(&again);
        if (again.cx == day.cx && again.dx == day.dx)
            break;
    }
    uint16_t year = day.cx >= 1980 ? static_cast<uint16_t>(day.cx - 1980) : 0;
    *date = static_cast<uint16_t>(year << 9 | (day.dx >> 8) << 5 | (day.dx & 0x1F));
    *time = static_cast<uint16_t>((clock_time.cx >> 8) << 11 | (clock_time.cx & 0x3F) << 5 |
                                  (clock_time.dx >> 8) / 2);
}

}  // namespace

void dos_files_start()
{
    rewrite = kNoRewrite;
    empty_device = kNoHandle;
    console_table = kNoHandle;
}

int plat_open_read(const char* path)
{
    int handle = dos_open(path, kAccessRead);
    if (handle == kNoHandle) {
        dos_explain_access_denied(path);
        return kNoHandle;
    }
    uint16_t info = 0;
    if (dos_device_info(handle, &info) && (info & kDeviceBit) != 0) {
        if ((info & kConsoleInputBit) == 0) {
            empty_device = handle;
        } else {
            console_table = handle;
            console_ended = false;
        }
    }
    return handle;
}

int plat_open_rewrite(const char* path)
{
    // From here on a Ctrl-C is noted for the pass, which ends before its
    // first write-back when one came before it began.
    dos_break_deferred = 1;
    uint32_t length = 0;
    while (path[length] != '\0')
        ++length;
    if (length >= kPathRoom) {
        dos_reason_code = kPathNotFound;
        return kNoHandle;
    }
    int handle = dos_open(path, kAccessReadWrite);
    if (handle == kNoHandle) {
        dos_explain_access_denied(path);
        return kNoHandle;
    }
    // Only a disk file is rewritten: CON, NUL and the like are turned away.
    uint16_t info = 0;
    if (!dos_device_info(handle, &info) || (info & kDeviceBit) != 0) {
        dos_close_spare(handle);
        dos_reason_code = kDosCodeDevice;
        return kNoHandle;
    }
    // The second handle for the write-backs; without it the reader writes.
    int writer = dos_open(path, kAccessReadWrite);
    if (writer != kNoHandle && !same_file(handle, info, writer)) {
        dos_close_spare(writer);
        writer = kNoHandle;
    }
    rewrite = kNoRewrite;
    rewrite.reader = handle;
    rewrite.writer = writer != kNoHandle ? writer : handle;
    for (uint32_t i = 0; i <= length; ++i)
        rewrite_path[i] = path[i];
    // A byte at the end DOS reports means the size is not the file's:
    // DOSBox gives a host file of 4 GiB or more its size modulo 2^32, and
    // the pass would rewrite that many bytes and end "Done".  plat_size
    // then fails (status 11) before anything is written, and so does every
    // write-back.  The read goes to that place by a seek from the start (a
    // seek to the end leaves DOSBox at the host file's true end).  The
    // reader is moved to 0 again by its first chunk's read.
    FilePos end = 0;
    FilePos at = 1;
    uint8_t past = 0;
    rewrite.holds_more = dos_seek(handle, 2, 0, &end) && dos_seek(handle, 0, end, &at) &&
                         at == end && dos_read(handle, &past, 1) == 1;
    return handle;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    if (handle == empty_device)
        return 0;
    if (handle == rewrite.reader)
        rewrite.reader_known = false;
    if (handle != console_table)
        return dos_read(handle, buffer, count);
    if (console_ended)
        return 0;
    int32_t got = dos_read(handle, buffer, count);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (int32_t i = 0; i < got; ++i) {
        if (bytes[i] == 0x1A) {
            console_ended = true;
            return i;
        }
    }
    return got;
}

namespace {

// Whether the file being rewritten has a writer of its own.
bool two_handles()
{
    return rewrite.writer != rewrite.reader;
}

// Notes that `count` bytes at `position` are about to be written through
// the writer (all of them, whatever the write then stores).
void note_written(FilePos position, uint32_t count)
{
    FilePos end = position + count;
    if (end < position)
        end = ~static_cast<FilePos>(0);
    if (!rewrite.wrote || position < rewrite.written_from)
        rewrite.written_from = position;
    if (!rewrite.wrote || end > rewrite.written_to)
        rewrite.written_to = end;
    rewrite.wrote = true;
}

// Whether `count` bytes at `position` reach into the span written through
// the writer.
bool reaches_written(FilePos position, uint32_t count)
{
    return rewrite.wrote && count > 0 && position < rewrite.written_to &&
           (position >= rewrite.written_from || rewrite.written_from - position < count);
}

}  // namespace

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    if (handle != rewrite.reader)
        return dos_transfer_at(handle, nullptr, nullptr, position, buffer, nullptr, count);
    // Bytes the writer may have written are read through the writer (see
    // Rewrite).
    if (two_handles() && reaches_written(position, count))
        return dos_transfer_at(rewrite.writer, &rewrite.writer_known, &rewrite.writer_at,
                               position, buffer, nullptr, count);
    return dos_transfer_at(handle, &rewrite.reader_known, &rewrite.reader_at, position, buffer,
                           nullptr, count);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    // The file being rewritten is written through its writer (see Rewrite).
    if (handle == rewrite.reader && two_handles()) {
        note_written(position, count);
        return dos_transfer_at(rewrite.writer, &rewrite.writer_known, &rewrite.writer_at,
                               position, nullptr, buffer, count);
    }
    if (handle == rewrite.reader)
        rewrite.reader_known = false;
    return dos_transfer_at(handle, nullptr, nullptr, position, nullptr, buffer, count);
}

namespace {

// The writer moved to the end; gives the size.
bool writer_to_end(FilePos* size)
{
    rewrite.writer_known = false;
    if (!dos_seek(rewrite.writer, 2, 0, size))
        return false;
    rewrite.writer_known = true;
    rewrite.writer_at = *size;
    return true;
}

// The size check of a write-back at `position` with its seek in the same
// call: the writer is moved from the end back by as many bytes as
// `position` lay before the end at the start.  It lands on `position`
// exactly when the size is still the same, and where it lands tells the
// size in any case (positions wrap in 32 bits, as they do in DOS).  A DOS
// that refuses a place before the start, or may have put the writer at 0
// instead, is asked for the end plainly, as it is for the first chunk.
bool writer_size(FilePos position, FilePos size_at_start, FilePos* size)
{
    Rewrite& w = rewrite;
    if (position > 0 && position <= size_at_start) {
        FilePos back = size_at_start - position;
        FilePos landed = 0;
        w.writer_known = false;
        if (dos_seek(w.writer, 2, 0u - back, &landed) && landed != 0) {
            w.writer_known = true;
            w.writer_at = landed;
            *size = landed + back;
            return true;
        }
    }
    return writer_to_end(size);
}

}  // namespace

int32_t plat_write_back(int handle, FilePos position, const void* buffer, uint32_t count,
                        FilePos size_at_start)
{
    // Through the writer, after its size check, which leaves it on the
    // chunk when the size stayed (writer_size); with one handle, the size
    // from a seek to the end and then a seek back.  A write to a disk file
    // (the only kind plat_open_rewrite keeps) moves the position by the
    // count stored, as 40h is defined, so the record follows it without
    // another seek.  Each call checks for itself that the size DOS reports
    // is the file's (plat_open_rewrite): nothing is written where it is not.
    if (handle == rewrite.reader && rewrite.holds_more) {
        dos_reason_code = kDosCodeHoldsMore;
        return -1;
    }
    FilePos size = 0;
    bool two = handle == rewrite.reader && two_handles();
    if (handle == rewrite.reader && !two)
        rewrite.reader_known = false;
    if (two ? !writer_size(position, size_at_start, &size) : !plat_size(handle, &size))
        return -1;
    if (size != size_at_start) {
        dos_reason_code = kDosCodeSizeChanged;
        return -1;
    }
    if (two)
        note_written(position, count);
    return dos_transfer_at(two ? rewrite.writer : handle, two ? &rewrite.writer_known : nullptr,
                           two ? &rewrite.writer_at : nullptr, position, nullptr, buffer,
                           count);
}

bool plat_size(int handle, FilePos* size)
{
    if (handle == rewrite.reader && rewrite.holds_more) {
        dos_reason_code = kDosCodeHoldsMore;
        return false;
    }
    if (handle == rewrite.reader) {
        // The size as DOS (or a network drive's server) reports it: a seek
        // to the end of the writer; nothing is read or walked until a
        // transfer.
        if (rewrite.writer == rewrite.reader)
            rewrite.reader_known = false;
        return writer_to_end(size);
    }
    uint16_t info = 0;
    if (dos_device_info(handle, &info) && (info & kDeviceBit) != 0) {
        *size = 0;
        return true;
    }
    FilePos here = 0;
    FilePos end = 0;
    FilePos back = 0;
    if (!dos_seek(handle, 1, 0, &here) || !dos_seek(handle, 2, 0, &end) ||
        !dos_seek(handle, 0, here, &back))
        return false;
    if (back != here) {
        dos_reason_code = kDosCodeMisplaced;
        return false;
    }
    *size = end;
    return true;
}

bool plat_sync(int handle)
{
    // Commit File (68h) from DOS 3.3 on; before that the close of a
    // duplicate, which writes what DOS's buffers still hold of the file (a
    // last partial sector): a write that fails there fails the flush, not
    // some later call that happens to make DOS write its buffers.
    int target = handle == rewrite.reader ? rewrite.writer : handle;
    return dos_commit(target);
}

bool plat_close(int handle)
{
    bool closed = true;
    if (handle == empty_device)
        empty_device = kNoHandle;
    if (handle == console_table)
        console_table = kNoHandle;
    dos_close_record_of(handle);
    bool touched = false;
    if (handle == rewrite.reader) {
        touched = rewrite.touched;
        // The writer first: its close writes the directory entry.
        if (rewrite.writer != handle) {
            DosRegs w = {0x3E00, static_cast<uint16_t>(rewrite.writer), 0, 0, 0, 0};
            closed = dos_file_call(&w);
        }
        rewrite = kNoRewrite;
    }
    DosRegs r = {0x3E00, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    closed = dos_file_call(&r) && closed;
    // DOS sets the archive attribute of a file written through a handle
    // when it closes it; a new time set with 5701h leaves it as it was.
    // A touched file gets it here, once closed (an open handle would write
    // its own copy of the entry back over it), so that it ends as a
    // written file does.
    if (closed && touched) {
        uint16_t attributes = 0;
        DosRegs get = {0x4300, 0, 0, dos_offset(rewrite_path), 0, 0};
        if (!dos_file_call(&get))
            return false;
        attributes = get.cx;
        if ((attributes & kArchiveAttribute) == 0) {
            DosRegs set = {0x4301, 0, static_cast<uint16_t>(attributes | kArchiveAttribute),
                           dos_offset(rewrite_path), 0, 0};
            return dos_file_call(&set);
        }
    }
    return closed;
}

namespace {

// The kinds of identity this layer gives: the canonical name, or on DOS 2
// the name as given, each upper-cased.
enum { kIdTrueName = 1, kIdGivenName = 2 };

void upper_case(uint8_t* text)
{
    for (; *text != 0; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<uint8_t>(*text - 'a' + 'A');
    }
}

// The record of no identity: kind unknown, every byte 0.
bool unknown_id(FileId* id)
{
    for (uint32_t i = 0; i < kFileIdBytes; ++i)
        id->bytes[i] = 0;
    id->kind = kFileIdUnknown;
    return false;
}

}  // namespace

bool plat_file_id(int handle, const char* path, FileId* id)
{
    // DOS keeps no number for a file: its identity is its name.  TRUENAME
    // (60h, DOS 3.0 on) makes the path whole and canonical (drive, the
    // folders from the root, "." and ".." gone, SUBST and JOIN undone,
    // upper case as DOS folds it; 128 bytes at most), so any two names of
    // one file give the same.  DOS 2 lacks it: there the given paths are
    // compared, upper-cased, which finds the same spelling in another case
    // only.  A device (CON, NUL, ...) has no identity: it is never the
    // input.  Called through dos_call: no reason is recorded.
    unknown_id(id);
    uint16_t info = 0;
    if (!dos_device_info(handle, &info) || (info & kDeviceBit) != 0)
        return false;
    static_assert(kFileIdBytes >= 128, "TRUENAME's buffer fits");
    if (dos_at_least(3, 0)) {
        DosRegs r = {0x6000, 0, 0, 0, dos_offset(path), dos_offset(id->bytes)};
        if (!dos_call(&r) || id->bytes[kFileIdBytes - 1] != 0)
            return unknown_id(id);
        id->kind = kIdTrueName;
    } else {
        for (uint32_t length = 0; path[length] != '\0'; ++length) {
            if (length + 1 >= kFileIdBytes)
                return unknown_id(id);
            id->bytes[length] = static_cast<uint8_t>(path[length]);
        }
        id->kind = kIdGivenName;
    }
    upper_case(id->bytes);
    return true;
}

const char* plat_reason()
{
    if (dos_reason_code >= kDosCodeDevice && dos_reason_code < kDosCodesEnd)
        return reason_text(kOwnReasons[dos_reason_code - kDosCodeDevice]);
    for (const ReasonText& known : kReasons) {
        if (known.code == dos_reason_code)
            return known.text;
    }
    // "DOS error N" for a code without a text of its own.
    static char text[] = "DOS error 00000";
    char* p = text + sizeof text - 1;
    uint16_t value = dos_reason_code;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    char* out = text + sizeof "DOS error " - 1;
    while (*p != '\0')
        *out++ = *p++;
    *out = '\0';
    return text;
}

bool plat_touch(int handle)
{
    // Set File Date and Time (5701h) on the writer, whose close writes the
    // directory entry: the time a write-back would have left there.  DOS
    // then keeps this time at the close instead of its own.
    int target = handle == rewrite.reader ? rewrite.writer : handle;
    uint16_t date = 0;
    uint16_t time = 0;
    packed_now(&date, &time);
    DosRegs r = {0x5701, static_cast<uint16_t>(target), time, date, 0, 0};
    if (!dos_file_call(&r))
        return false;
    if (handle == rewrite.reader)
        rewrite.touched = true;
    return true;
}

// --- Table files made by the table tool ---

int plat_create(const char* path)
{
    // Create New File (5Bh, DOS 3.0 on) refuses a name that is taken with
    // "file exists" (50h); DOS 2 has only Create (3Ch), which cuts such a
    // file, so there a name that is taken is looked up first.
    const uint16_t kFileExistsError = 0x50;
    uint16_t attributes = 0;
    bool create_new = dos_at_least(3, 0);
    if (!create_new && attributes_of(path, &attributes))
        return kFileExists;
    DosRegs r = {static_cast<uint16_t>(create_new ? 0x5B00 : 0x3C00), 0, 0, dos_offset(path), 0, 0};
    if (dos_file_call(&r))
        return static_cast<int>(r.ax);
    if (create_new && dos_reason_code == kFileExistsError)
        return kFileExists;
    dos_explain_access_denied(path);
    return kNoHandle;
}

bool plat_remove(const char* path)
{
    DosRegs r = {0x4100, 0, 0, dos_offset(path), 0, 0};
    return dos_file_call(&r);
}

bool plat_rename(const char* from, const char* to)
{
    // Rename (56h, DS:DX to ES:DI; ES is DS here) refuses a name that is
    // taken, so the old `to` is removed first (41h): between the two, no
    // file has that name.  A `to` that cannot be removed (read-only, a
    // directory) stays, and so does `from`.
    const uint16_t kFileNotFound = 0x02;
    DosRegs remove = {0x4100, 0, 0, dos_offset(to), 0, 0};
    if (!dos_file_call(&remove) && dos_reason_code != kFileNotFound) {
        dos_explain_access_denied(to);
        return false;
    }
    DosRegs r = {0x5600, 0, 0, dos_offset(from), 0, dos_offset(to)};
    return dos_file_call(&r);
}

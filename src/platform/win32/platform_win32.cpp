// SPDX-License-Identifier: MIT
// 32-bit Windows implementation of the platform seam, on KERNEL32's wide
// calls: the arguments as UTF-16 from the C run time's wide start-up, files
// opened, read and written through CreateFileW, ReadFile and WriteFile, the
// program's own path from GetModuleFileNameW (in its long form), and the
// stack guard from bcrypt's BCryptGenRandom.  The write-back that reaches
// the file's end goes through a view of a file mapping, which cannot extend
// the file; a rewritten file is locked whole (LockFileEx) beside its share
// mode, so that programs which only lock, Linux ones under Wine included,
// keep out too; Ctrl-C and Ctrl-Break end the process at once with
// STATUS_CONTROL_C_EXIT.
//
// The core handles every path and name as bytes; on Windows those bytes are
// UTF-8 (strictly, WTF-8: a lone surrogate that Windows allows in a name is
// kept as its three-byte form, so every name Windows can hold survives the
// round trip).  Names are converted only here, at the seam.  Output goes to
// a console as UTF-16 through WriteConsoleW, and to a file or pipe as UTF-8;
// a lone surrogate, which neither can show, goes out as U+FFFD.
#define WIN32_LEAN_AND_MEAN

#include "platform/platform.h"
#include "platform/record_slots.h"
#include "words.h"

#include <windows.h>

#include <bcrypt.h>

// No wildcard expansion of the arguments: the start-up only splits the
// command line (blanks and tabs, double quotes, backslash before a quote).
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

// The longest path Windows has, in UTF-16 units, with its terminating zero.
enum { kWidePathUnits = 32768 };
// UTF-8 takes at most three bytes per UTF-16 unit (a surrogate pair, two
// units, takes four).
enum { kUtf8PerUnit = 3 };

// ---- Text conversion ------------------------------------------------------

// UTF-16 to UTF-8 (a lone surrogate as its own three bytes).  Stores the
// zero-terminated result in `out`; false when it does not fit.
bool utf16_to_utf8(const wchar_t* in, char* out, uint32_t capacity)
{
    uint32_t used = 0;
    for (uint32_t i = 0; in[i] != 0; ++i) {
        uint32_t c = static_cast<uint16_t>(in[i]);
        uint32_t next = static_cast<uint16_t>(in[i + 1]);
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        uint8_t bytes[4];
        uint32_t length;
        if (c < 0x80) {
            bytes[0] = static_cast<uint8_t>(c);
            length = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 3;
        } else {
            bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 4;
        }
        if (used + length >= capacity)
            return false;
        for (uint32_t k = 0; k < length; ++k)
            out[used++] = static_cast<char>(bytes[k]);
    }
    if (used >= capacity)
        return false;
    out[used] = '\0';
    return true;
}

// Incremental UTF-8 decoder.  feed() takes one byte and gives the number of
// code points completed (0 or 1; 2 when a broken sequence is followed by a
// byte that stands on its own).  A byte that cannot start or continue a
// sequence becomes U+FFFD; surrogates encoded on their own are accepted, as
// the encoder above makes them.
struct Utf8Decoder {
    uint32_t code;
    uint32_t minimum;
    int pending;
    bool broken;  // set once any U+FFFD stood in for broken bytes
};

const uint32_t kReplacement = 0xFFFD;

int utf8_feed(Utf8Decoder* d, uint8_t byte, uint32_t* points)
{
    int made = 0;
    if (d->pending > 0) {
        if ((byte & 0xC0) == 0x80) {
            d->code = (d->code << 6) | (byte & 0x3Fu);
            if (--d->pending > 0)
                return 0;
            bool fits = d->code >= d->minimum && d->code <= 0x10FFFF;
            d->broken = d->broken || !fits;
            points[0] = fits ? d->code : kReplacement;
            return 1;
        }
        d->pending = 0;
        d->broken = true;
        points[made++] = kReplacement;
    }
    if (byte < 0x80) {
        points[made++] = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        d->code = byte & 0x1Fu;
        d->minimum = 0x80;
        d->pending = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        d->code = byte & 0x0Fu;
        d->minimum = 0x800;
        d->pending = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        d->code = byte & 0x07u;
        d->minimum = 0x10000;
        d->pending = 3;
    } else {
        d->broken = true;
        points[made++] = kReplacement;
    }
    return made;
}

// Stores one code point as UTF-16; gives the units used (1 or 2).
int put_utf16(uint32_t point, wchar_t* out)
{
    if (point < 0x10000) {
        out[0] = static_cast<wchar_t>(point);
        return 1;
    }
    point -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (point >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    return 2;
}

// UTF-8 to UTF-16, strictly: a path holding a broken sequence is no path.
// Gives the units stored before the terminating zero, kBrokenText, or
// kTextTooLong when the units and the zero do not fit in `capacity`.
enum { kBrokenText = -1, kTextTooLong = -2 };

int32_t utf8_to_utf16(const char* in, wchar_t* out, uint32_t capacity)
{
    Utf8Decoder decoder = {0, 0, 0, false};
    uint32_t used = 0;
    for (const char* p = in; *p != '\0'; ++p) {
        uint32_t points[2];
        int made = utf8_feed(&decoder, static_cast<uint8_t>(*p), points);
        for (int k = 0; k < made; ++k) {
            uint32_t units = points[k] < 0x10000 ? 1 : 2;
            if (used + units >= capacity)
                return kTextTooLong;
            used += static_cast<uint32_t>(put_utf16(points[k], out + used));
        }
    }
    if (decoder.pending != 0 || decoder.broken)
        return kBrokenText;
    out[used] = 0;
    return static_cast<int32_t>(used);
}

// ---- Reasons --------------------------------------------------------------

// Why the last failed file call failed: the system's error code, or one of
// the tool's own words (words.h, as the POSIX build words the same refusal)
// where the refusal is the layer's.  Output never touches these.
enum { kSystemsReason = -1 };
DWORD last_error = NO_ERROR;
int last_word = kSystemsReason;

void failed_with(DWORD error)
{
    last_error = error;
    last_word = kSystemsReason;
}

void failed_as(Word why)
{
    last_word = why;
}

// Right after the failing call, before anything else can change the code.
void failed()
{
    failed_with(GetLastError());
}

// ---- Paths ----------------------------------------------------------------

wchar_t given_path[kWidePathUnits];
wchar_t full_path[kWidePathUnits];
wchar_t long_path[kWidePathUnits + 8];

bool starts_with(const wchar_t* text, const wchar_t* prefix)
{
    for (; *prefix != 0; ++text, ++prefix) {
        if (*text != *prefix)
            return false;
    }
    return true;
}

const wchar_t* long_form();

// The wide form of a UTF-8 path for CreateFileW, or null (the reason
// recorded).  "\\?\" and "\??\" paths go to the system as they are: they
// name what they name verbatim, at any length.  Any other path that is long,
// as given or once made absolute, is handed over in the "\\?\" form, which
// has no 260-unit limit; that form is taken literally, so GetFullPathNameW
// first makes the path absolute and plain (the current folder, "." and "..",
// "/" as "\"; the device forms "\\.\", "//./" and "//?/" come back as
// "\\.\" or "\\?\").  A short path goes as it was given, so device names
// such as NUL keep their meaning.
const wchar_t* wide_path(const char* path)
{
    int32_t length = utf8_to_utf16(path, given_path, kWidePathUnits);
    if (length == kTextTooLong) {
        failed_as(kWordNameTooLong);
        return nullptr;
    }
    if (length == kBrokenText) {
        failed_with(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (length == 0) {
        failed_with(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    if (starts_with(given_path, L"\\\\?\\") || starts_with(given_path, L"\\??\\"))
        return given_path;
    DWORD full = GetFullPathNameW(given_path, kWidePathUnits, full_path, nullptr);
    if (full == 0) {
        failed();
        return nullptr;
    }
    if (full >= kWidePathUnits) {
        failed_as(kWordNameTooLong);
        return nullptr;
    }
    if (full < MAX_PATH && length < MAX_PATH)
        return given_path;
    return long_form();
}

// The absolute path in full_path (GetFullPathNameW's), in the "\\?\" form
// in long_path.
const wchar_t* long_form()
{
    const wchar_t* rest = full_path;
    const wchar_t* prefix = L"\\\\?\\";
    if (starts_with(full_path, L"\\\\?\\") || starts_with(full_path, L"\\\\.\\")) {
        rest = full_path + 4;
    } else if (starts_with(full_path, L"\\\\")) {
        prefix = L"\\\\?\\UNC\\";
        rest = full_path + 2;
    }
    uint32_t used = 0;
    for (; *prefix != 0; ++prefix)
        long_path[used++] = *prefix;
    for (; *rest != 0; ++rest)
        long_path[used++] = *rest;
    long_path[used] = 0;
    return long_path;
}

// ---- Handles --------------------------------------------------------------

// The files the tool holds open, by seam handle: kFirstHandle + slot.  The
// numbers are kept clear of 0 to 2 so that no open file is ever taken for a
// standard stream.
enum { kFirstHandle = 3, kSlots = 4 };

// `at` is the file pointer where a checked write left it; `at_known` is
// cleared by every other call that moves it.  `mute` marks a character
// device other than a console (NUL, a serial port such as COM1 or AUX): it
// reads as empty, never waiting for a byte that may never come.
struct HeldFile {
    HANDLE os;
    bool disk;
    bool mute;
    bool at_known;
    FilePos at;
};

HeldFile open_files[kSlots];

int keep(HANDLE os)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (open_files[slot].os == nullptr) {
            DWORD type = GetFileType(os);
            DWORD mode = 0;
            open_files[slot].os = os;
            open_files[slot].disk = type == FILE_TYPE_DISK;
            open_files[slot].mute = type == FILE_TYPE_CHAR && GetConsoleMode(os, &mode) == 0;
            open_files[slot].at_known = false;
            return kFirstHandle + slot;
        }
    }
    CloseHandle(os);
    failed_with(ERROR_TOO_MANY_OPEN_FILES);
    return kNoHandle;
}

HeldFile* file_of(int handle)
{
    int slot = handle - kFirstHandle;
    if (slot < 0 || slot >= kSlots || open_files[slot].os == nullptr) {
        failed_with(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &open_files[slot];
}

// Windows counts positions as signed 64-bit numbers.
const FilePos kLastPosition = 0x7FFFFFFFFFFFFFFFull;

// Moves the file pointer to `position`, unless a checked write left it there.
bool move_to(HeldFile* file, FilePos position)
{
    if (position > kLastPosition) {
        failed_with(ERROR_NEGATIVE_SEEK);
        return false;
    }
    if (file->at_known && file->at == position)
        return true;
    file->at_known = false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (SetFilePointerEx(file->os, to, nullptr, FILE_BEGIN) != 0)
        return true;
    failed();
    return false;
}

// Why CreateFileW refused `name`.  Windows answers "access denied" for a
// folder, and for a file marked read-only opened for writing; those get the
// words the POSIX build uses.
void open_refused(const wchar_t* name, bool for_writing)
{
    DWORD error = GetLastError();
    failed_with(error);
    if (error != ERROR_ACCESS_DENIED)
        return;
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        failed_as(kWordDirectory);
    else if (for_writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        failed_as(kWordReadOnly);
}

// An exclusive lock over every byte the file may ever hold, taken at once
// or not at all: another program's lock of any part of it, which the share
// mode does not show (a Linux program's fcntl lock, under Wine), refuses the
// open as "in use".  The lock goes with the handle.
bool lock_whole_file(HANDLE os)
{
    OVERLAPPED whole;
    ZeroMemory(&whole, sizeof whole);
    if (LockFileEx(os, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole) != 0)
        return true;
    failed();
    if (last_error == ERROR_LOCK_VIOLATION || last_error == ERROR_SHARING_VIOLATION)
        failed_as(kWordInUse);
    return false;
}

// ---- The write-back at the file's end ------------------------------------

// The write-back that reaches the file's size goes through a view of a
// mapping of the file as it is now: a mapping made with no size of its own
// is as long as the file, and a store into a view never extends it, so a
// file that another process cut before the write is not regrown
// with zeros where the cut took bytes away.  Cut before the mapping, the
// view does not fit and the write fails.  Cut while the view is held (only
// possible where the system does not refuse that, as under Wine, whose
// views are the host's mappings), a store into a lost page faults: the
// handler below ends the copy there, so nothing later in the chunk is
// written, and the write fails.
struct EndView {
    char* volatile bytes;  // the view while the copy runs, else null
    volatile DWORD length;
    volatile LONG lost;
    volatile DWORD status;  // the system's status for the lost page, if it tells
};
EndView end_view;
PVOID fault_handler;
const DWORD kStatusDiskFull = 0xC000007Fu;  // STATUS_DISK_FULL

// The copy is one "rep movsb" (this layer is built for 32-bit x86 only), so
// the handler can end it by setting the count left, ECX, to 0: resumed, the
// instruction then stores nothing more.
LONG CALLBACK on_fault(EXCEPTION_POINTERS* fault)
{
    const EXCEPTION_RECORD* record = fault->ExceptionRecord;
    DWORD code = record->ExceptionCode;
    if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
        record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* at = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    const char* bytes = end_view.bytes;
    if (bytes == nullptr || at < bytes || at >= bytes + end_view.length)
        return EXCEPTION_CONTINUE_SEARCH;
    end_view.lost = 1;
    if (code == EXCEPTION_IN_PAGE_ERROR && record->NumberParameters >= 3)
        end_view.status = static_cast<DWORD>(record->ExceptionInformation[2]);
    fault->ContextRecord->Ecx = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}

void copy_into_view(char* to, const void* from, uint32_t count)
{
    __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
}

}  // namespace

#if defined(QUORVEX_END_VIEW_HOOK)
// The Windows layer's own test program stops here, view in hand, to have
// the file cut under it.
void quorvex_end_view_hook();
#endif

namespace {

// Why the end write could not be made: the size moved when the file is now
// shorter than the write's end, else the system's reason.
int32_t end_write_refused(HeldFile* file, FilePos end)
{
    DWORD error = GetLastError();
    LARGE_INTEGER now;
    if (GetFileSizeEx(file->os, &now) && static_cast<FilePos>(now.QuadPart) < end)
        failed_as(kWordSizeChanged);
    else
        failed_with(error);
    return -1;
}

int32_t write_through_view(HeldFile* file, FilePos position, const void* buffer, uint32_t count)
{
    FilePos end = position + count;
    if (fault_handler == nullptr) {
        fault_handler = AddVectoredExceptionHandler(1, on_fault);
        if (fault_handler == nullptr) {
            failed_with(ERROR_NOT_ENOUGH_MEMORY);
            return -1;
        }
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    FilePos granularity = system.dwAllocationGranularity > 0 ? system.dwAllocationGranularity : 1;
    FilePos start = position - position % granularity;
    DWORD length = static_cast<DWORD>(end - start);
    HANDLE section = CreateFileMappingW(file->os, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (section == nullptr)
        return end_write_refused(file, end);
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), length);
    if (view == nullptr) {
        int32_t refused = end_write_refused(file, end);
        CloseHandle(section);
        return refused;
    }
#if defined(QUORVEX_END_VIEW_HOOK)
    quorvex_end_view_hook();
#endif
    end_view.lost = 0;
    end_view.status = 0;
    end_view.length = length;
    end_view.bytes = static_cast<char*>(view);
    copy_into_view(static_cast<char*>(view) + (position - start), buffer, count);
    end_view.bytes = nullptr;
    bool lost = end_view.lost != 0;
    // The view's pages start on their way to the disk now; the flush at the
    // end waits for them with the rest of the file.
    bool ok = lost || FlushViewOfFile(view, length) != 0;
    if (!ok)
        failed();
    if (!UnmapViewOfFile(view) && ok) {
        failed();
        ok = false;
    }
    if (!CloseHandle(section) && ok) {
        failed();
        ok = false;
    }
    if (lost) {
        // A page lost where the file still reaches the write's end is one
        // the system could not store: a full medium unless it tells of
        // another fault.
        LARGE_INTEGER now;
        if (!GetFileSizeEx(file->os, &now) || static_cast<FilePos>(now.QuadPart) < end)
            failed_as(kWordSizeChanged);
        else if (end_view.status == 0 || end_view.status == kStatusDiskFull)
            failed_with(ERROR_DISK_FULL);
        else
            failed_with(ERROR_IO_DEVICE);
        return -1;
    }
    return ok ? static_cast<int32_t>(count) : -1;
}

// ---- Standard output and standard error ---------------------------------

// The core hands over UTF-8 text with CR LF line ends.  A console gets it as
// UTF-16 through the wide call; a file or pipe gets the bytes as they are.
// Either way a lone surrogate (the three bytes ED A0..BF xx that the
// argument conversion makes of one) goes out as U+FFFD, so a file or pipe
// always receives valid UTF-8 and a console shows what a file would.  A
// sequence cut between two writes is kept for the next one: the console's
// decoder holds its bytes, and `held` the start of a possible lone
// surrogate (ED, or ED and its second byte) on the way to a file.
struct Output {
    HANDLE os;  // null when there is no such stream, or it failed
    bool console;
    Utf8Decoder decoder;
    uint8_t held[2];
    uint32_t held_count;
};

enum { kOutputUnits = 1024, kOutputBytes = 1024 };

Output outputs[2];  // standard output, standard error
wchar_t output_units[kOutputUnits];
char output_bytes[kOutputBytes];

const char kReplacementBytes[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

Output* output_of(int stream)
{
    return stream == kStdout ? &outputs[0] : stream == kStderr ? &outputs[1] : nullptr;
}

// Called before any file is opened.  A standard handle that names nothing
// (a process may be started with a stale value) is dropped then, so that a
// file opened later under the same value can never receive the text.
void start_output(Output* output, DWORD which)
{
    HANDLE os = GetStdHandle(which);
    SetLastError(NO_ERROR);
    if (os != nullptr && os != INVALID_HANDLE_VALUE && GetFileType(os) == FILE_TYPE_UNKNOWN &&
        GetLastError() != NO_ERROR)
        os = nullptr;
    output->os = os == INVALID_HANDLE_VALUE ? nullptr : os;
    DWORD mode = 0;
    output->console = output->os != nullptr && GetConsoleMode(output->os, &mode) != 0;
    output->held_count = 0;
}

// What cannot be written is dropped; the run's status stands.
bool write_all(Output* output, const void* data, uint32_t count, bool wide)
{
    uint32_t done = 0;
    while (output->os != nullptr && done < count) {
        DWORD put = 0;
        BOOL ok = wide ? WriteConsoleW(output->os, static_cast<const wchar_t*>(data) + done,
                                       count - done, &put, nullptr)
                       : WriteFile(output->os, static_cast<const char*>(data) + done,
                                   count - done, &put, nullptr);
        if (!ok || put == 0)
            output->os = nullptr;
        done += put;
    }
    return output->os != nullptr;
}

// UTF-16 units for the console.  A surrogate pair is stored as a whole, and
// the units are handed over only where a whole code point ends, so no pair
// is ever split between two WriteConsoleW calls.
bool write_console(Output* output, const char* bytes, uint32_t count)
{
    uint32_t used = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t points[2];
        int made = utf8_feed(&output->decoder, static_cast<uint8_t>(bytes[i]), points);
        for (int k = 0; k < made; ++k) {
            uint32_t point = points[k];
            if (point >= 0xD800 && point <= 0xDFFF)
                point = kReplacement;
            if (used + 2 > kOutputUnits) {
                ok = write_all(output, output_units, used, true) && ok;
                used = 0;
            }
            used += static_cast<uint32_t>(put_utf16(point, output_units + used));
        }
    }
    return write_all(output, output_units, used, true) && ok;
}

// Bytes for a file or pipe, through `output_bytes`.
struct ByteRun {
    Output* output;
    uint32_t used;
    bool ok;
};

void put_byte(ByteRun* run, uint8_t byte)
{
    if (run->used == kOutputBytes) {
        run->ok = write_all(run->output, output_bytes, run->used, false) && run->ok;
        run->used = 0;
    }
    output_bytes[run->used++] = static_cast<char>(byte);
}

bool write_redirected(Output* output, const char* bytes, uint32_t count)
{
    ByteRun run = {output, 0, true};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byte = static_cast<uint8_t>(bytes[i]);
        uint32_t held = output->held_count;
        if (held == 1 && byte >= 0xA0 && byte <= 0xBF) {
            output->held[output->held_count++] = byte;
            continue;
        }
        if (held == 2 && (byte & 0xC0) == 0x80) {
            for (int k = 0; k < 3; ++k)
                put_byte(&run, static_cast<uint8_t>(kReplacementBytes[k]));
            output->held_count = 0;
            continue;
        }
        // Anything else ends what was held: those bytes were no surrogate.
        for (uint32_t k = 0; k < held; ++k)
            put_byte(&run, output->held[k]);
        output->held_count = 0;
        if (byte == 0xED) {
            output->held[0] = byte;
            output->held_count = 1;
        } else {
            put_byte(&run, byte);
        }
    }
    return write_all(output, output_bytes, run.used, false) && run.ok;
}

// At the end of the run: a sequence still cut off is no character.
void finish_output(Output* output)
{
    bool cut = output->console ? output->decoder.pending > 0 : output->held_count > 0;
    output->held_count = 0;
    output->decoder.pending = 0;
    if (cut)
        plat_write_stream(output == &outputs[0] ? kStdout : kStderr, kReplacementBytes, 3);
}

// ---- Arguments ------------------------------------------------------------

// A command line holds at most 32,767 units, so at most 16,384 arguments
// (each takes one unit and a blank), each converted with its zero.
enum { kMaxArguments = 16384 + 1 };
enum { kArgumentBytes = kWidePathUnits * kUtf8PerUnit + kMaxArguments };

const char* arguments[kMaxArguments];
char argument_bytes[kArgumentBytes];

// The arguments as UTF-8.  Entries beyond what the command line can hold
// (none) would be empty; entry 0 is never read as a path (the module file
// name is), so nothing that matters can be cut.
void convert_arguments(int argc, wchar_t** argv)
{
    uint32_t used = 0;
    for (int i = 0; i < argc && i < kMaxArguments; ++i) {
        char* at = argument_bytes + used;
        if (!utf16_to_utf8(argv[i], at, kArgumentBytes - used)) {
            arguments[i] = "";
            continue;
        }
        arguments[i] = at;
        while (argument_bytes[used] != '\0')
            ++used;
        ++used;
    }
}

}  // namespace

int plat_open_read(const char* path)
{
    const wchar_t* name = wide_path(path);
    if (name == nullptr)
        return kNoHandle;
    // Other processes may go on reading and writing the table meanwhile.  A
    // folder cannot be opened this way (that needs backup semantics).
    HANDLE os = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (os == INVALID_HANDLE_VALUE) {
        open_refused(name, false);
        return kNoHandle;
    }
    return keep(os);
}

int plat_open_rewrite(const char* path)
{
    const wchar_t* name = wide_path(path);
    if (name == nullptr)
        return kNoHandle;
    // Others may read the input while it is rewritten, but not write it; the
    // open fails when another process already holds it open for writing.
    HANDLE os = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (os == INVALID_HANDLE_VALUE) {
        open_refused(name, true);
        return kNoHandle;
    }
    // Only a disk file that is not marked read-only is rewritten.  Windows
    // refuses a read-only file for writing itself, but Wine run as root lets
    // it through, so the attribute of the open file is checked too.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(os) != FILE_TYPE_DISK) {
        failed_as(kWordNotRegular);
    } else if (!GetFileInformationByHandle(os, &info)) {
        failed();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failed_as(kWordDirectory);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        failed_as(kWordReadOnly);
    } else if (lock_whole_file(os)) {
        return keep(os);
    }
    CloseHandle(os);
    return kNoHandle;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return -1;
    file->at_known = false;
    if (file->mute)
        return 0;
    DWORD got = 0;
    if (!ReadFile(file->os, buffer, count, &got, nullptr)) {
        // The writer of a pipe has gone: that is its end.
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return 0;
        failed_with(error);
        return -1;
    }
    return static_cast<int32_t>(got);
}

// Positioned I/O is a seek and a plain read or write: Wine serves ReadFile
// and WriteFile with an offset (OVERLAPPED) markedly slower.
int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr || !move_to(file, position))
        return -1;
    file->at_known = false;
    DWORD got = 0;
    if (!ReadFile(file->os, buffer, count, &got, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        failed_with(error);
        return -1;
    }
    return static_cast<int32_t>(got);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return -1;
    if (position > kLastPosition || count > kLastPosition - position) {
        failed_with(ERROR_FILE_TOO_LARGE);
        return -1;
    }
    if (!move_to(file, position))
        return -1;
    file->at_known = false;
    DWORD put = 0;
    if (!WriteFile(file->os, buffer, count, &put, nullptr)) {
        failed();
        return -1;
    }
    // A write that stores nothing is a full medium, as the pass takes it.
    // A write through this handle (opened for writing, not for appending)
    // lands at the pointer and leaves it just past what it stored.
    if (put == 0 && count > 0)
        failed_with(ERROR_DISK_FULL);
    file->at = position + put;
    file->at_known = true;
    return static_cast<int32_t>(put);
}

namespace {

// The size of a disk file as the system reports it now.
bool disk_size(HeldFile* file, FilePos* size)
{
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(file->os, &bytes)) {
        failed();
        return false;
    }
    if (bytes.QuadPart < 0) {
        failed_with(ERROR_INVALID_DATA);
        return false;
    }
    *size = static_cast<FilePos>(bytes.QuadPart);
    return true;
}

}  // namespace

bool plat_size(int handle, FilePos* size)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return false;
    // Only a disk file has a size; a character device or pipe reports 0.
    if (!file->disk) {
        *size = 0;
        return true;
    }
    return disk_size(file, size);
}

int32_t plat_write_back(int handle, FilePos position, const void* buffer, uint32_t count,
                        FilePos size_at_start)
{
    // The size asked for, then one write: through a view where the chunk
    // reaches the file's end, else a checked plain write.
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return -1;
    FilePos size = 0;
    if (!file->disk) {
        failed_as(kWordNotRegular);
        return -1;
    }
    if (!disk_size(file, &size))
        return -1;
    if (size != size_at_start) {
        failed_as(kWordSizeChanged);
        return -1;
    }
    if (count > 0 && position <= kLastPosition && count <= kLastPosition - position &&
        position + count >= size) {
        file->at_known = false;
        return write_through_view(file, position, buffer, count);
    }
    return plat_write_at(handle, position, buffer, count);
}

bool plat_sync(int handle)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return false;
    if (FlushFileBuffers(file->os) != 0)
        return true;
    failed();
    return false;
}

namespace {

// ---- The record of a cut run ----------------------------------------------

// Where the record of an input is kept: in a named stream of the file,
// "<path>:quorvex.resume", on a volume that has them (NTFS); else in a small
// file beside it, "<path>.quorvex-resume" (FAT, and Wine over a Linux
// folder, which reports no named streams).  Either holds the record in
// the form of platform/record_slots.h, which the POSIX layer shares; a write
// is flushed before the call returns.
enum { kPlaceStream, kPlaceBeside };
enum { kNoSlot = -1 };

const wchar_t kStreamSuffix[] = L":quorvex.resume";
const wchar_t kBesideSuffix[] = L".quorvex-resume";

// The record of the one input the tool rewrites.  Its place's handle stays
// open from the first call for that input until plat_record_remove or the
// input's plat_close.
struct Record {
    HANDLE os;          // the stream or file, null while not open
    int input;          // the input's seam handle, or kNoHandle
    int place;          // kPlaceStream or kPlaceBeside, once bound
    bool made;          // the file beside was made by this open
    bool scanned;       // newest and sequence tell the slots
    int newest;         // the slot of the newest valid record, or kNoSlot
    uint32_t sequence;  // its sequence number
};

Record record = {nullptr, kNoHandle, kPlaceBeside, false, false, kNoSlot, 0};
uint8_t record_area[2 * kRecordSlot];
uint8_t record_slot[kRecordSlot];
wchar_t record_name[kWidePathUnits + 16];


// The name of the record's place for the input `path`: the input's name,
// absolute and in the "\\?\" form, then `suffix`.  Absolute, so that a
// relative name of one letter ("a" and ":quorvex.resume") is never taken
// for a drive.
const wchar_t* record_path(const char* path, const wchar_t* suffix)
{
    const wchar_t* name = wide_path(path);
    if (name == nullptr)
        return nullptr;
    if (name == given_path && !starts_with(given_path, L"\\\\?\\") &&
        !starts_with(given_path, L"\\??\\"))
        name = long_form();
    const uint32_t capacity = sizeof record_name / sizeof record_name[0];
    uint32_t used = 0;
    for (; name[used] != 0; ++used)
        record_name[used] = name[used];
    for (; *suffix != 0; ++suffix) {
        if (used + 1 >= capacity) {
            failed_as(kWordNameTooLong);
            return nullptr;
        }
        record_name[used++] = *suffix;
    }
    record_name[used] = 0;
    return record_name;
}

// Closes the record's place and unbinds it from its input.
void record_forget()
{
    if (record.os != nullptr)
        CloseHandle(record.os);
    record.os = nullptr;
    record.input = kNoHandle;
    record.scanned = false;
}

// The record for the input `handle`, bound afresh when it was another's:
// the volume tells whether it has named streams (where it cannot tell, the
// file beside serves).  Null, the reason recorded, for no input.
Record* record_for(int handle)
{
    HeldFile* input = file_of(handle);
    if (input == nullptr)
        return nullptr;
    if (record.input != handle) {
        record_forget();
        DWORD flags = 0;
        bool streams = GetVolumeInformationByHandleW(input->os, nullptr, 0, nullptr, nullptr,
                                                     &flags, nullptr, 0) != 0 &&
                       (flags & FILE_NAMED_STREAMS) != 0;
        record.input = handle;
        record.place = streams ? kPlaceStream : kPlaceBeside;
    }
    return &record;
}

const wchar_t* suffix_of(const Record* r)
{
    return r->place == kPlaceStream ? kStreamSuffix : kBesideSuffix;
}

// Opens the record's place: one that is there, or with `make` also a new
// one.  False with the reason recorded (ERROR_FILE_NOT_FOUND for none).
bool record_open(Record* r, const char* path, bool make)
{
    if (r->os != nullptr)
        return true;
    const wchar_t* name = record_path(path, suffix_of(r));
    if (name == nullptr)
        return false;
    HANDLE os = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (os == INVALID_HANDLE_VALUE) {
        failed();
        return false;
    }
    r->made = make && GetLastError() != ERROR_ALREADY_EXISTS;
    r->os = os;
    r->scanned = false;
    return true;
}

// Reads both slots into record_area (what lies past the end reads as
// zeros, which no checksum matches) and finds the newest valid one.
bool record_scan(Record* r)
{
    ZeroMemory(record_area, sizeof record_area);
    uint32_t got = 0;
    while (got < sizeof record_area) {
        OVERLAPPED at;
        ZeroMemory(&at, sizeof at);
        at.Offset = got;
        DWORD read = 0;
        if (!ReadFile(r->os, record_area + got, sizeof record_area - got, &read, &at)) {
            DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            failed_with(error);
            return false;
        }
        if (read == 0)
            break;
        got += read;
    }
    r->newest = record_slot_newest(record_area, &r->sequence);
    r->scanned = true;
    return true;
}

// Writes `count` bytes of record_slot at `position` of the place.
bool record_put(Record* r, uint32_t position, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        OVERLAPPED at;
        ZeroMemory(&at, sizeof at);
        at.Offset = position + done;
        DWORD put = 0;
        if (!WriteFile(r->os, record_slot + done, count - done, &put, &at)) {
            failed();
            return false;
        }
        if (put == 0) {
            failed_with(ERROR_DISK_FULL);
            return false;
        }
        done += put;
    }
    return true;
}

// A file beside the input that this run made is a new name in the folder:
// the folder is flushed too, so that the name outlasts a power cut where
// the system keeps names apart from the file's data (Wine over a Linux
// file system).  A system that does not flush a folder this way (refused
// or not supported) keeps names through the file's own flush.
bool flush_folder_of(const wchar_t* name)
{
    static wchar_t folder[kWidePathUnits + 16];
    uint32_t cut = 0;
    uint32_t used = 0;
    for (; name[used] != 0; ++used) {
        folder[used] = name[used];
        if (name[used] == L'\\')
            cut = used;
    }
    folder[cut + 1] = 0;
    HANDLE os = CreateFileW(folder, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (os == INVALID_HANDLE_VALUE)
        return true;
    bool ok = FlushFileBuffers(os) != 0;
    DWORD error = ok ? NO_ERROR : GetLastError();
    CloseHandle(os);
    if (ok || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_HANDLE)
        return true;
    failed_with(error);
    return false;
}

// Deletes the place of `suffix` for the input `path`; true when it is not
// there (any more).
bool remove_place(const char* path, const wchar_t* suffix)
{
    const wchar_t* name = record_path(path, suffix);
    if (name == nullptr)
        return false;
    if (DeleteFileW(name))
        return true;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    failed_with(error);
    return false;
}

}  // namespace

int32_t plat_record_read(int handle, const char* path, void* buffer, uint32_t capacity)
{
    Record* r = record_for(handle);
    if (r == nullptr)
        return -1;
    if (!record_open(r, path, false)) {
        bool none = last_word == kSystemsReason && last_error == ERROR_FILE_NOT_FOUND;
        return none ? 0 : -1;
    }
    if (!record_scan(r))
        return -1;
    // No slot whose checksum holds: a first record was cut while it was
    // written, so none was ever kept.
    if (r->newest == kNoSlot)
        return 0;
    uint32_t length = 0;
    const uint8_t* at = record_slot_bytes(record_area, r->newest, &length);
    if (length > capacity) {
        failed_with(ERROR_INSUFFICIENT_BUFFER);
        return -1;
    }
    CopyMemory(buffer, at, length);
    return static_cast<int32_t>(length);
}

int plat_record_write(int handle, const char* path, const void* bytes, uint32_t count)
{
    Record* r = record_for(handle);
    if (r == nullptr)
        return kRecordFailed;
    if (count > kRecordSlotMost) {
        failed_with(ERROR_FILE_TOO_LARGE);
        return kRecordFailed;
    }
    if (!record_open(r, path, true)) {
        // No named streams, and the folder takes no new file (read-only,
        // write-protected).
        bool refused = last_word == kSystemsReason &&
                       (last_error == ERROR_ACCESS_DENIED || last_error == ERROR_WRITE_PROTECT);
        return r->place == kPlaceBeside && refused ? kRecordNowhere : kRecordFailed;
    }
    if (!r->scanned && !record_scan(r))
        return kRecordFailed;
    // The data written so far reaches the disk before the record that
    // speaks of it.
    if (!plat_sync(handle))
        return kRecordFailed;
    int slot = r->newest == 0 ? 1 : 0;
    uint32_t sequence = r->newest == kNoSlot ? 1 : r->sequence + 1;
    uint32_t filled = record_slot_fill(record_slot, sequence, bytes, count);
    if (!record_put(r, static_cast<uint32_t>(slot) * kRecordSlot, filled))
        return kRecordFailed;
    if (!FlushFileBuffers(r->os)) {
        failed();
        return kRecordFailed;
    }
    if (r->made) {
        const wchar_t* name = record_path(path, suffix_of(r));
        if (name == nullptr || !flush_folder_of(name))
            return kRecordFailed;
        r->made = false;
    }
    r->newest = slot;
    r->sequence = sequence;
    return kRecordKept;
}

// Files here are on disks.
bool plat_in_memory(int)
{
    return false;
}

bool plat_record_remove(int handle, const char* path)
{
    Record* r = record_for(handle);
    if (r == nullptr)
        return false;
    if (r->os != nullptr)
        CloseHandle(r->os);
    r->os = nullptr;
    r->scanned = false;
    // Both places: a file copied from elsewhere may bring one beside it.
    bool gone = r->place != kPlaceStream || remove_place(path, kStreamSuffix);
    return remove_place(path, kBesideSuffix) && gone;
}

bool plat_close(int handle)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return false;
    if (record.input == handle)
        record_forget();
    BOOL ok = CloseHandle(file->os);
    if (!ok)
        failed();
    file->os = nullptr;
    return ok != 0;
}

namespace {

// The kinds of identity this layer gives: the 128-bit file ID with its
// 64-bit volume serial number, where the file system has one, else the
// 64-bit file index with the 32-bit serial number.  The two are never
// compared with each other.
enum { kIdFileId128 = 1, kIdFileIndex = 2 };

bool all_zero(const BYTE* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

bool plat_file_id(int handle, const char* /*path*/, FileId* id)
{
    // Whatever name reached the file (another case, an 8.3 alias, a hard
    // link), the volume and the file's number on it are the same.  ReFS
    // numbers files in 128 bits, of which the 64-bit index is not sure to
    // be unique, so the 128-bit ID comes first.  A number of 0 is taken for
    // none given.  Nothing is recorded as a reason: nothing failed that the
    // run reports.
    *id = FileId{};
    int slot = handle - kFirstHandle;
    if (slot < 0 || slot >= kSlots || open_files[slot].os == nullptr || !open_files[slot].disk)
        return false;
    HANDLE os = open_files[slot].os;
    // Windows 7 refuses the class FileIdInfo (Windows 8 on).
    FILE_ID_INFO wide;
    static_assert(sizeof wide.VolumeSerialNumber + sizeof wide.FileId.Identifier <= kFileIdBytes,
                  "the serial number and the ID fit");
    if (GetFileInformationByHandleEx(os, FileIdInfo, &wide, sizeof wide) != 0) {
        if (all_zero(wide.FileId.Identifier, sizeof wide.FileId.Identifier))
            return false;
        CopyMemory(id->bytes, &wide.VolumeSerialNumber, 8);
        CopyMemory(id->bytes + 8, wide.FileId.Identifier, 16);
        id->kind = kIdFileId128;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(os, &info) == 0 ||
        (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0))
        return false;
    CopyMemory(id->bytes, &info.dwVolumeSerialNumber, 4);
    CopyMemory(id->bytes + 4, &info.nFileIndexHigh, 4);
    CopyMemory(id->bytes + 8, &info.nFileIndexLow, 4);
    id->kind = kIdFileIndex;
    return true;
}

const char* plat_self_path(const char* /*argv0*/)
{
    static wchar_t module[kWidePathUnits];
    static wchar_t long_module[kWidePathUnits];
    static char path[kWidePathUnits * kUtf8PerUnit + 1];
    DWORD length = GetModuleFileNameW(nullptr, module, kWidePathUnits);
    // A name that fills the buffer was cut off, and is not a path.
    if (length == 0 || length >= kWidePathUnits)
        return nullptr;
    module[length] = 0;
    // Started from a share, Wine names the module "UNC\server\share\...":
    // that is the share's path "\\server\share\...".
    if (starts_with(module, L"UNC\\")) {
        module[0] = L'\\';
        module[1] = L'\\';
        for (DWORD i = 4; i <= length; ++i)
            module[i - 2] = module[i];
    }
    // Started by a short (8.3) name, the module's name is that short form;
    // the default table lies beside the long one, and the usage names it.
    // Where the long form cannot be told (a folder that may not be listed),
    // the module's name serves as it is.
    const wchar_t* name = module;
    DWORD long_length = GetLongPathNameW(module, long_module, kWidePathUnits);
    if (long_length > 0 && long_length < kWidePathUnits)
        name = long_module;
    if (!utf16_to_utf8(name, path, sizeof path))
        return nullptr;
    return path;
}

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    Output* output = output_of(stream);
    if (output == nullptr || output->os == nullptr)
        return false;
    return output->console ? write_console(output, bytes, count)
                           : write_redirected(output, bytes, count);
}

// A console, not merely a character device: NUL is one too, and a file or
// pipe is neither.
bool plat_is_terminal(int stream)
{
    Output* output = output_of(stream);
    return output != nullptr && output->console;
}

namespace {

// Full stops that may close a system message, in the scripts that have one
// of their own: Latin and most others, ideographic (Chinese, Japanese) in
// full and half width, full-width Latin, Devanagari, Arabic and Urdu,
// Armenian, Ethiopic, Myanmar, Tibetan.
bool is_full_stop(wchar_t unit)
{
    static const wchar_t kStops[] = {L'.', 0x3002, 0xFF61, 0xFF0E, 0x0964, 0x06D4,
                                     0x0589, 0x1362, 0x104B, 0x0F0D};
    for (wchar_t stop : kStops) {
        if (unit == stop)
            return true;
    }
    return false;
}

// A system message as one line: line breaks and other control units inside
// become blanks; blanks and full stops at the end go.  Gives the length
// left.
DWORD one_line(wchar_t* message, DWORD length)
{
    DWORD end = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (message[i] < 0x20)
            message[i] = L' ';
        if (message[i] != L' ' && !is_full_stop(message[i]))
            end = i + 1;
    }
    message[end] = 0;
    return end;
}

}  // namespace

const char* plat_reason()
{
    static char text[1024];
    static wchar_t message[512];
    if (last_word != kSystemsReason)
        return word_text(static_cast<Word>(last_word));
    // The same refusal as the layer's own "in use" on an open: another
    // process holds the file, or a range of it.
    if (last_error == ERROR_SHARING_VIOLATION || last_error == ERROR_LOCK_VIOLATION)
        return word_text(kWordInUse);
    // The system's message in the user's language, as one line without the
    // closing full stop.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, last_error, 0, message,
                                  sizeof message / sizeof message[0], nullptr);
    if (length > 0 && length < sizeof message / sizeof message[0])
        length = one_line(message, length);
    if (length == 0 || length >= sizeof message / sizeof message[0] ||
        !utf16_to_utf8(message, text, sizeof text)) {
        // No message for it: the number, as the system's documentation
        // lists it.
        char digits[16];
        uint32_t used = 0;
        DWORD value = last_error;
        do {
            digits[used++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        const char kLead[] = "system error ";
        uint32_t at = 0;
        for (; kLead[at] != '\0'; ++at)
            text[at] = kLead[at];
        while (used > 0)
            text[at++] = digits[--used];
        text[at] = '\0';
        return text;
    }
    return text;
}

uint32_t plat_millis()
{
    return GetTickCount();
}

bool plat_interrupted()
{
    return false;
}

bool plat_touch(int handle)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (SetFileTime(file->os, nullptr, nullptr, &now) != 0)
        return true;
    failed();
    return false;
}

// Stack protection without libssp, whose canary set-up would add ADVAPI32
// to the imports and fall back to a fixed guard when it cannot have it: the
// compiler's checks use this guard word and end the process through
// __stack_chk_fail when a frame's copy was overwritten.  The guard is drawn
// at start, before any protected function runs, from the system's random
// source.
extern "C" {
uintptr_t __stack_chk_guard = 0x2f8a91c3u;

[[noreturn]] void __stack_chk_fail(void)
{
    // STATUS_STACK_BUFFER_OVERRUN, as Windows' own checks end such a process.
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);
    for (;;) {
    }
}
}

namespace {

__attribute__((no_stack_protector)) void draw_stack_guard()
{
    uintptr_t guard = 0;
    // The system's preferred generator (BCRYPT_USE_SYSTEM_PREFERRED_RNG,
    // Windows 7 on, as the manifest requires).  Should it ever fail, the
    // guard is at least not the same in every run: the performance counter
    // and the stack's place under ASLR.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&guard), sizeof guard,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        LARGE_INTEGER counter;
        counter.QuadPart = 0;
        QueryPerformanceCounter(&counter);
        volatile int here = 0;
        guard = static_cast<uintptr_t>(counter.LowPart ^ static_cast<DWORD>(counter.HighPart)) ^
                reinterpret_cast<uintptr_t>(&here);
    }
    // A guard of zero is what a plain overwrite with zeros would match.
    if (guard == 0)
        guard = 0x2f8a91c3u;
    __stack_chk_guard = guard;
}


// Ctrl-C and Ctrl-Break end the run at once, with the status Windows gives
// a process its console interrupted (Wine's own handler would end it with
// 0).  Under Wine a SIGINT comes here as Ctrl-C.  Other events go to the
// system's handler.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE;
}

bool console_handler_in = false;

// The handler goes in before the C run time's start-up and before any other
// code of the program: from the image's TLS callback, which the loader calls
// once the DLLs are set up, while it still holds its lock.  An interrupt's
// handlers run on a thread of their own, which cannot start before the
// loader lets go of that lock; so once the system can deliver an interrupt
// at all, it finds this handler and not the default one (which under Wine
// ends the process with status 0).
__attribute__((no_stack_protector)) void NTAPI on_image_start(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH && !console_handler_in)
        console_handler_in = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

}  // namespace

// The loader calls the entries of the .CRT$XL* sections in name order; the
// C run time's own are .CRT$XLC and later.
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK quorvex_image_start = on_image_start;

__attribute__((no_stack_protector)) int wmain(int argc, wchar_t** argv)
{
    draw_stack_guard();
    // Without the handler an interrupt would end the run with Wine's status
    // 0; a process that cannot have it is no worse off than before.  It is
    // in already unless the system called no TLS callback.
    if (!console_handler_in)
        console_handler_in = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    // A missing disk or similar makes the open fail instead of raising a
    // message box that waits for someone to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    start_output(&outputs[0], STD_OUTPUT_HANDLE);
    start_output(&outputs[1], STD_ERROR_HANDLE);
    convert_arguments(argc, argv);
    int status = program_main(argc, arguments);
    finish_output(&outputs[0]);
    finish_output(&outputs[1]);
    return status;
}

// --- Table files made by the table tool ---

int plat_create(const char* path)
{
    const wchar_t* name = wide_path(path);
    if (name == nullptr)
        return kNoHandle;
    HANDLE os = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    if (os == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        failed_with(error);
        bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return taken ? static_cast<int>(kFileExists) : static_cast<int>(kNoHandle);
    }
    return keep(os);
}

bool plat_remove(const char* path)
{
    const wchar_t* name = wide_path(path);
    if (name == nullptr)
        return false;
    if (DeleteFileW(name))
        return true;
    failed();
    return false;
}

namespace {

// plat_rename's `from` in wide form, as wide_path reuses its own buffers.
wchar_t rename_from[kWidePathUnits];

}  // namespace

bool plat_rename(const char* from, const char* to)
{
    const wchar_t* name = wide_path(from);
    if (name == nullptr)
        return false;
    uint32_t used = 0;
    for (; name[used] != 0; ++used)
        rename_from[used] = name[used];
    rename_from[used] = 0;
    const wchar_t* target = wide_path(to);
    if (target == nullptr)
        return false;
    // A file marked read-only is left alone, as Windows itself does; Wine
    // would put the new file over it (a Linux rename needs no write
    // permission on the file it replaces), so the attribute is checked first.
    DWORD attributes = GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        failed_as(kWordReadOnly);
        return false;
    }
    // Windows refuses to replace a folder, or a file marked read-only or in use.
    if (MoveFileExW(rename_from, target, MOVEFILE_REPLACE_EXISTING))
        return true;
    failed();
    return false;
}

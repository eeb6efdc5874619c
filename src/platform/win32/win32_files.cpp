// SPDX-License-Identifier: MIT
// The file calls of the Windows layer: names converted to UTF-16 for the
// wide calls (in the "\\?\" form where they are long), the files the tool
// holds open and their reads and writes (the write-back that reaches the
// file's end through a view of a file mapping), file identities, the reason
// of the last failure, and the table tool's create, remove and rename.
#include "win32_layer.h"

using namespace win32_layer;

namespace {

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

// GetFullPathNameW's answer, and the "\\?\" form made of it.
wchar_t full_path[kWidePathUnits];
wchar_t long_path[kWidePathUnits + 8];

}  // namespace

namespace win32_layer {

// ---- Reasons --------------------------------------------------------------

DWORD last_error = NO_ERROR;
int last_word = kSystemsReason;

void failed_with(DWORD error)
{
    last_error = error;
    last_word = kSystemsReason;
}

void failed_as(Reason why)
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

bool starts_with(const wchar_t* text, const wchar_t* prefix)
{
    for (; *prefix != 0; ++text, ++prefix) {
        if (*text != *prefix)
            return false;
    }
    return true;
}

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
        failed_as(kReasonNameTooLong);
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
        failed_as(kReasonNameTooLong);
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

}  // namespace win32_layer

namespace {

// ---- Handles --------------------------------------------------------------

// The files the tool holds open, by seam handle: kFirstHandle + slot.  The
// numbers are kept clear of 0 to 2 so that no open file is ever taken for a
// standard stream.
enum { kFirstHandle = 3, kSlots = 4 };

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

}  // namespace

HeldFile* win32_layer::file_of(int handle)
{
    int slot = handle - kFirstHandle;
    if (slot < 0 || slot >= kSlots || open_files[slot].os == nullptr) {
        failed_with(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &open_files[slot];
}

namespace {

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
        failed_as(kReasonDirectory);
    else if (for_writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        failed_as(kReasonReadOnly);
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
        failed_as(kReasonInUse);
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
        failed_as(kReasonSizeChanged);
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
            failed_as(kReasonSizeChanged);
        else if (end_view.status == 0 || end_view.status == kStatusDiskFull)
            failed_with(ERROR_DISK_FULL);
        else
            failed_with(ERROR_IO_DEVICE);
        return -1;
    }
    return ok ? static_cast<int32_t>(count) : -1;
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
        failed_as(kReasonNotRegular);
    } else if (!GetFileInformationByHandle(os, &info)) {
        failed();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failed_as(kReasonDirectory);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        failed_as(kReasonReadOnly);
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
        failed_as(kReasonNotRegular);
        return -1;
    }
    if (!disk_size(file, &size))
        return -1;
    if (size != size_at_start) {
        failed_as(kReasonSizeChanged);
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

bool plat_close(int handle)
{
    HeldFile* file = file_of(handle);
    if (file == nullptr)
        return false;
    record_closing(handle);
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
        return reason_text(static_cast<Reason>(last_word));
    // The same refusal as the layer's own "in use" on an open: another
    // process holds the file, or a range of it.
    if (last_error == ERROR_SHARING_VIOLATION || last_error == ERROR_LOCK_VIOLATION)
        return reason_text(kReasonInUse);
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
        failed_as(kReasonReadOnly);
        return false;
    }
    // Windows refuses to replace a folder, or a file marked read-only or in use.
    if (MoveFileExW(rename_from, target, MOVEFILE_REPLACE_EXISTING))
        return true;
    failed();
    return false;
}

// SPDX-License-Identifier: MIT
// The Windows layer's record of a cut run: in a named stream of the input
// where its volume has them, else in a file beside it, in the form of
// platform/record_slots.h.
#include "win32_layer.h"

#include "platform/record_slots.h"

using namespace win32_layer;

static_assert(uint32_t{kRecordCapacity} <= kRecordSlotMost &&
                  uint32_t{kRecordReadCapacity} <= kRecordSlotMost,
              "a record fits a slot of the file beside");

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
            failed_as(kReasonNameTooLong);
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

void win32_layer::record_closing(int handle)
{
    if (record.input == handle)
        record_forget();
}

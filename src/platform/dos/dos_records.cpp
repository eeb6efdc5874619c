// SPDX-License-Identifier: MIT
// The record of a cut run in the DOS layer (platform.h).
//
// DOS keeps nothing a program may add to a file, so the record lies in a
// file beside the input, named after it by one rule, the same for 8.3 and
// long names: the extension's first two characters and "~" (NOTES.TXT:
// NOTES.TX~, MAIN.C: MAIN.C~, NOTES: NOTES.~~~); where that is the input's
// own name (NOTES.TX~), its last "~" becomes "-".  The file:
//
//   0        the header: "Quorvex: the record of a cut run of NAME", CR LF,
//            Ctrl-Z (what TYPE shows), NAME the input's file name as given;
//            zeros up to kSlotZero
//   slot 0   at kSlotZero, and slot 1 after it, each kSlotRoom bytes: the
//            record's length and sequence number (4 bytes each), its bytes,
//            and a checksum over those three (4); little-endian
//
// A write goes into the slot that does not hold the newest whole record,
// with the next sequence number, and is committed before the call returns:
// a cut during it leaves that slot torn (its checksum fails) and the other
// whole.  A read takes the newest whole slot.  The file is made at its full
// size at once, so no later write needs room on the disk.
//
// Only the input's own record is ever written or removed: a file of that
// name whose header names another file (another program's, or the record of
// an input whose name gives the same one) is left alone, and there is then
// no place for a record.  A file shorter than the header whose bytes begin it
// (a record cut while it was made, empty included) is the input's.
//
// The pass writes a record about once a chunk, so the record file stays open
// between writes (a seek, a write and a commit each): the handle is closed by
// plat_record_remove and with the input's handle (plat_close, and dos_start
// after a run that failed).
#include "platform/platform.h"

#include "dos_layer.h"

namespace {

enum {
    kRecordMost = 3072,  // the longest record kept
    kSlotHead = 8,
    kSlotRoom = kSlotHead + kRecordMost + 4,
    kSlotZero = 320,
    kRecordPathRoom = 272,
    kNoSlot = -1,
    kFileNotFound = 0x02,
    kWriteProtected = 0x13,
    kInvalidData = 0x0D,
};

const char kHeaderLead[] = "Quorvex: the record of a cut run of ";

char record_path[kRecordPathRoom];
uint8_t record_header[kSlotZero];
uint32_t record_header_length;
uint8_t slot_buffer[kSlotRoom];

// The record file held open for writing, the input handle it belongs to,
// and its slot of the newest whole record with that record's sequence.
struct RecordFile {
    int handle;
    int input;
    int newest;
    uint32_t sequence;
};
const RecordFile kNoRecordFile = {kNoHandle, kNoHandle, kNoSlot, 0};
RecordFile record_file = kNoRecordFile;

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Builds record_path and record_header for the input at `path`; false when
// they do not fit.
bool name_record(const char* path)
{
    uint32_t length = 0;
    uint32_t name = 0;
    for (; path[length] != '\0'; ++length) {
        if (path[length] == '\\' || path[length] == '/' || path[length] == ':')
            name = length + 1;
    }
    // The extension starts at the name's last dot that follows a character
    // other than a dot.
    uint32_t dot = length;
    bool named = false;
    for (uint32_t i = name; i < length; ++i) {
        if (path[i] == '.' && named)
            dot = i;
        else if (path[i] != '.')
            named = true;
    }
    if (dot + 5 > sizeof record_path ||
        sizeof kHeaderLead - 1 + (length - name) + 3 > sizeof record_header)
        return false;
    uint32_t used = 0;
    for (; used < dot; ++used)
        record_path[used] = path[used];
    record_path[used++] = '.';
    uint32_t extension = dot < length ? length - dot - 1 : 0;
    for (uint32_t i = 0; i < extension && i < 2; ++i)
        record_path[used++] = path[dot + 1 + i];
    if (extension == 0) {
        record_path[used++] = '~';
        record_path[used++] = '~';
    }
    // "~" last; "-" where that gives the input's own name.
    record_path[used++] = extension == 3 && path[dot + 3] == '~' ? '-' : '~';
    record_path[used] = '\0';

    uint32_t at = 0;
    for (uint32_t i = 0; kHeaderLead[i] != '\0'; ++i)
        record_header[at++] = static_cast<uint8_t>(kHeaderLead[i]);
    for (uint32_t i = name; i < length; ++i)
        record_header[at++] = static_cast<uint8_t>(path[i]);
    record_header[at++] = '\r';
    record_header[at++] = '\n';
    record_header[at++] = 0x1A;
    record_header_length = at;
    while (at < sizeof record_header)
        record_header[at++] = 0;
    return true;
}

// Reads up to `count` bytes at `position`; the number read (fewer at the
// end of the file), or -1.
int32_t read_up_to(int handle, FilePos position, uint8_t* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        int32_t got = dos_transfer_at(handle, nullptr, nullptr, position + done,
                                      buffer + done, nullptr, count - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

bool write_fully(int handle, FilePos position, const uint8_t* bytes, uint32_t count)
{
    while (count > 0) {
        int32_t put = dos_transfer_at(handle, nullptr, nullptr, position, nullptr, bytes, count);
        if (put <= 0)
            return false;
        position += static_cast<uint32_t>(put);
        bytes += put;
        count -= static_cast<uint32_t>(put);
    }
    return true;
}

// How the file under the record's name stands.
enum RecordState { kRecordOurs, kRecordMade, kRecordOthers, kRecordUnread };

// Whether the file open as `handle` is the input's record (kRecordOurs), a
// record cut while it was made (kRecordMade), another file, or unreadable.
int header_state(int handle)
{
    int32_t got = read_up_to(handle, 0, slot_buffer, record_header_length);
    if (got < 0)
        return kRecordUnread;
    for (int32_t i = 0; i < got; ++i) {
        if (upper(static_cast<char>(slot_buffer[i])) != upper(static_cast<char>(record_header[i])))
            return kRecordOthers;
    }
    return static_cast<uint32_t>(got) == record_header_length ? kRecordOurs : kRecordMade;
}

uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// FNV-1a over a slot's head and bytes: a torn slot fails it.
uint32_t checksum(const uint8_t* bytes, uint32_t count)
{
    uint32_t sum = 2166136261u;
    for (uint32_t i = 0; i < count; ++i)
        sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

FilePos slot_at(int slot)
{
    return kSlotZero + static_cast<FilePos>(slot) * kSlotRoom;
}

// Reads slot `slot` into slot_buffer; 1 when it holds a whole record (its
// length and sequence given), 0 when not, -1 when the read failed.
int read_slot(int handle, int slot, uint32_t* length, uint32_t* sequence)
{
    int32_t got = read_up_to(handle, slot_at(slot), slot_buffer, kSlotRoom);
    if (got < 0)
        return -1;
    if (got < kSlotHead)
        return 0;
    *length = get32(slot_buffer);
    *sequence = get32(slot_buffer + 4);
    uint32_t end = kSlotHead + *length;
    if (*length > kRecordMost || *sequence == 0 || static_cast<uint32_t>(got) < end + 4)
        return 0;
    return checksum(slot_buffer, end) == get32(slot_buffer + end) ? 1 : 0;
}

// The slot of the newest whole record in the file, or kNoSlot; false when
// a read failed.
bool newest_slot(int handle, int* newest, uint32_t* sequence)
{
    *newest = kNoSlot;
    *sequence = 0;
    for (int slot = 0; slot < 2; ++slot) {
        uint32_t length = 0;
        uint32_t number = 0;
        int whole = read_slot(handle, slot, &length, &number);
        if (whole < 0)
            return false;
        if (whole > 0 && (*newest == kNoSlot || number > *sequence)) {
            *newest = slot;
            *sequence = number;
        }
    }
    return true;
}

// Creates the record file as a new one (716Ch "create if absent" with long
// names, else 5Bh, or on DOS 2 3Ch once the open found no such file).
int create_record_file()
{
    DosRegs r = {kLongOpen, kAccessReadWrite, 0, 0x0010, dos_offset(record_path), 0};
    dos_critical_seen = 0;
    bool ok = dos_call(&r);
    bool unsupported = r.ax == kNotSupported ||
                       (!ok && (r.ax == kInvalidFunction || r.ax == kLongOpen));
    if (!unsupported) {
        if (ok && !dos_critical_seen)
            return static_cast<int>(r.ax);
        dos_note_failure(r.ax);
        return kNoHandle;
    }
    uint16_t call = dos_at_least(3, 0) ? 0x5B00 : 0x3C00;
    r = DosRegs{call, 0, 0, dos_offset(record_path), 0, 0};
    return dos_file_call(&r) ? static_cast<int>(r.ax) : static_cast<int>(kNoHandle);
}

// A refusal of the folder or disk itself: no file can be made there
// (access denied is also DOS's answer for a full root folder).
bool no_place_here()
{
    return dos_reason_code == kAccessDenied || dos_reason_code == kWriteProtected ||
           dos_reason_code == kDosCodeDiskFull || dos_reason_code == kDosCodeReadOnly ||
           dos_reason_code == kDosCodeDirectory;
}

// Lays the record file out at its full size: both slots empty (zeros,
// which no checksum matches, over whatever the disk held) and the header.
bool lay_out(int handle)
{
    for (uint32_t i = 0; i < sizeof slot_buffer; ++i)
        slot_buffer[i] = 0;
    return write_fully(handle, slot_at(1), slot_buffer, kSlotRoom) &&
           write_fully(handle, slot_at(0), slot_buffer, kSlotRoom) &&
           write_fully(handle, 0, record_header, sizeof record_header);
}

// Removes the record file the layer has just made.  Should DOS refuse, it
// stays, holding no record; there is nothing else to do.
void remove_spare()
{
    DosRegs r = {0x4100, 0, 0, dos_offset(record_path), 0, 0};
    if (!dos_call(&r))
        return;
}

// Makes the record file new and lays it out; one that cannot be laid out
// is removed again.
int make_record_file(int* handle)
{
    *handle = create_record_file();
    if (*handle != kNoHandle && !lay_out(*handle)) {
        uint16_t why = dos_reason_code;
        dos_close_spare(*handle);
        remove_spare();
        dos_reason_code = why;
        *handle = kNoHandle;
    }
    if (*handle != kNoHandle)
        return kRecordKept;
    return no_place_here() ? kRecordNowhere : kRecordFailed;
}

// Opens (or makes) the record file of the input `input` for writing, unless
// it is open already, and finds its newest whole record.
int open_record_file(int input)
{
    if (record_file.handle != kNoHandle && record_file.input == input)
        return kRecordKept;
    dos_close_record_file();
    int handle = dos_open(record_path, kAccessReadWrite);
    if (handle == kNoHandle) {
        if (dos_reason_code != kFileNotFound) {
            dos_explain_access_denied(record_path);
            return no_place_here() ? kRecordNowhere : kRecordFailed;
        }
        int made = make_record_file(&handle);
        if (made == kRecordKept)
            record_file = RecordFile{handle, input, kNoSlot, 0};
        return made;
    }
    int state = header_state(handle);
    int newest = kNoSlot;
    uint32_t sequence = 0;
    // A record cut while it was made is laid out again over what is there.
    bool ready = state == kRecordMade ? lay_out(handle)
                                      : state == kRecordOurs &&
                                            newest_slot(handle, &newest, &sequence);
    if (!ready) {
        uint16_t why = dos_reason_code;
        dos_close_spare(handle);
        dos_reason_code = why;
        return state == kRecordOthers ? kRecordNowhere : kRecordFailed;
    }
    record_file = RecordFile{handle, input, newest, sequence};
    return kRecordKept;
}

}  // namespace

void dos_close_record_file()
{
    if (record_file.handle != kNoHandle)
        dos_close_spare(record_file.handle);
    record_file = kNoRecordFile;
}

void dos_close_record_of(int input)
{
    if (input == record_file.input)
        dos_close_record_file();
}

int32_t plat_record_read(int handle, const char* path, void* buffer, uint32_t capacity)
{
    (void)handle;
    // A name that gives no record's name cannot have one.
    if (!name_record(path))
        return 0;
    int file = dos_open(record_path, kAccessRead);
    if (file == kNoHandle) {
        dos_explain_access_denied(record_path);
        return dos_reason_code == kFileNotFound || dos_reason_code == kDosCodeDirectory ? 0 : -1;
    }
    int state = header_state(file);
    int newest = kNoSlot;
    uint32_t sequence = 0;
    int32_t length = 0;
    if (state == kRecordUnread || (state == kRecordOurs && !newest_slot(file, &newest, &sequence))) {
        length = -1;
    } else if (newest != kNoSlot) {
        uint32_t size = 0;
        length = read_slot(file, newest, &size, &sequence) > 0 ? static_cast<int32_t>(size) : -1;
        if (length >= 0 && size > capacity) {
            dos_reason_code = kInvalidData;
            length = -1;
        }
        uint8_t* out = static_cast<uint8_t*>(buffer);
        for (int32_t i = 0; i < length; ++i)
            out[i] = slot_buffer[kSlotHead + i];
    }
    uint16_t why = dos_reason_code;
    dos_close_spare(file);
    dos_reason_code = why;
    return length;
}

int plat_record_write(int handle, const char* path, const void* bytes, uint32_t count)
{
    if (count > kRecordMost || !name_record(path))
        return kRecordNowhere;
    int ready = open_record_file(handle);
    if (ready != kRecordKept)
        return ready;
    // The data written so far reaches the disk before the record that
    // speaks of it.
    if (!plat_sync(handle))
        return kRecordFailed;
    int slot = record_file.newest == 0 ? 1 : 0;
    uint32_t sequence = record_file.sequence + 1;
    put32(slot_buffer, count);
    put32(slot_buffer + 4, sequence);
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i)
        slot_buffer[kSlotHead + i] = from[i];
    uint32_t end = kSlotHead + count;
    put32(slot_buffer + end, checksum(slot_buffer, end));
    if (!write_fully(record_file.handle, slot_at(slot), slot_buffer, end + 4) ||
        !dos_commit(record_file.handle))
        return kRecordFailed;
    record_file.newest = slot;
    record_file.sequence = sequence;
    return kRecordKept;
}

// Files here are on disks.
bool plat_in_memory(int)
{
    return false;
}

bool plat_record_remove(int handle, const char* path)
{
    (void)handle;
    dos_close_record_file();
    if (!name_record(path))
        return true;
    int file = dos_open(record_path, kAccessRead);
    if (file == kNoHandle) {
        dos_explain_access_denied(record_path);
        return dos_reason_code == kFileNotFound || dos_reason_code == kDosCodeDirectory;
    }
    int state = header_state(file);
    uint16_t why = dos_reason_code;
    dos_close_spare(file);
    dos_reason_code = why;
    if (state == kRecordOthers)
        return true;
    if (state == kRecordUnread)
        return false;
    DosRegs r = {0x4100, 0, 0, dos_offset(record_path), 0, 0};
    return dos_file_call(&r);
}

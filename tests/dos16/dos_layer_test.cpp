// SPDX-License-Identifier: MIT
// The DOS layer on the host, against a stand-in INT 21h gate.
//
// src/platform/dos is compiled for the host with the real core, and the
// gate (dos_call() and the rest of dos_gate.h) is replaced by a small DOS
// of files in memory that records every call's registers.  What no DOS at
// hand can show is pinned here: every open asks to open an existing file
// only (716Ch with the action "open if it exists", 3Dh), for the long-name
// call and the old one alike, and the fall-back from one to the other; the
// two-handle pass, run by the real core through dos_start(), rewrites the
// file right when the second open is refused, when writes come back short,
// when handle 1 is closed at start, when chunks are left unwritten, and
// stops without growing the file when it shrinks; Ctrl-C (INT 23h noticed
// through 0Bh, or found behind another key in the BIOS keyboard buffer)
// ends it after the chunk in hand, or before the first one, writing
// nothing; a table that is a device, and one typed at CON up to Ctrl-Z;
// a close that met a critical error DOS reported as done; the table given
// as the input by another spelling (TRUENAME, or on DOS 2 the names
// upper-cased);
// the new time (5701h) and archive attribute of a file nothing changed,
// given to the file opened whatever the caller's path buffer holds by
// then; reads and write-backs in any order, at any places, also where each
// handle keeps bytes of its own (DOSBox), and a file holding more than its
// size refusing every write-back; and the reason line, taken from 59h at
// once (or the call's own code on DOS 2, or the critical error met).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "dos_gate.h"
#include "dos_startup.h"
#include "platform/platform.h"

namespace {

// --- the stand-in DOS -----------------------------------------------------

enum LongNames { kHasLongNames, kAnswers7100, kInvalidFunction, kIgnoresCall };

// What a seek to a place before the start of the file does.
enum BelowStart { kWraps, kRefused, kAtStart };

struct File {
    std::string bytes;
    uint16_t attributes = 0x20;
    uint16_t date = 0;  // set by 5701h
    uint16_t time = 0;
};

struct Open {
    std::string name;  // "" for NUL
    uint32_t position;
    // With handle_buffers: bytes read ahead at ahead_at, and bytes written
    // at behind_at that the file does not hold yet.
    std::string ahead = "";
    uint32_t ahead_at = 0;
    std::string behind = "";
    uint32_t behind_at = 0;
};

struct Dos {
    LongNames long_names = kHasLongNames;
    bool refuse_second_open = false;
    bool second_open_elsewhere = false;  // the name reaches OTHER.DAT the second time
    uint32_t max_write = 0xFFFF;
    int shrink_after_reads = -1;  // IN.DAT is cut to shrink_to after this many reads of it
    uint32_t shrink_to = 0;
    BelowStart below_start = kWraps;
    int break_at_status_check = -1;  // Ctrl-C reaches INT 23h at this 0Bh call
    int status_checks = 0;
    int typed_behind_at = -1;  // from this look on, a Ctrl-C waits behind another key
    int buffer_looks = 0;
    bool close_critical = false;  // a close of IN.DAT meets a critical error, reported as done
    int critical_read = -1;   // this read of IN.DAT meets a critical error (short, no carry)
    int critical_write = -1;  // this write of IN.DAT meets one (Fail: carry, 53h)
    uint8_t critical_code = 0;
    uint16_t refuse_open = 0;  // an error code for every open of IN.DAT
    bool full = false;         // writes store nothing
    bool write_protected = false;  // creates, writes and removes meet a critical error
    bool folder_full = false;      // creates are refused with "access denied"
    uint16_t rename_error = 0;     // 56h fails with this code
    int commits = 0;               // 68h calls
    bool truename_fails = false;  // 60h refuses every path
    // Each handle keeps bytes of its own, as DOSBox's host files (a stdio
    // stream per handle) do: a write waits in the handle until its next
    // call on the file; a read lying wholly in what the handle read before
    // is served from there, after a seek too; any other reads the file and
    // 4 KiB beyond.
    bool handle_buffers = false;
    bool holds_more = false;  // a read at IN.DAT's end gives a byte (4 GiB and more)
    std::string typed;         // what CON delivers when read
    uint16_t extended = 0;     // what 59h reports: the latest call's error
    int date_calls = 0;        // Get Date answers the next day from the second call on
    int in_reads = 0;
    int writes = 0;
    std::map<std::string, File> files;
    std::vector<int> jft;  // handle -> index in opens, -1 closed
    std::vector<Open> opens;
    std::vector<DosRegs> calls;
    std::vector<DosRegs> results;  // each call's registers after it
    std::vector<bool> succeeded;  // per call: DOS left the carry clear
    std::string printed;  // what reached the console through handle 1
    std::string errors;   // through handle 2
    int reads = 0;
};

Dos dos;
const void* pointers[4096];
uint16_t next_pointer;

std::string text_at(uint16_t offset)
{
    return static_cast<const char*>(pointers[offset % 4096]);
}

void reset(LongNames long_names)
{
    dos = Dos();
    dos.long_names = long_names;
    dos.jft.assign(20, -1);
    dos.opens.push_back(Open{"CON", 0});
    dos.jft[0] = dos.jft[1] = dos.jft[2] = 0;
    dos_version = 7 | 10 << 8;
    dos_break_seen = 0;
    dos_break_deferred = 0;
    dos_critical_seen = 0;
    dos_critical_code = 0;
}

bool fail(DosRegs* r, uint16_t error)
{
    r->ax = error;
    dos.extended = error;
    return false;
}

// Device information words (4400h) of the devices this DOS knows.
const std::map<std::string, uint16_t> kDevices = {
    {"CON", 0x80 | 0x03}, {"NUL", 0x80 | 0x04}, {"AUX", 0x80}, {"PRN", 0x80 | 0x40},
    {"CLOCK$", 0x80 | 0x08},
};

bool is_device(const std::string& name)
{
    return kDevices.count(name) != 0;
}

std::string upper(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return name;
}

// The name of a file in this DOS: upper-cased, a leading ".\\" dropped.
std::string dos_name(const std::string& path)
{
    std::string name = path.compare(0, 2, ".\\") == 0 ? path.substr(2) : path;
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return name;
}

bool open_file(DosRegs* r, const std::string& path, uint8_t access)
{
    std::string name = dos_name(path);
    if (name == "SUB")
        return fail(r, 5);  // a directory
    if (name == "NODIR\\IN.DAT")
        return fail(r, 3);
    if (!is_device(name) && dos.files.count(name) == 0)
        return fail(r, 2);
    if (name == "IN.DAT" && dos.refuse_open)
        return fail(r, dos.refuse_open);
    if (access == 2 && !is_device(name) && (dos.files[name].attributes & 0x01))
        return fail(r, 5);
    if (access > 2)
        return fail(r, 12);
    bool again = false;
    for (int h : dos.jft)
        again |= h >= 0 && !is_device(name) && dos.opens[h].name == name;
    if (again && dos.refuse_second_open)
        return fail(r, 0x20);  // sharing violation
    if (again && dos.second_open_elsewhere)
        name = "OTHER.DAT";
    for (size_t handle = 0; handle < dos.jft.size(); ++handle) {
        if (dos.jft[handle] < 0) {
            dos.opens.push_back(Open{name, 0});
            dos.jft[handle] = static_cast<int>(dos.opens.size() - 1);
            r->ax = static_cast<uint16_t>(handle);
            return true;
        }
    }
    return fail(r, 4);
}

Open* opened(uint16_t handle)
{
    return handle < dos.jft.size() && dos.jft[handle] >= 0 ? &dos.opens[dos.jft[handle]] : nullptr;
}

int failures;

void check(bool ok, const std::string& what);

// A serial line, a printer or the clock would wait for ever or make bytes
// up: the layer must never read them.
void check_device_read(const std::string& name)
{
    check(name != "AUX" && name != "PRN" && name != "CLOCK$" && name != "NUL",
          "no read from the device " + name);
}

// The INT 24h handler as DOS would call it during a call.
void critical_error(uint8_t code)
{
    dos_critical_seen = 1;
    dos_critical_code = code;
}

// Create New File (5Bh, and 716Ch "create if absent"), Create (3Ch), which
// cuts a file that is there, opened read-write.
bool create_file(DosRegs* r, const std::string& path, bool only_new)
{
    std::string name = upper(path);
    if (dos.write_protected) {
        critical_error(0x00);
        return fail(r, 0x53);
    }
    if (dos.folder_full || name == "SUB")
        return fail(r, 5);  // no room in the folder, or a directory of that name
    if (only_new && dos.files.count(name) != 0)
        return fail(r, 0x50);
    dos.files[name].bytes.clear();
    for (size_t handle = 0; handle < dos.jft.size(); ++handle) {
        if (dos.jft[handle] < 0) {
            dos.opens.push_back(Open{name, 0});
            dos.jft[handle] = static_cast<int>(dos.opens.size() - 1);
            r->ax = static_cast<uint16_t>(handle);
            return true;
        }
    }
    return fail(r, 4);
}

// What a handle's writes left in it reaches the file.
void flush_behind(Open* o)
{
    if (o->behind.empty())
        return;
    std::string& bytes = dos.files[o->name].bytes;
    if (bytes.size() < o->behind_at + o->behind.size())
        bytes.resize(o->behind_at + o->behind.size());
    bytes.replace(o->behind_at, o->behind.size(), o->behind);
    o->behind.clear();
}

bool file_call(DosRegs* r)
{
    uint8_t ah = static_cast<uint8_t>(r->ax >> 8);
    switch (ah) {
    case 0x3C:
    case 0x5B:
        return create_file(r, text_at(r->dx), ah == 0x5B);
    case 0x41: {
        std::string name = upper(text_at(r->dx));
        if (dos.write_protected) {
            critical_error(0x00);
            return fail(r, 0x53);
        }
        if (name == "SUB")
            return fail(r, 5);  // a directory
        if (dos.files.count(name) == 0)
            return fail(r, 2);
        if (dos.files[name].attributes & 0x01)
            return fail(r, 5);
        dos.files.erase(name);
        return true;
    }
    case 0x56: {
        std::string from = upper(text_at(r->dx));
        std::string to = upper(text_at(r->di));
        if (dos.rename_error)
            return fail(r, dos.rename_error);
        if (dos.files.count(from) == 0)
            return fail(r, 2);
        if (dos.files.count(to) != 0)
            return fail(r, 5);
        dos.files[to] = dos.files[from];
        dos.files.erase(from);
        return true;
    }
    case 0x0B:
        // Ctrl-C waiting: DOS calls INT 23h, whose handler sets the flag.
        if (dos.status_checks++ == dos.break_at_status_check)
            dos_break_seen = 1;
        r->ax = 0x0B00;
        return true;
    case 0x2A:
        r->cx = 2026;
        r->dx = dos.date_calls++ == 0 ? (12 << 8 | 24) : (12 << 8 | 25);
        return true;
    case 0x2C:
        r->cx = 0 << 8 | 0;  // 00:00:03.50, just after midnight
        r->dx = 3 << 8 | 50;
        return true;
    case 0x43: {
        std::string name = text_at(r->dx);
        for (char& c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (name == "SUB") {
            r->cx = 0x10;
            return true;
        }
        if (dos.files.count(name) == 0)
            return fail(r, 2);
        if ((r->ax & 0xFF) == 1)
            dos.files[name].attributes = r->cx;
        r->cx = dos.files[name].attributes;
        return true;
    }
    }
    if (r->ax == 0x716C) {
        switch (dos.long_names) {
        case kHasLongNames:
            if (r->dx == 0x0010 && r->cx == 0)
                return create_file(r, text_at(r->si), true);
            if (r->dx != 0x0001 || r->cx != 0)
                return fail(r, 1);  // anything else would create or truncate
            return open_file(r, text_at(r->si), static_cast<uint8_t>(r->bx & 0xFF));
        case kAnswers7100: r->ax = 0x7100; return false;
        case kInvalidFunction: return fail(r, 1);
        case kIgnoresCall: return false;
        }
    }
    if (ah == 0x3D)
        return open_file(r, text_at(r->dx), static_cast<uint8_t>(r->ax & 0xFF));
    if (ah == 0x30) {
        r->ax = dos_version;
        return true;
    }
    if (ah == 0x60) {
        // TRUENAME: every file lies in C:\\, the current folder.
        if (dos.truename_fails)
            return fail(r, 3);
        std::string whole = "C:\\" + dos_name(text_at(r->si));
        memcpy(const_cast<void*>(pointers[r->di % 4096]), whole.c_str(), whole.size() + 1);
        return true;
    }
    Open* o = opened(r->bx);
    if (o == nullptr)
        return fail(r, 6);
    bool device = is_device(o->name);
    std::string* bytes = device ? nullptr : &dos.files[o->name].bytes;
    switch (ah) {
    case 0x3E:
        flush_behind(o);
        dos.jft[r->bx] = -1;
        if (o->name == "IN.DAT" && dos.close_critical) {
            // A buffer of the file could not be written, answered Fail;
            // the close itself comes back as done.
            dos.close_critical = false;
            critical_error(0x0A);
        }
        return true;
    case 0x3F: {
        if (o->name == "CON") {
            uint32_t n = std::min<uint32_t>(r->cx, static_cast<uint32_t>(dos.typed.size()));
            memcpy(const_cast<void*>(pointers[r->dx % 4096]), dos.typed.data(), n);
            dos.typed.erase(0, n);
            r->ax = static_cast<uint16_t>(n);
            return true;
        }
        check_device_read(o->name);
        flush_behind(o);
        if (o->name == "IN.DAT" && dos.holds_more && o->position == bytes->size()) {
            memset(const_cast<void*>(pointers[r->dx % 4096]), 'x', 1);
            o->position += 1;
            r->ax = 1;
            return true;
        }
        if (dos.handle_buffers && bytes != nullptr && r->cx > 0 && o->position >= o->ahead_at &&
            o->position + r->cx <= o->ahead_at + o->ahead.size()) {
            memcpy(const_cast<void*>(pointers[r->dx % 4096]),
                   o->ahead.data() + (o->position - o->ahead_at), r->cx);
            o->position += r->cx;
            r->ax = r->cx;
            return true;
        }
        if (dos.handle_buffers && bytes != nullptr && o->position < bytes->size()) {
            o->ahead = bytes->substr(o->position, r->cx + 4096u);
            o->ahead_at = o->position;
        }
        // Reads at the end (the open's look past the size) deliver nothing
        // and count for none of the faults below, which count chunks.
        bool at_end = bytes != nullptr && o->position >= bytes->size();
        if (o->name == "IN.DAT" && !at_end && dos.in_reads++ == dos.critical_read) {
            // FreeDOS: the sector could not be read, the count comes back
            // short, the carry clear.
            critical_error(dos.critical_code);
            r->ax = 0;
            return true;
        }
        uint32_t n = 0;
        if (bytes && o->position < bytes->size())
            n = static_cast<uint32_t>(std::min<size_t>(r->cx, bytes->size() - o->position));
        if (n)
            memcpy(const_cast<void*>(pointers[r->dx % 4096]), bytes->data() + o->position, n);
        o->position += n;
        if (o->name == "IN.DAT" && !at_end && dos.shrink_after_reads >= 0 &&
            dos.reads++ == dos.shrink_after_reads)
            bytes->resize(dos.shrink_to);
        r->ax = static_cast<uint16_t>(n);
        return true;
    }
    case 0x40: {
        const char* from = static_cast<const char*>(pointers[r->dx % 4096]);
        if (o->name == "CON") {
            (r->bx == 2 ? dos.errors : dos.printed).append(from, r->cx);
            r->ax = r->cx;
            return true;
        }
        if (dos.write_protected) {
            critical_error(0x00);
            return fail(r, 0x53);
        }
        if (o->name == "IN.DAT" && dos.writes++ == dos.critical_write) {
            critical_error(dos.critical_code);
            return fail(r, 0x53);
        }
        if (dos.full && bytes != nullptr) {
            r->ax = 0;
            return true;
        }
        if (bytes == nullptr) {
            r->ax = r->cx;
            return true;
        }
        flush_behind(o);
        if (r->cx == 0) {  // DOS cuts the file here
            bytes->resize(o->position);
            r->ax = 0;
            return true;
        }
        uint32_t n = std::min<uint32_t>(r->cx, dos.max_write);
        if (dos.handle_buffers) {
            o->ahead.clear();
            o->behind.assign(from, n);
            o->behind_at = o->position;
            o->position += n;
            r->ax = static_cast<uint16_t>(n);
            return true;
        }
        if (bytes->size() < o->position + n)
            bytes->resize(o->position + n);
        memcpy(&(*bytes)[o->position], from, n);
        o->position += n;
        r->ax = static_cast<uint16_t>(n);
        return true;
    }
    case 0x42: {
        flush_behind(o);
        uint32_t distance = static_cast<uint32_t>(r->cx) << 16 | r->dx;
        uint32_t base = (r->ax & 0xFF) == 0 ? 0 : (r->ax & 0xFF) == 1 ? o->position
                                                 : static_cast<uint32_t>(bytes ? bytes->size() : 0);
        bool below = (r->ax & 0xFF) != 0 &&
                     static_cast<int64_t>(base) + static_cast<int32_t>(distance) < 0;
        if (below && dos.below_start == kRefused)
            return fail(r, 0x19);
        o->position = below && dos.below_start == kAtStart ? 0 : base + distance;
        r->ax = static_cast<uint16_t>(o->position);
        r->dx = static_cast<uint16_t>(o->position >> 16);
        return true;
    }
    case 0x44:
        r->dx = device ? kDevices.at(o->name) : 0x0002;
        return true;
    case 0x45:
        for (size_t handle = 0; handle < dos.jft.size(); ++handle) {
            if (dos.jft[handle] < 0) {
                dos.jft[handle] = dos.jft[r->bx];
                r->ax = static_cast<uint16_t>(handle);
                return true;
            }
        }
        return fail(r, 4);
    case 0x46:
        if (r->cx >= dos.jft.size())
            return fail(r, 6);
        dos.jft[r->cx] = dos.jft[r->bx];
        return true;
    case 0x57:
        if ((r->ax & 0xFF) != 1 || bytes == nullptr)
            return fail(r, 1);
        dos.files[o->name].time = r->cx;
        dos.files[o->name].date = r->dx;
        return true;
    case 0x68:
        flush_behind(o);
        ++dos.commits;
        return true;
    }
    return fail(r, 1);
}

void check(bool ok, const std::string& what)
{
    if (!ok) {
        printf("FAILED %s\n", what.c_str());
        ++failures;
    }
}

bool is_open_call(const DosRegs& r)
{
    uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
    return r.ax == 0x716C || ah == 0x3D || ah == 0x3C || ah == 0x5A || ah == 0x5B || ah == 0x6C;
}

// Every open in the record asks for an existing file only, and each
// long-name open the system turned down is followed by the old call on the
// same path.  The record of the run, a file beside the input (IN.DA~), is
// the one file a run makes.
void check_opens(const std::string& label)
{
    for (size_t i = 0; i < dos.calls.size(); ++i) {
        const DosRegs& r = dos.calls[i];
        if (!is_open_call(r))
            continue;
        std::string name = text_at(r.ax == 0x716C ? r.si : r.dx);
        if (!name.empty() && name.back() == '~')
            continue;
        uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
        if (r.ax == 0x716C) {
            check(r.dx == 0x0001, label + ": 716Ch action is open-existing only");
            check(r.cx == 0 && (r.bx & 0xFF) <= 2 && (r.bx & 0x0070) == 0,
                  label + ": 716Ch mode is plain read or read-write, compatibility sharing");
            bool turned_down = dos.long_names != kHasLongNames;
            bool next_is_old = i + 1 < dos.calls.size() && (dos.calls[i + 1].ax >> 8) == 0x3D &&
                               text_at(dos.calls[i + 1].dx) == text_at(r.si);
            check(turned_down == next_is_old,
                  label + (turned_down ? ": falls back to 3Dh on the same path"
                                       : ": no 3Dh after a long-name open DOS carried out"));
        } else {
            check(ah == 0x3D && (r.ax & 0xFF) <= 2, label + ": only 3Dh, reading or read-write");
        }
    }
}

// --- runs of the whole tool through dos_start() ---------------------------

int run_tool(const char* tail)
{
    dos.calls.clear();
    dos.results.clear();
    dos.succeeded.clear();
    dos.printed.clear();
    dos.errors.clear();
    dos_tail_length = static_cast<uint16_t>(strlen(tail));
    memcpy(dos_tail, tail, dos_tail_length + 1);
    strcpy(dos_path, "C:\\QUORVEX.EXE");
    return dos_start();
}

std::string swapped_ab(std::string s)
{
    for (char& c : s)
        c = c == 'a' ? 'b' : c == 'b' ? 'a' : c;
    return s;
}

std::string pattern(size_t size)
{
    std::string s;
    while (s.size() < size)
        s += "abcdefg\xff";
    s.resize(size);
    return s;
}

}  // namespace

// The gate and offsets the layer calls instead of INT 21h.
bool dos_call(DosRegs* r)
{
    dos.calls.push_back(*r);
    bool ok = file_call(r);
    dos.succeeded.push_back(ok);
    dos.results.push_back(*r);
    // Stricter than DOS, which keeps the extended error of the last failed
    // call: any later call makes it useless, so a late 59h shows.
    if (ok)
        dos.extended = 0x0D;
    return ok;
}

uint16_t dos_extended_error()
{
    dos.calls.push_back(DosRegs{0x5900, 0, 0, 0, 0, 0});
    dos.succeeded.push_back(true);
    dos.results.push_back(DosRegs{0x5900, 0, 0, 0, 0, 0});
    return dos.extended;
}

uint32_t dos_ticks()
{
    return 0;
}

extern "C" {
volatile uint8_t dos_break_seen;
volatile uint8_t dos_critical_seen;
volatile uint8_t dos_critical_code;
volatile uint8_t dos_break_deferred;
}

bool dos_ctrl_c_typed()
{
    return dos.typed_behind_at >= 0 && dos.buffer_looks++ >= dos.typed_behind_at;
}

uint16_t dos_offset(const void* p)
{
    next_pointer = static_cast<uint16_t>((next_pointer + 1) % 4096);
    pointers[next_pointer] = p;
    return next_pointer;
}

// --- the record of a cut run ----------------------------------------------

// The record file's layout, as the layer documents it: the header, then
// two slots of 3084 bytes (length, sequence, up to 3072 bytes, checksum).
const size_t kSlotZero = 320;
const size_t kSlotRoom = 8 + 3072 + 4;

std::string slot_bytes(const std::string& file, int slot)
{
    size_t at = kSlotZero + slot * kSlotRoom;
    uint32_t length = 0;
    memcpy(&length, file.data() + at, 4);
    return length <= 3072 ? file.substr(at + 8, length) : "";
}

std::string read_record(int handle, const char* path, int32_t* got)
{
    static char buffer[4096];
    *got = plat_record_read(handle, path, buffer, sizeof buffer);
    return *got > 0 ? std::string(buffer, static_cast<size_t>(*got)) : "";
}

int write_record(int handle, const char* path, const std::string& bytes)
{
    return plat_record_write(handle, path, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void check_records()
{
    static char in[] = "IN.DAT";
    const char* record = "IN.DA~";
    int32_t got = 0;

    // None there: read 0, remove true, nothing made.
    reset(kHasLongNames);
    dos.files["IN.DAT"].bytes = "abc";
    int h = plat_open_rewrite(in);
    check(read_record(h, in, &got).empty() && got == 0, "record: none there, read gives 0");
    check(plat_record_remove(h, in) && dos.files.size() == 1, "record: none there, removed, none made");

    // Two writes fill both slots; each read gives the newest; each write
    // after the first costs a commit of the input (what was written to it
    // reaches the disk before the record), a seek, a write and a commit.
    check(write_record(h, in, "first") == kRecordKept, "record: first write kept");
    const std::string& file = dos.files[record].bytes;
    check(file.size() == kSlotZero + 2 * kSlotRoom, "record: made at its full size");
    const std::string header = "Quorvex: the record of a cut run of IN.DAT\r\n\x1a";
    check(file.compare(0, header.size(), header) == 0 && file[header.size()] == 0,
          "record: the header names the input");
    size_t before = dos.calls.size();
    int commits = dos.commits;
    check(write_record(h, in, "second!") == kRecordKept, "record: second write kept");
    check(dos.calls.size() - before == 4 && dos.commits == commits + 2,
          "record: a later write is the input's commit, a seek, a write and a commit (68h)");
    check(slot_bytes(file, 0) == "first" && slot_bytes(file, 1) == "second!",
          "record: the second write goes to the other slot");
    check(read_record(h, in, &got) == "second!" && got == 7, "record: read gives the newest");
    check(write_record(h, in, "third") == kRecordKept && slot_bytes(file, 0) == "third" &&
              slot_bytes(file, 1) == "second!",
          "record: the third write goes over the older slot");

    // A torn slot (its checksum fails) gives way to the other; the next
    // write, by another open, goes into the torn one, not over the whole one.
    dos.files[record].bytes[kSlotZero + 8] ^= 0x40;
    check(read_record(h, in, &got) == "second!", "record: a torn newest slot falls back to the other");
    check(plat_close(h), "record: the input closed");
    bool others_closed = true;
    for (size_t handle = 3; handle < dos.jft.size(); ++handle)
        others_closed &= dos.jft[handle] < 0;
    check(others_closed, "record: closing the input closes the record file");
    h = plat_open_rewrite(in);
    check(write_record(h, in, "fourth") == kRecordKept && slot_bytes(dos.files[record].bytes, 1) ==
                                                               "second!",
          "record: a write after a torn slot leaves the whole one");
    check(read_record(h, in, &got) == "fourth", "record: and is read back");
    dos.files[record].bytes[kSlotZero + 8] ^= 0x40;
    dos.files[record].bytes[kSlotZero + kSlotRoom + 8] ^= 0x40;
    check(read_record(h, in, &got).empty() && got == 0, "record: both slots torn, none");

    // Removed: the file is gone and its handle closed.
    check(plat_record_remove(h, in) && dos.files.count(record) == 0, "record: removed");
    int open_handles = 0;
    for (size_t handle = 3; handle < dos.jft.size(); ++handle)
        open_handles += dos.jft[handle] >= 0;
    check(open_handles == 2, "record: only the input's two handles stay open");
    check(plat_close(h), "record: the input closed after the removal");

    // The record's name beside each input.
    struct Name {
        const char* input;
        const char* record;
    };
    const Name names[] = {
        {"NOTES.TXT", "NOTES.TX~"}, {"NOTES", "NOTES.~~~"},   {"MAIN.C", "MAIN.C~"},
        {"NOTES.TX~", "NOTES.TX-"}, {"A.B\\NOTES", "A.B\\NOTES.~~~"},
        {"notes.text", "NOTES.TE~"},
    };
    for (const Name& name : names) {
        reset(kHasLongNames);
        static char path[64];
        strcpy(path, name.input);
        dos.files[upper(name.input)].bytes = "abc";
        h = plat_open_rewrite(path);
        check(write_record(h, path, "r") == kRecordKept && dos.files.count(name.record) == 1,
              std::string("record: the record of ") + name.input + " is " + name.record);
        check(plat_record_remove(h, path) && dos.files.size() == 1,
              std::string("record: removed beside ") + name.input);
        plat_close(h);
    }

    // No place for a record: nothing written, nothing made, and a file of
    // that name that is not this input's record is never changed.
    struct Nowhere {
        const char* name;
        void (*setup)();
        bool removed;  // what plat_record_remove then says: none of this input's is left
    };
    const Nowhere nowheres[] = {
        {"a write-protected disk", [] { dos.write_protected = true; }, true},
        {"a full folder", [] { dos.folder_full = true; }, true},
        {"a read-only record file",
         [] {
             dos.files["IN.DA~"].bytes = "Quorvex: the record of a cut run of IN.DAT\r\n\x1a";
             dos.files["IN.DA~"].attributes = 0x21;
         },
         false},
        {"another file of that name", [] { dos.files["IN.DA~"].bytes = "a letter"; }, true},
        {"another input's record",
         [] { dos.files["IN.DA~"].bytes = "Quorvex: the record of a cut run of IN.DAX\r\n\x1a"; },
         true},
    };
    for (const Nowhere& nowhere : nowheres) {
        std::string label = std::string("record: ") + nowhere.name;
        for (LongNames kind : {kHasLongNames, kAnswers7100}) {
            reset(kind);
            dos.files["IN.DAT"].bytes = "abc";
            h = plat_open_rewrite(in);
            nowhere.setup();
            std::map<std::string, File> files = dos.files;
            check(write_record(h, in, "record") == kRecordNowhere, label + ": nowhere");
            bool same = files.size() == dos.files.size();
            for (const auto& f : files)
                same &= dos.files.count(f.first) && dos.files[f.first].bytes == f.second.bytes;
            check(same, label + ": no file made or changed");
            dos.write_protected = false;
            if (dos.files.count(record) != 0) {
                check(read_record(h, in, &got).empty() && got == 0, label + ": read gives none");
                check(plat_record_remove(h, in) == nowhere.removed && dos.files.count(record) == 1,
                      label + ": remove leaves the file");
            }
            plat_close(h);
        }
    }

    // Too long a record has no place either.
    reset(kHasLongNames);
    dos.files["IN.DAT"].bytes = "abc";
    h = plat_open_rewrite(in);
    check(write_record(h, in, std::string(3073, 'x')) == kRecordNowhere && dos.files.size() == 1,
          "record: more than 3072 bytes, nowhere");
    check(write_record(h, in, std::string(3072, 'x')) == kRecordKept &&
              read_record(h, in, &got) == std::string(3072, 'x'),
          "record: 3072 bytes kept and read");
    plat_close(h);

    // A record cut while it was made (empty, or part of its header) is
    // laid out again; a write that fails leaves the whole slot.
    for (const char* cut : {"", "Quorvex: the rec"}) {
        reset(kHasLongNames);
        dos.files["IN.DAT"].bytes = "abc";
        dos.files[record].bytes = cut;
        h = plat_open_rewrite(in);
        check(read_record(h, in, &got).empty() && got == 0, "record: cut while made, none read");
        check(write_record(h, in, "new") == kRecordKept && read_record(h, in, &got) == "new",
              "record: cut while made, written anew");
        dos.write_protected = true;
        check(write_record(h, in, "lost") == kRecordFailed, "record: a failed write reports it");
        dos.write_protected = false;
        check(read_record(h, in, &got) == "new", "record: the failed write left the whole slot");
        plat_close(h);
    }

    // Before DOS 3.3, no 68h: the close of a duplicate (45h) commits.
    reset(kHasLongNames);
    dos_version = 3;
    dos.files["IN.DAT"].bytes = "abc";
    h = plat_open_rewrite(in);
    check(write_record(h, in, "dos 3.0") == kRecordKept && dos.commits == 0,
          "record: DOS 3.0, no 68h");
    bool duplicated = false;
    for (size_t i = 0; i + 1 < dos.calls.size(); ++i)
        duplicated |= dos.calls[i].ax == 0x4500 && (dos.calls[i + 1].ax >> 8) == 0x3E;
    check(duplicated, "record: DOS 3.0, a duplicate closed");
    check(read_record(h, in, &got) == "dos 3.0", "record: DOS 3.0, read back");
    plat_close(h);
}

// --- the calls in any order ----------------------------------------------

// Reads and write-backs in any order, at any places, with no plat_size
// first: every read gives what the file holds then, and the file ends as
// the writes left it.  With two handles and with one, on a DOS whose
// handles share their buffers and on one whose handles keep bytes of their
// own (DOSBox).
void check_any_order()
{
    struct Step {
        bool write;
        uint32_t position;
        uint32_t count;
    };
    const Step steps[] = {
        {true, 65536, 32768},   // a write-back at a place never read
        {false, 65436, 400},    // a read across its start
        {false, 0, 1000},
        {true, 2000, 100},      // behind the reader, in what it read ahead
        {false, 1000, 3000},
        {false, 0, 32768},
        {true, 0, 32768},       // written after it was read
        {false, 100, 1000},     // and read back
        {true, 40000, 10},      // a place never read, ahead of every read
        {false, 32768, 32768},
        {true, 98304, 100},     // the end
        {false, 98254, 200},    // a read past the end gives the bytes there are
        {true, 70000, 5000},    // over the first write
        {false, 65536, 32768},
        {false, 98304, 100},
    };
    struct Kind {
        const char* name;
        bool refuse_second_open;
        bool handle_buffers;
    };
    const Kind kinds[] = {
        {"any order, two handles", false, false},
        {"any order, one handle", true, false},
        {"any order, two handles that keep bytes of their own", false, true},
        {"any order, one handle that keeps bytes of its own", true, true},
    };
    static char path[] = "IN.DAT";
    static char buffer[32768];
    for (const Kind& kind : kinds) {
        reset(kHasLongNames);
        dos.refuse_second_open = kind.refuse_second_open;
        dos.handle_buffers = kind.handle_buffers;
        std::string model = pattern(3 * 32768 + 100);
        dos.files["IN.DAT"].bytes = model;
        const FilePos size = model.size();
        int h = plat_open_rewrite(path);
        check(h >= 0, std::string(kind.name) + ": opened");
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
            const Step& step = steps[i];
            std::string label = std::string(kind.name) + ", step " + std::to_string(i);
            if (step.write) {
                std::string bytes(step.count, static_cast<char>('A' + i));
                check(plat_write_back(h, step.position, bytes.data(), step.count, size) ==
                          static_cast<int32_t>(step.count),
                      label + ": the write-back stores it all");
                model.replace(step.position, step.count, bytes);
            } else {
                std::string wanted = model.substr(step.position, step.count);
                int32_t got = plat_read_at(h, step.position, buffer, step.count);
                check(got == static_cast<int32_t>(wanted.size()) &&
                          std::string(buffer, wanted.size()) == wanted,
                      label + ": the read gives what the file holds");
            }
        }
        check(plat_close(h), std::string(kind.name) + ": closed");
        check(dos.files["IN.DAT"].bytes == model,
              std::string(kind.name) + ": the file is as the writes left it");
    }

    // A file holding more than DOS says (DOSBox's host file of 4 GiB and
    // more): every write-back is refused, with or without plat_size first.
    for (bool one : {false, true}) {
        std::string label = one ? "holds more, one handle" : "holds more, two handles";
        reset(kHasLongNames);
        dos.refuse_second_open = one;
        dos.holds_more = true;
        dos.files["IN.DAT"].bytes = "abcd";
        int h = plat_open_rewrite(path);
        check(plat_write_back(h, 0, "xy", 2, 4) == -1 &&
                  strcmp(plat_reason(), "file holds more than its size") == 0,
              label + ": a write-back is refused, and says why");
        FilePos ignored = 0;
        check(!plat_size(h, &ignored), label + ": so is the size");
        check(plat_close(h) && dos.files["IN.DAT"].bytes == "abcd", label + ": nothing written");
    }
}

// The path plat_open_rewrite is given may change once it returns: the
// archive attribute of a touched file goes to the file opened, not to the
// one the caller's buffer names by then.  A path longer than any DOS call
// takes is refused before any open.
void check_path_kept()
{
    for (bool one : {false, true}) {
        std::string label = one ? "path kept, one handle" : "path kept, two handles";
        reset(kHasLongNames);
        dos.refuse_second_open = one;
        dos.files["IN.DAT"].bytes = "abc";
        dos.files["IN.DAT"].attributes = 0;
        dos.files["T.CXM"].bytes = "xy";
        dos.files["T.CXM"].attributes = 0;
        static char path[16];
        strcpy(path, "IN.DAT");
        int h = plat_open_rewrite(path);
        strcpy(path, "T.CXM");
        check(plat_touch(h) && plat_close(h), label + ": touched and closed");
        check(dos.files["IN.DAT"].attributes == 0x20, label + ": the file opened gets the archive bit");
        check(dos.files["T.CXM"].attributes == 0, label + ": the file the buffer names now does not");
    }
    reset(kHasLongNames);
    std::string long_path = "C:\\" + std::string(300, 'A');
    dos.calls.clear();
    check(plat_open_rewrite(long_path.c_str()) == kNoHandle &&
              strcmp(plat_reason(), "path not found") == 0 && dos.calls.empty(),
          "a path longer than DOS takes: not found, nothing opened");
}

// --- a command line cut short ---------------------------------------------

void check_line_cut()
{
    // A tail of 126 bytes fills the PSP: nothing opened, the line of status
    // 15 after the banner.  One byte shorter is split and run.
    std::string table = " IN.DAT " + std::string(114, 'T') + ".CXM";
    reset(kHasLongNames);
    dos.files["IN.DAT"].bytes = "abc";
    check(run_tool(table.c_str()) == 15, "line cut: status 15");
    check(dos.printed.size() > 60 &&
              dos.printed.compare(dos.printed.size() - 61, 61,
                                  "The command line may have been cut short; nothing was done.\r\n") == 0,
          "line cut: its line, got \"" + dos.printed + "\"");
    bool opened = false;
    for (const DosRegs& r : dos.calls)
        opened |= is_open_call(r);
    check(!opened && dos.files["IN.DAT"].bytes == "abc", "line cut: no file opened");
    reset(kHasLongNames);
    dos.files["IN.DAT"].bytes = "abc";
    table.erase(table.size() - 5, 1);
    check(run_tool(table.c_str()) == 6, "line cut: a tail of 125 bytes is run");
}

// --- the table tool on DOS (the build with qvtable's entry) ----------------

void check_qvtable()
{
    // A rename that fails after DOS removed the old table: the new table
    // stays under its temporary name, and the message says where.
    reset(kHasLongNames);
    dos.files["T.CXM"].bytes = "xy";
    dos.rename_error = 5;
    check(run_tool(" --force pairs T.CXM a b") == 14, "qvtable: a failed rename, status 14");
    check(dos.errors == "qvtable: T.CXM: access denied; the new table is kept as T.$$$\r\n",
          "qvtable: a failed rename names the new table's place, got \"" + dos.errors + "\"");
    check(dos.files.count("T.CXM") == 0 && dos.files.count("T.$$$") == 1 &&
              dos.files["T.$$$"].bytes == "ab",
          "qvtable: a failed rename keeps the new table");
    // A rename that fails before (the old table cannot be removed): the old
    // table stays and no temporary is left.
    reset(kHasLongNames);
    dos.files["T.CXM"].bytes = "xy";
    dos.files["T.CXM"].attributes = 0x21;
    check(run_tool(" --force pairs T.CXM a b") == 14 && dos.files.size() == 1 &&
              dos.files["T.CXM"].bytes == "xy" &&
              dos.errors == "qvtable: T.CXM: read-only\r\n",
          "qvtable: an old table that cannot be removed stays, got \"" + dos.errors + "\"");

    // A folder under the table's name: refused, with --force too, before
    // any move, and no temporary stays.
    for (const char* tail : {" pairs SUB a b", " --force pairs SUB a b"}) {
        reset(kHasLongNames);
        check(run_tool(tail) == 14 && dos.files.empty() &&
                  dos.errors == "qvtable: SUB: is a folder\r\n",
              std::string("qvtable:") + tail + ": a folder stays, got \"" + dos.errors + "\"");
    }
    // A name past 8.3, which DOS cuts without a word: the table is made
    // under the cut name, and the lines name it.
    reset(kHasLongNames);
    check(run_tool(" pairs LONGNAME12.CXMX a b") == 0 && dos.files.size() == 1 &&
              dos.files.count("LONGNAME.CXM") == 1 &&
              dos.printed == "DOS keeps names to 8.3: LONGNAME12.CXMX is written as LONGNAME.CXM.\r\n"
                             "Wrote 1 pair(s) to LONGNAME.CXM.\r\nRun it:\r\n"
                             "  quorvex FILE LONGNAME.CXM\r\n",
          "qvtable: a cut name is told, got \"" + dos.printed + "\"");

    // A command line that fills the PSP: status 16, nothing made.
    std::string tail = " pairs T.CXM " + std::string(56, 'a') + " " + std::string(56, 'b');
    reset(kHasLongNames);
    check(tail.size() == 126 && run_tool(tail.c_str()) == 16, "qvtable: a line cut short, status 16");
    check(dos.errors == "qvtable: The command line may have been cut short; nothing was done.\r\n",
          "qvtable: a line cut short, its line, got \"" + dos.errors + "\"");
    check(dos.files.empty(), "qvtable: a line cut short writes nothing");
    // Two bytes short of it, the line runs: two sets of 16 bytes apart, each
    // 13 escapes and three letters.
    reset(kHasLongNames);
    std::string one;
    std::string two;
    for (int i = 0; i < 13; ++i) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\x%02x", 0x80 + i);
        one += escape;
        snprintf(escape, sizeof escape, "\\x%02x", 0xA0 + i);
        two += escape;
    }
    tail = " pairs T.CXM " + one + "ABC " + two + "DEF";
    check(tail.size() == 124 && run_tool(tail.c_str()) == 0 &&
              dos.files["T.CXM"].bytes.size() == 32,
          "qvtable: a line of 124 bytes is run");
}

// The tool run whole, and the layer's calls (the build with the tool's entry).
void check_tool()
{
    // Opens, for each way a DOS answers the long-name call.
    const LongNames kinds[] = {kHasLongNames, kAnswers7100, kInvalidFunction, kIgnoresCall};
    const char* names[] = {"long names", "7100h", "invalid function", "call ignored"};
    static char path[] = "IN.DAT";
    static char missing[] = "NONE.DAT";
    for (int k = 0; k < 4; ++k) {
        std::string label = names[k];
        reset(kinds[k]);
        dos.files["IN.DAT"].bytes = "abc";
        int h = plat_open_read(path);
        check(h >= 0, label + ": open for reading");
        check(plat_close(h), label + ": close");
        h = plat_open_rewrite(path);
        check(h >= 0, label + ": open for rewriting");
        check(plat_close(h), label + ": close after rewriting");
        check(plat_open_rewrite(missing) == kNoHandle && plat_open_read(missing) == kNoHandle,
              label + ": a missing file is not opened");
        check(dos.files.size() == 1 && dos.files["IN.DAT"].bytes == "abc",
              label + ": no file made, none changed");
        check_opens(label);
    }

    // The tool run whole: name, long names, second open refused, largest
    // write stored, handle 1 closed at start, file size.
    struct Run {
        const char* name;
        LongNames long_names;
        bool refuse_second_open;
        bool second_open_elsewhere;
        uint32_t max_write;
        bool stdout_closed;
        size_t size;
        bool handle_buffers = false;
    };
    const Run runs[] = {
        {"two handles, several chunks", kHasLongNames, false, false, 0xFFFF, false, 3 * 32768 + 1000},
        {"second open refused: one handle", kAnswers7100, true, false, 0xFFFF, false, 2 * 32768 + 7},
        {"second open reaches another file: one handle", kHasLongNames, false, true, 0xFFFF, false,
         32768 + 5},
        {"short writes are completed", kIgnoresCall, false, false, 1000, false, 32768 + 3},
        {"handle 1 closed at start", kInvalidFunction, false, false, 0xFFFF, true, 5000},
        {"handles that keep bytes of their own", kHasLongNames, false, false, 0xFFFF, false,
         3 * 32768 + 1000, true},
    };
    for (const Run& run : runs) {
        std::string label = run.name;
        reset(run.long_names);
        dos.refuse_second_open = run.refuse_second_open;
        dos.second_open_elsewhere = run.second_open_elsewhere;
        dos.files["OTHER.DAT"].bytes = "abab";
        dos.max_write = run.max_write;
        dos.handle_buffers = run.handle_buffers;
        if (run.stdout_closed)
            dos.jft[1] = -1;
        std::string data = pattern(run.size);
        dos.files["IN.DAT"].bytes = data;
        dos.files["T.CXM"].bytes = "ab";
        int status = run_tool(" IN.DAT T.CXM\r");
        check(status == 0, label + ": status 0");
        check(dos.files["IN.DAT"].bytes == swapped_ab(data), label + ": the file is rewritten");
        check(dos.files["OTHER.DAT"].bytes == "abab", label + ": no other file touched");
        check_opens(label);
        bool zero_write = false;
        for (const DosRegs& r : dos.calls)
            zero_write |= (r.ax >> 8) == 0x40 && r.cx == 0;
        check(!zero_write, label + ": no write of 0 bytes (it would cut the file)");
        if (run.stdout_closed) {
            // The first open is NUL's, made before the table or input.
            bool first_is_nul = false;
            for (const DosRegs& r : dos.calls) {
                if (is_open_call(r)) {
                    first_is_nul = text_at(r.ax == 0x716C ? r.si : r.dx) == "NUL";
                    break;
                }
            }
            check(first_is_nul, label + ": NUL is opened first");
            check(dos.printed.empty(), label + ": nothing printed to the console");
        } else {
            check(dos.printed.find("Done, ") != std::string::npos, label + ": closing line printed");
        }
    }

    // The file shrinks between a chunk's read and its write-back: status 5,
    // and the file does not grow back; also when the size check's seek from
    // the end reaches before the start, whatever DOS makes of that.
    struct Shrink {
        const char* name;
        uint32_t to;
        BelowStart below_start;
    };
    const Shrink shrinks[] = {
        {"shrinking file", 40000, kWraps},
        {"shrinking file, before the start: wraps", 20000, kWraps},
        {"shrinking file, before the start: refused", 20000, kRefused},
        {"shrinking file, before the start: at the start", 20000, kAtStart},
    };
    std::string data = pattern(2 * 32768 + 10);
    int status = 0;
    for (const Shrink& shrink : shrinks) {
        std::string label = shrink.name;
        reset(kHasLongNames);
        dos.files["IN.DAT"].bytes = data;
        dos.files["T.CXM"].bytes = "ab";
        dos.shrink_after_reads = 1;  // cut while the second chunk is in the buffer
        dos.shrink_to = shrink.to;
        dos.below_start = shrink.below_start;
        check(run_tool(" IN.DAT T.CXM") == 5 &&
                  dos.errors == "quorvex: IN.DAT: file changed size during the run\r\n",
              label + ": status 5, the size changed");
        std::string first = swapped_ab(data.substr(0, 32768));
        std::string left = shrink.to > 32768 ? first + data.substr(32768, shrink.to - 32768)
                                             : first.substr(0, shrink.to);
        check(dos.files["IN.DAT"].bytes == left,
              label + ": the first chunk rewritten, nothing written past the new end");
    }

    // Chunks that nothing changes are left unwritten: every write-back
    // lands on its own chunk, through the writer, right after a skipped one
    // too, with one seek before it: the size check's, from the end (the
    // first chunk's check seeks to the end, its write-back to the start);
    // the time is set on the writer (5701h), the archive attribute once
    // both handles are closed.
    struct Skip {
        const char* name;
        const char* table;
        std::vector<bool> changed;  // per chunk of 32 KiB
    };
    const Skip skips[] = {
        {"every other chunk unchanged", "ab", {true, false, true, false}},
        {"no chunk changes", "xy", {false, false, false}},
    };
    for (const Skip& skip : skips) {
        std::string label = skip.name;
        reset(kHasLongNames);
        std::string data;
        std::string expected;
        for (bool changed : skip.changed) {
            std::string chunk = changed ? pattern(32768) : std::string(32768, 'c');
            data += chunk;
            expected += changed && skip.table[0] == 'a' ? swapped_ab(chunk) : chunk;
        }
        dos.files["IN.DAT"].bytes = data;
        dos.files["IN.DAT"].attributes = 0;
        dos.files["T.CXM"].bytes = skip.table;
        check(run_tool(" IN.DAT T.CXM") == 0, label + ": status 0");
        check(dos.files["IN.DAT"].bytes == expected, label + ": the file is rewritten");
        int writer = -1;
        std::vector<uint32_t> written;
        size_t touch = 0;
        size_t last_close = 0;
        size_t archive = 0;
        // The record of the run has a handle of its own (IN.DA~): its
        // writes are not the pass's.
        std::vector<uint16_t> record_handles;
        for (size_t i = 0; i < dos.calls.size(); ++i) {
            const DosRegs& r = dos.calls[i];
            std::string name = is_open_call(r) ? text_at(r.ax == 0x716C ? r.si : r.dx) : "";
            if (!name.empty() && name.back() == '~' && dos.succeeded[i])
                record_handles.push_back(dos.results[i].ax);
        }
        auto of_record = [&](uint16_t handle) {
            for (uint16_t h : record_handles) {
                if (h == handle)
                    return true;
            }
            return false;
        };
        for (size_t i = 0; i < dos.calls.size(); ++i) {
            const DosRegs& r = dos.calls[i];
            uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
            if (ah == 0x40 && r.bx > 2 && !of_record(r.bx)) {
                const DosRegs& before = dos.calls[i - 1];
                const DosRegs& earlier = dos.calls[i - 2];
                uint32_t distance = static_cast<uint32_t>(before.cx) << 16 | before.dx;
                bool first = written.empty() && skip.changed[0];
                check(before.bx == r.bx && (first ? before.ax == 0x4200 && earlier.ax == 0x4202
                                                  : before.ax == 0x4202 && (earlier.ax >> 8) != 0x42),
                      label + ": each write-back right after one seek of its handle");
                written.push_back(before.ax == 0x4200 ? distance
                                                      : static_cast<uint32_t>(data.size()) + distance);
                writer = r.bx;
            }
            if (r.ax == 0x5701) {
                touch = i;
                check(writer < 0 || r.bx == writer, label + ": the time is set on the writer");
                writer = r.bx;
            }
            if (ah == 0x3E && r.bx > 2)
                last_close = i;
            if (r.ax == 0x4301)
                archive = i;
        }
        std::vector<uint32_t> wanted;
        for (size_t c = 0; c < skip.changed.size(); ++c) {
            if (skip.changed[c])
                wanted.push_back(static_cast<uint32_t>(c * 32768));
        }
        check(written == wanted, label + ": only the changed chunks are written, each at its place");
        check(touch > 0, label + ": the time is set (5701h)");
        const File& in = dos.files["IN.DAT"];
        // 00:00:03 of 25 December 2026: the day read again after the time,
        // as midnight fell between the first Get Date and Get Time.
        check(in.date == ((2026 - 1980) << 9 | 12 << 5 | 25) && in.time == (0 << 11 | 0 << 5 | 1),
              label + ": the packed date and time of that moment");
        check((in.attributes & 0x20) != 0 && archive > last_close,
              label + ": the archive attribute, set after both closes");
    }

    // Ctrl-C: DOS calls INT 23h during the 0Bh check after the second
    // chunk (the third check: the first comes before the pass); the pass
    // ends there with status 12 and its line, the file rewritten up to that
    // point and original after it, and both handles closed before the exit.
    reset(kHasLongNames);
    data = pattern(4 * 32768);
    dos.files["IN.DAT"].bytes = data;
    dos.files["T.CXM"].bytes = "ab";
    dos.break_at_status_check = 2;
    status = run_tool(" IN.DAT T.CXM");
    check(status == 12, "Ctrl-C: status 12");
    check(dos.printed.find("\r\nInterrupted, 65536 byte(s) from the start have been rewritten, the "
                           "rest is as it was.\r\n") != std::string::npos,
          "Ctrl-C: the line names the bytes rewritten");
    check(dos.files["IN.DAT"].bytes == swapped_ab(data.substr(0, 65536)) + data.substr(65536),
          "Ctrl-C: rewritten up to there, original after");
    bool all_closed = true;
    for (size_t handle = 3; handle < dos.jft.size(); ++handle)
        all_closed &= dos.jft[handle] < 0;
    check(all_closed, "Ctrl-C: every handle closed before the exit");

    // Ctrl-C before the pass, and one that DOS does not see because it
    // waits behind another key: the BIOS keyboard buffer tells.  Before
    // the pass: status 12, N = 0, nothing written.
    struct Stop {
        const char* name;
        int status_check;  // the 0Bh call that meets the Ctrl-C
        int buffer_look;   // the look into the keyboard buffer that finds it
        const char* n;
    };
    const Stop stops[] = {
        {"Ctrl-C before the pass", 0, -1, "0"},
        {"Ctrl-C behind another key before the pass", -1, 0, "0"},
        {"Ctrl-C behind another key during the pass", -1, 2, "65536"},
    };
    for (const Stop& stop : stops) {
        std::string label = stop.name;
        reset(kHasLongNames);
        dos.files["IN.DAT"].bytes = data;
        dos.files["T.CXM"].bytes = "ab";
        dos.break_at_status_check = stop.status_check;
        dos.typed_behind_at = stop.buffer_look;
        check(run_tool(" IN.DAT T.CXM") == 12, label + ": status 12");
        check(dos.printed.find(std::string("\r\nInterrupted, ") + stop.n + " byte(s) from the start") !=
                  std::string::npos,
              label + ": the line says " + stop.n + " bytes, got \"" + dos.printed + "\"");
        uint32_t n = static_cast<uint32_t>(atoi(stop.n));
        check(dos.files["IN.DAT"].bytes == swapped_ab(data.substr(0, n)) + data.substr(n),
              label + ": rewritten up to there, original after");
        check(dos_break_deferred == 1, label + ": the handler defers a Ctrl-C once the input is opened");
    }

    // A character device as the table: only the console is read.
    const char* const devices[] = {"NUL", "AUX", "PRN", "CLOCK$"};
    for (const char* device : devices) {
        reset(kHasLongNames);
        dos.files["IN.DAT"].bytes = "ab";
        std::string tail = std::string(" IN.DAT ") + device;
        check(run_tool(tail.c_str()) == 9 &&
                  dos.printed.find("The table file is empty, dude.") != std::string::npos,
              std::string(device) + " as the table: empty, status 9");
        check(dos.files["IN.DAT"].bytes == "ab", std::string(device) + " as the table: file unchanged");
    }
    reset(kHasLongNames);
    dos.files["IN.DAT"].bytes = "abc";
    dos.typed = "ab";
    check(run_tool(" IN.DAT CON") == 0 && dos.files["IN.DAT"].bytes == "bac",
          "CON as the table: what is typed is the table");
    // A Ctrl-Z ends a table typed at CON, also behind text on its line;
    // nothing after it is read.
    const char* const endings[] = {"ab\x1a\r\n", "ab\x1a" "cd\r\n", "ab\r\n\x1a" "cd"};
    for (const char* typed : endings) {
        reset(kHasLongNames);
        dos.files["IN.DAT"].bytes = "abcd\r\n";
        dos.typed = typed;
        std::string expected = strchr(typed, '\r') < strchr(typed, '\x1a') ? "bacd\n\r" : "bacd\r\n";
        int got = run_tool(" IN.DAT CON");
        check(got == 0 && dos.files["IN.DAT"].bytes == expected,
              "Ctrl-Z in " + std::string(typed).substr(0, 3) + "...: the table ends there, got status " +
                  std::to_string(got) + " and \"" + dos.files["IN.DAT"].bytes + "\"");
    }

    // The reason line on standard error after each kind of failure.
    struct Reason {
        const char* name;
        const char* tail;
        int status;
        const char* line;
        void (*setup)();
    };
    const Reason reasons[] = {
        {"missing input", " NONE.DAT T.CXM", 3, "quorvex: NONE.DAT: file not found", [] {}},
        {"missing table", " IN.DAT NONE.CXM", 6, "quorvex: NONE.CXM: file not found", [] {}},
        {"missing folder", " NODIR\\IN.DAT T.CXM", 3, "quorvex: NODIR\\IN.DAT: path not found",
         [] {}},
        {"read-only attribute", " IN.DAT T.CXM", 3, "quorvex: IN.DAT: read-only",
         [] { dos.files["IN.DAT"].attributes = 0x21; }},
        {"directory as input", " SUB T.CXM", 3, "quorvex: SUB: is a directory", [] {}},
        {"directory as table", " IN.DAT SUB", 6, "quorvex: SUB: is a directory", [] {}},
        {"device as input", " NUL T.CXM", 3, "quorvex: NUL: is a device", [] {}},
        {"sharing violation", " IN.DAT T.CXM", 3, "quorvex: IN.DAT: sharing violation",
         [] { dos.refuse_open = 0x20; }},
        {"a code without a text", " IN.DAT T.CXM", 3, "quorvex: IN.DAT: DOS error 65",
         [] { dos.refuse_open = 0x41; }},
        {"DOS 2: the call's own code", " IN.DAT T.CXM", 3, "quorvex: IN.DAT: sharing violation",
         [] {
             dos_version = 2;
             dos.refuse_open = 0x20;
         }},
        {"a write that stores nothing", " IN.DAT T.CXM", 5, "quorvex: IN.DAT: disk full",
         [] { dos.full = true; }},
        {"critical error in a read, reported as a short count", " IN.DAT T.CXM", 11,
         "quorvex: IN.DAT: sector not found",
         [] {
             dos.critical_read = 1;
             dos.critical_code = 0x08;
         }},
        {"critical error in a write, failed", " IN.DAT T.CXM", 5, "quorvex: IN.DAT: write-protected",
         [] {
             dos.critical_write = 1;
             dos.critical_code = 0x00;
         }},
    };
    for (const Reason& reason : reasons) {
        std::string label = reason.name;
        reset(kHasLongNames);
        dos.files["IN.DAT"].bytes = pattern(3 * 32768);
        dos.files["T.CXM"].bytes = "ab";
        reason.setup();
        check(run_tool(reason.tail) == reason.status, label + ": status");
        // A full disk has no room for the record of the run either: a line
        // says so first.
        std::string note = dos.full ? "quorvex: IN.DAT: no record can be kept here, so a cut run "
                                      "could not be finished\r\n"
                                    : "";
        check(dos.errors == note + std::string(reason.line) + "\r\n",
              label + ": reason line, got \"" + dos.errors + "\"");
        for (size_t i = 0; i < dos.calls.size(); ++i) {
            if (dos.calls[i].ax != 0x5900)
                continue;
            check(dos_version != 2, label + ": no 59h on DOS 2");
            check(i > 0 && !dos.succeeded[i - 1], label + ": 59h right after the failed call");
        }
    }

    // The table given as the input by another spelling of its name: found
    // through TRUENAME from DOS 3 on, through the given names upper-cased on
    // DOS 2 (which lacks it); where TRUENAME fails, the run goes on as
    // before, and rewrites the table.
    struct Same {
        const char* name;
        uint16_t version;
        bool truename_fails;
        const char* tail;
        int status;
    };
    const Same sames[] = {
        {"TRUENAME: another case and .\\", 7 | 10 << 8, false, " T.CXM .\\t.cxm\r", 14},
        {"DOS 2: another case", 2, false, " T.CXM t.cxm\r", 14},
        {"TRUENAME refused: cannot tell", 7 | 10 << 8, true, " T.CXM t.cxm\r", 0},
    };
    for (const Same& same : sames) {
        std::string label = same.name;
        reset(kHasLongNames);
        dos_version = same.version;
        dos.truename_fails = same.truename_fails;
        dos.files["T.CXM"].bytes = "ab";
        check(run_tool(same.tail) == same.status, label + ": status");
        check(dos.files["T.CXM"].bytes == (same.status == 14 ? "ab" : "ba"),
              label + ": the table " + (same.status == 14 ? "unchanged" : "rewritten"));
        check(same.status != 14 ||
                  dos.printed.find("The table file is the input file itself: ") != std::string::npos,
              label + ": closing line printed");
        int truenames = 0;
        for (const DosRegs& r : dos.calls)
            truenames += (r.ax >> 8) == 0x60;
        check(truenames == (same.version == 2 ? 0 : 2), label + ": 60h for both names from DOS 3 on");
        check(dos.errors.empty(), label + ": no reason line");
    }

    // A critical error in the close, which DOS reports as done: status 5,
    // never "Done".
    reset(kHasLongNames);
    dos.files["IN.DAT"].bytes = pattern(3 * 32768);
    dos.files["T.CXM"].bytes = "ab";
    dos.close_critical = true;
    check(run_tool(" IN.DAT T.CXM") == 5 && dos.errors == "quorvex: IN.DAT: write fault\r\n",
          "critical error in the close: status 5 and its reason, got \"" + dos.errors + "\"");

}

int main()
{
#if defined(QUORVEX_DOS_QVTABLE_HOST)
    check_qvtable();
#else
    check_tool();
    check_records();
    check_any_order();
    check_path_kept();
    check_line_cut();
#endif
    printf("%s\n", failures ? "dos layer: FAILED" : "dos layer: all checks passed");
    return failures ? 1 : 0;
}

// SPDX-License-Identifier: MIT
// The DOS layer on the host, against a stand-in INT 21h gate.
//
// src/platform/dos is compiled for the host with the real core, and
// dos_call() is replaced by a small DOS of files in memory that records
// every call's registers.  What no DOS at hand can show is pinned here:
// every open asks to open an existing file only (716Ch with the action
// "open if it exists", 3Dh), for the long-name call and the old one alike,
// and the fall-back from one to the other; and the two-handle pass, run by
// the real core through dos_start(), rewrites the file right when the
// second open is refused, when writes come back short, when handle 1 is
// closed at start, and stops without growing the file when it shrinks.
#include <stdint.h>
#include <stdio.h>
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

struct File {
    std::string bytes;
};

struct Open {
    std::string name;  // "" for NUL
    uint32_t position;
};

struct Dos {
    LongNames long_names = kHasLongNames;
    bool refuse_second_open = false;
    bool second_open_elsewhere = false;  // the name reaches OTHER.DAT the second time
    uint32_t max_write = 0xFFFF;
    int shrink_after_reads = -1;  // IN.DAT is cut to shrink_to after this many reads of it
    uint32_t shrink_to = 0;
    std::map<std::string, File> files;
    std::vector<int> jft;  // handle -> index in opens, -1 closed
    std::vector<Open> opens;
    std::vector<DosRegs> calls;
    std::string printed;  // what reached the console (handle 1 on CON)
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
}

bool fail(DosRegs* r, uint16_t error)
{
    r->ax = error;
    return false;
}

bool open_file(DosRegs* r, const std::string& path, uint8_t access)
{
    std::string name = path;
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (name != "NUL" && dos.files.count(name) == 0)
        return fail(r, 2);
    if (access > 2)
        return fail(r, 12);
    bool again = false;
    for (int h : dos.jft)
        again |= h >= 0 && name != "NUL" && dos.opens[h].name == name;
    if (again && dos.refuse_second_open)
        return fail(r, 0x20);  // sharing violation
    if (again && dos.second_open_elsewhere)
        name = "OTHER.DAT";
    for (size_t handle = 0; handle < dos.jft.size(); ++handle) {
        if (dos.jft[handle] < 0) {
            dos.opens.push_back(Open{name == "NUL" ? "" : name, 0});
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

bool file_call(DosRegs* r)
{
    uint8_t ah = static_cast<uint8_t>(r->ax >> 8);
    if (r->ax == 0x716C) {
        switch (dos.long_names) {
        case kHasLongNames:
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
    Open* o = opened(r->bx);
    if (o == nullptr)
        return fail(r, 6);
    bool device = o->name.empty() || o->name == "CON";
    std::string* bytes = device ? nullptr : &dos.files[o->name].bytes;
    switch (ah) {
    case 0x3E:
        dos.jft[r->bx] = -1;
        return true;
    case 0x3F: {
        uint32_t n = 0;
        if (bytes && o->position < bytes->size())
            n = static_cast<uint32_t>(std::min<size_t>(r->cx, bytes->size() - o->position));
        if (n)
            memcpy(const_cast<void*>(pointers[r->dx % 4096]), bytes->data() + o->position, n);
        o->position += n;
        if (o->name == "IN.DAT" && dos.shrink_after_reads >= 0 &&
            dos.reads++ == dos.shrink_after_reads)
            bytes->resize(dos.shrink_to);
        r->ax = static_cast<uint16_t>(n);
        return true;
    }
    case 0x40: {
        const char* from = static_cast<const char*>(pointers[r->dx % 4096]);
        if (o->name == "CON") {
            dos.printed.append(from, r->cx);
            r->ax = r->cx;
            return true;
        }
        if (bytes == nullptr) {
            r->ax = r->cx;
            return true;
        }
        if (r->cx == 0) {  // DOS cuts the file here
            bytes->resize(o->position);
            r->ax = 0;
            return true;
        }
        uint32_t n = std::min<uint32_t>(r->cx, dos.max_write);
        if (bytes->size() < o->position + n)
            bytes->resize(o->position + n);
        memcpy(&(*bytes)[o->position], from, n);
        o->position += n;
        r->ax = static_cast<uint16_t>(n);
        return true;
    }
    case 0x42: {
        uint32_t distance = static_cast<uint32_t>(r->cx) << 16 | r->dx;
        uint32_t base = (r->ax & 0xFF) == 0 ? 0 : (r->ax & 0xFF) == 1 ? o->position
                                                 : static_cast<uint32_t>(bytes ? bytes->size() : 0);
        o->position = base + distance;
        r->ax = static_cast<uint16_t>(o->position);
        r->dx = static_cast<uint16_t>(o->position >> 16);
        return true;
    }
    case 0x44:
        r->dx = device ? 0x80 | 0x03 : 0x0002;
        return true;
    case 0x46:
        if (r->cx >= dos.jft.size())
            return fail(r, 6);
        dos.jft[r->cx] = dos.jft[r->bx];
        return true;
    case 0x68:
        return true;
    }
    return fail(r, 1);
}

int failures;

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
// same path.
void check_opens(const std::string& label)
{
    for (size_t i = 0; i < dos.calls.size(); ++i) {
        const DosRegs& r = dos.calls[i];
        if (!is_open_call(r))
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
    dos.printed.clear();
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
    return file_call(r);
}

uint16_t dos_offset(const void* p)
{
    next_pointer = static_cast<uint16_t>((next_pointer + 1) % 4096);
    pointers[next_pointer] = p;
    return next_pointer;
}

int main()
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
    };
    const Run runs[] = {
        {"two handles, several chunks", kHasLongNames, false, false, 0xFFFF, false, 3 * 32768 + 1000},
        {"second open refused: one handle", kAnswers7100, true, false, 0xFFFF, false, 2 * 32768 + 7},
        {"second open reaches another file: one handle", kHasLongNames, false, true, 0xFFFF, false,
         32768 + 5},
        {"short writes are completed", kIgnoresCall, false, false, 1000, false, 32768 + 3},
        {"handle 1 closed at start", kInvalidFunction, false, false, 0xFFFF, true, 5000},
    };
    for (const Run& run : runs) {
        std::string label = run.name;
        reset(run.long_names);
        dos.refuse_second_open = run.refuse_second_open;
        dos.second_open_elsewhere = run.second_open_elsewhere;
        dos.files["OTHER.DAT"].bytes = "abab";
        dos.max_write = run.max_write;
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
    // and the file does not grow back.
    reset(kHasLongNames);
    std::string data = pattern(2 * 32768 + 10);
    dos.files["IN.DAT"].bytes = data;
    dos.files["T.CXM"].bytes = "ab";
    dos.shrink_after_reads = 1;  // cut while the second chunk is in the buffer
    dos.shrink_to = 40000;
    int status = run_tool(" IN.DAT T.CXM");
    check(status == 5, "shrinking file: status 5");
    check(dos.files["IN.DAT"].bytes == swapped_ab(data.substr(0, 32768)) + data.substr(32768, 40000 - 32768),
          "shrinking file: the first chunk rewritten, nothing written past the new end");

    printf("%s\n", failures ? "dos layer: FAILED" : "dos layer: all checks passed");
    return failures ? 1 : 0;
}

// SPDX-License-Identifier: MIT
// DOS implementation of the platform seam, over INT 21h.
//
// Real mode, small model: DS = ES = SS is the one data segment, so a
// pointer's low 16 bits are the offset DOS wants in DS:DX or DS:SI.
#include "platform/platform.h"

#include "platform/format.h"

#include "dos_args.h"
#include "dos_startup.h"

extern "C" {
char dos_tail[128];
uint16_t dos_tail_length;
char dos_path[256];
uint8_t dos_path_cut;
uint16_t dos_version;
}

namespace {

// The registers an INT 21h call takes and gives back.
struct DosRegs {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
};

// Calls INT 21h; true when DOS left the carry flag clear.  The carry is set
// before the call, so a DOS that ignores an unknown function reports it as
// failed.
bool dos_call(DosRegs* r)
{
    bool carry;
    __asm__ volatile("stc\n\tint $0x21"
                     : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx),
                       "+S"(r->si), "+D"(r->di), "=@ccc"(carry)
                     :
                     : "memory");
    return !carry;
}

uint16_t offset_of(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

enum {
    kAccessRead = 0,
    kAccessReadWrite = 2,
    kLongOpen = 0x716C,
    kNotSupported = 0x7100,
    kInvalidFunction = 0x0001,
    kDeviceBit = 0x80,
};

bool dos_at_least(uint8_t major, uint8_t minor)
{
    uint8_t have_major = static_cast<uint8_t>(dos_version & 0xFF);
    uint8_t have_minor = static_cast<uint8_t>(dos_version >> 8);
    return have_major > major || (have_major == major && have_minor >= minor);
}

// Opens an existing file in compatibility sharing mode: with long file names
// (716Ch) where the system offers them, else with 3Dh.  A DOS without them
// answers AX = 7100h, or "invalid function", or leaves the call untouched.
int dos_open(const char* path, uint16_t access)
{
    DosRegs r = {kLongOpen, access, 0, 0x0001, offset_of(path), 0};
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

// Standard output: bytes wait here until a line ends (console) or the
// buffer fills (redirected), and at exit.
enum { kStdout = 1, kOutputSize = 128 };
char output[kOutputSize];
uint16_t output_used;
uint8_t output_mode;  // 0 not yet known, 1 console, 2 redirected

void flush_output()
{
    const char* p = output;
    uint16_t left = output_used;
    output_used = 0;
    while (left > 0) {
        DosRegs r = {0x4000, kStdout, left, offset_of(p), 0, 0};
        if (!dos_call(&r) || r.ax == 0)
            return;
        p += r.ax;
        left = static_cast<uint16_t>(left - r.ax);
    }
}

void put_byte(char c)
{
    if (output_used == kOutputSize)
        flush_output();
    output[output_used++] = c;
}

void put_char(char c)
{
    if (c != '\n') {
        put_byte(c);
        return;
    }
    put_byte('\r');
    put_byte('\n');
    if (output_mode == 1)
        flush_output();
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
    return handle;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    if (count > kMaxTransfer)
        count = kMaxTransfer;
    DosRegs r = {0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                 offset_of(buffer), 0, 0};
    return dos_call(&r) ? r.ax : -1;
}

namespace {

bool seek_to(int handle, FilePos position)
{
    FilePos at = 0;
    return dos_seek(handle, 0, position, &at) && at == position;
}

}  // namespace

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    if (!seek_to(handle, position))
        return -1;
    return plat_read(handle, buffer, count);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    // A write of 0 bytes would cut the file off at the current position.
    if (count == 0)
        return 0;
    if (count > kMaxTransfer)
        count = kMaxTransfer;
    if (!seek_to(handle, position))
        return -1;
    DosRegs r = {0x4000, static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                 offset_of(buffer), 0, 0};
    if (!dos_call(&r))
        return -1;
    // The bytes must have gone where they were meant to.
    FilePos end = 0;
    if (!dos_seek(handle, 1, 0, &end) || end != position + r.ax)
        return -1;
    return r.ax;
}

bool plat_size(int handle, FilePos* size)
{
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
    DosRegs r = {0x6800, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return dos_call(&r);
}

bool plat_close(int handle)
{
    DosRegs r = {0x3E00, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return dos_call(&r);
}

const char* plat_self_path(const char* argv0)
{
    // The start-up put the system's program path (or "" on DOS 2) in argv[0].
    return dos_path_cut ? nullptr : argv0;
}

void plat_print(const char* format, ...)
{
    if (output_mode == 0) {
        uint16_t info = 0;
        output_mode = device_info(kStdout, &info) && (info & kDeviceBit) != 0 ? 1 : 2;
    }
    va_list args;
    va_start(args, format);
    format_message(format, args, put_char);
    va_end(args);
}

extern "C" int dos_start()
{
    enum { kMaxArgs = 64 };
    static char text[2 * sizeof dos_tail];
    static const char* argv[kMaxArgs + 1];
    int argc = split_command_tail(dos_tail, dos_tail_length, dos_path, text, argv, kMaxArgs);
    int status = quorvex_main(argc, argv);
    flush_output();
    return status & 0xFF;
}

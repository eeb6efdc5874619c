// SPDX-License-Identifier: MIT
// 32-bit Windows implementation of the platform seam: the C run time's
// low-level calls on integer handles (msvcrt.dll), and the module file name
// for the program's own path.
//
// Printing goes through msvcrt's own printf, not mingw's replacement, so the
// program imports from KERNEL32.dll and msvcrt.dll alone.
#ifndef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 0
#endif
#define WIN32_LEAN_AND_MEAN

#include "platform/platform.h"
#include "platform/format.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

// No wildcard expansion of the arguments: the start-up only splits the
// command line (blanks and tabs, double quotes, backslash before a quote).
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

// Only a disk file that is not marked read-only is rewritten.  msvcrt itself
// refuses to open a read-only file for writing on Windows, but Wine run as
// root lets it through, so the attribute of the open file is checked too.
bool may_rewrite(int handle)
{
    struct _stati64 st;
    if (_fstati64(handle, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    HANDLE os_handle = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    BY_HANDLE_FILE_INFORMATION info;
    if (os_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(os_handle, &info))
        return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

int refuse(int handle)
{
    _close(handle);
    return kNoHandle;
}

}  // namespace

int plat_open_read(const char* path)
{
    // Other processes may go on reading and writing the table meanwhile.
    int handle = _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO);
    if (handle < 0)
        return kNoHandle;
    struct _stati64 st;
    if (_fstati64(handle, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR)
        return refuse(handle);
    return handle;
}

int plat_open_rewrite(const char* path)
{
    // Others may read the input while it is rewritten, but not write it; the
    // open fails when another process already holds it open for writing.
    int handle = _sopen(path, _O_RDWR | _O_BINARY, _SH_DENYWR);
    if (handle < 0)
        return kNoHandle;
    if (!may_rewrite(handle))
        return refuse(handle);
    return handle;
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    int got = _read(handle, buffer, count);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

namespace {

bool seek_to(int handle, FilePos position)
{
    if (position > static_cast<FilePos>(INT64_MAX))
        return false;
    __int64 to = static_cast<__int64>(position);
    return _lseeki64(handle, to, SEEK_SET) == to;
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
    if (!seek_to(handle, position))
        return -1;
    int put = _write(handle, buffer, count);
    if (put < 0)
        return -1;
    // The bytes must have gone where they were meant to.
    __int64 end = _lseeki64(handle, 0, SEEK_CUR);
    if (end < 0 || static_cast<FilePos>(end) != position + static_cast<uint32_t>(put))
        return -1;
    return static_cast<int32_t>(put);
}

bool plat_size(int handle, FilePos* size)
{
    struct _stati64 st;
    if (_fstati64(handle, &st) != 0)
        return false;
    // Only a disk file has a size; a character device or pipe reports 0.
    *size = (st.st_mode & _S_IFMT) == _S_IFREG && st.st_size > 0
                ? static_cast<FilePos>(st.st_size)
                : 0;
    return true;
}

bool plat_sync(int handle)
{
    return _commit(handle) == 0;
}

bool plat_close(int handle)
{
    return _close(handle) == 0;
}

const char* plat_self_path(const char* /*argv0*/)
{
    static char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A name that fills the buffer was cut off, and is not a path.
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    return path;
}

void plat_print(const char* format, ...)
{
    // stdout is in text mode, so each "\n" goes out as CR LF.
    va_list args;
    va_start(args, format);
    format_message(format, args, [](char c) { putchar(c); });
    va_end(args);
}

int main(int argc, char** argv)
{
    // A missing disk or similar makes the open fail instead of raising a
    // message box that waits for someone to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return quorvex_main(argc, argv);
}

// SPDX-License-Identifier: MIT
#include "fault_platform.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/platform.h"

namespace fault {
namespace {

struct File {
    Bytes bytes;
    bool regular = true;
};

struct Open {
    std::string path;
    FilePos position = 0;
    bool writable = false;
};

std::map<std::string, File> files;
std::map<int, Open> handles;
std::vector<Record> recorded;
std::string printed;
std::map<int, Fault> schedule;
uint64_t stored = 0;
int next_handle = 3;
const char* self_path = "/opt/quorvex/bin/quorvex";

// Records the call and tells what was scheduled for it.
Fault fault_for(Call call, int handle)
{
    recorded.push_back({call, handle});
    auto found = schedule.find(static_cast<int>(recorded.size()));
    return found == schedule.end() ? Fault::None : found->second;
}

bool fails(Call call, int handle)
{
    return fault_for(call, handle) == Fault::Fail;
}

}  // namespace

void reset()
{
    files.clear();
    handles.clear();
    recorded.clear();
    printed.clear();
    schedule.clear();
    stored = 0;
    next_handle = 3;
    self_path = "/opt/quorvex/bin/quorvex";
}

void add_file(const std::string& path, const Bytes& bytes, bool regular)
{
    files[path] = File{bytes, regular};
}

const Bytes& file(const std::string& path)
{
    return files.at(path).bytes;
}

void fault_at(int n, Fault kind)
{
    schedule[n] = kind;
}

void fail_call(int n)
{
    fault_at(n, Fault::Fail);
}

void short_write_call(int n)
{
    fault_at(n, Fault::ShortWrite);
}

uint64_t bytes_stored()
{
    return stored;
}

const std::vector<Record>& calls()
{
    return recorded;
}

const std::string& output()
{
    return printed;
}

void set_self_path(const char* path)
{
    self_path = path;
}

}  // namespace fault

using namespace fault;

namespace {

int open_file(Call call, const char* path, bool writable)
{
    if (fails(call, kNoHandle))
        return kNoHandle;
    auto found = files.find(path);
    if (found == files.end() || (writable && !found->second.regular))
        return kNoHandle;
    handles[next_handle] = Open{path, 0, writable};
    return next_handle++;
}

}  // namespace

int plat_open_read(const char* path)
{
    return open_file(Call::OpenRead, path, false);
}

int plat_open_rewrite(const char* path)
{
    return open_file(Call::OpenRewrite, path, true);
}

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    Fault fault = fault_for(Call::Read, handle);
    if (fault == Fault::Fail)
        return -1;
    Open& open = handles.at(handle);
    const Bytes& bytes = files.at(open.path).bytes;
    if (open.position >= bytes.size())
        return 0;
    uint64_t got = std::min<uint64_t>(count, bytes.size() - open.position);
    if (fault == Fault::ShortRead && got > 1)
        got /= 2;
    std::memcpy(buffer, bytes.data() + open.position, got);
    open.position += got;
    return static_cast<int32_t>(got);
}

int32_t plat_write(int handle, const void* buffer, uint32_t count)
{
    Fault fault = fault_for(Call::Write, handle);
    if (fault == Fault::Fail)
        return -1;
    if (fault == Fault::NothingStored)
        return 0;
    Open& open = handles.at(handle);
    if (!open.writable)
        return -1;
    if (fault == Fault::ShortWrite && count > 1)
        count /= 2;
    Bytes& bytes = files.at(open.path).bytes;
    // Rewriting in place never grows the file.
    uint64_t put = std::min<uint64_t>(count, bytes.size() - std::min<uint64_t>(open.position, bytes.size()));
    std::memcpy(bytes.data() + open.position, buffer, put);
    open.position += put;
    stored += put;
    return static_cast<int32_t>(put);
}

bool plat_tell(int handle, FilePos* position)
{
    if (fails(Call::Tell, handle))
        return false;
    *position = handles.at(handle).position;
    return true;
}

bool plat_seek(int handle, FilePos position)
{
    if (fails(Call::Seek, handle))
        return false;
    handles.at(handle).position = position;
    return true;
}

bool plat_size(int handle, FilePos* size)
{
    if (fails(Call::Size, handle))
        return false;
    const File& f = files.at(handles.at(handle).path);
    *size = f.regular ? f.bytes.size() : 0;
    return true;
}

bool plat_sync(int handle)
{
    return !fails(Call::Sync, handle);
}

bool plat_close(int handle)
{
    bool ok = !fails(Call::Close, handle);
    handles.erase(handle);
    return ok;
}

const char* plat_self_path(const char* /*argv0*/)
{
    return self_path;
}

void plat_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            printed += va_arg(args, const char*);
            ++p;
        } else if (p[0] == '%' && p[1] == 'i') {
            printed += std::to_string(va_arg(args, SwapCount));
            ++p;
        } else {
            printed += *p;
        }
    }
    va_end(args);
}

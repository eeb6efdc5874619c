// SPDX-License-Identifier: MIT
#include "fault_platform.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/format.h"
#include "platform/platform.h"

namespace fault {
namespace {

struct File {
    Bytes bytes;
    bool regular = true;
    int64_t reported_size = -1;  // what plat_size tells, when not -1
};

struct Open {
    std::string path;
    FilePos position = 0;
    bool writable = false;
};

struct Truncation {
    std::string path;
    uint64_t size;
};

std::map<std::string, File> files;
std::map<int, Open> handles;
std::vector<Record> recorded;
std::string printed;
std::map<int, Fault> schedule;
std::map<int, Truncation> truncations;
uint64_t stored = 0;
int next_handle = 3;
const char* self_path = "/opt/quorvex/bin/quorvex";

// Records the call and tells what was scheduled for it.
Fault fault_for(Call call, int handle, FilePos position = 0)
{
    recorded.push_back({call, handle, position, printed.size()});
    auto cut = truncations.find(static_cast<int>(recorded.size()));
    if (cut != truncations.end())
        files.at(cut->second.path).bytes.resize(cut->second.size);
    auto found = schedule.find(static_cast<int>(recorded.size()));
    return found == schedule.end() ? Fault::None : found->second;
}

bool fails(Call call, int handle)
{
    return fault_for(call, handle) == Fault::Fail;
}

}  // namespace

const char* call_name(Call call)
{
    switch (call) {
    case Call::OpenRead: return "OpenRead";
    case Call::OpenRewrite: return "OpenRewrite";
    case Call::Read: return "Read";
    case Call::ReadAt: return "ReadAt";
    case Call::WriteAt: return "WriteAt";
    case Call::Size: return "Size";
    case Call::Sync: return "Sync";
    case Call::Close: return "Close";
    }
    return "?";
}

void reset()
{
    files.clear();
    handles.clear();
    recorded.clear();
    printed.clear();
    schedule.clear();
    truncations.clear();
    stored = 0;
    next_handle = 3;
    self_path = "/opt/quorvex/bin/quorvex";
}

void add_file(const std::string& path, const Bytes& bytes, bool regular)
{
    files[path] = File{bytes, regular, -1};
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

void report_size(const std::string& path, uint64_t size)
{
    files.at(path).reported_size = static_cast<int64_t>(size);
}

void truncate_before(int n, const std::string& path, uint64_t size)
{
    truncations[n] = Truncation{path, size};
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

namespace {

int32_t read_from(Fault fault, const Bytes& bytes, FilePos position, void* buffer, uint32_t count)
{
    if (fault == Fault::Fail)
        return -1;
    if (position >= bytes.size())
        return 0;
    uint64_t got = std::min<uint64_t>(count, bytes.size() - position);
    if (fault == Fault::ShortRead && got > 1)
        got /= 2;
    std::memcpy(buffer, bytes.data() + position, got);
    return static_cast<int32_t>(got);
}

}  // namespace

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    Fault fault = fault_for(Call::Read, handle);
    Open& open = handles.at(handle);
    int32_t got = read_from(fault, files.at(open.path).bytes, open.position, buffer, count);
    if (got > 0)
        open.position += static_cast<uint32_t>(got);
    return got;
}

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    Fault fault = fault_for(Call::ReadAt, handle, position);
    return read_from(fault, files.at(handles.at(handle).path).bytes, position, buffer, count);
}

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    Fault fault = fault_for(Call::WriteAt, handle, position);
    if (fault == Fault::Fail)
        return -1;
    if (fault == Fault::NothingStored)
        return 0;
    Open& open = handles.at(handle);
    if (!open.writable)
        return -1;
    if (fault == Fault::ShortWrite && count > 1)
        count /= 2;
    // As a real file does, a write past the end extends it (with zero bytes
    // in any gap), so a pass that writes where it should not is seen.
    Bytes& bytes = files.at(open.path).bytes;
    if (position + count > bytes.size())
        bytes.resize(position + count);
    std::memcpy(bytes.data() + position, buffer, count);
    stored += count;
    return static_cast<int32_t>(count);
}

bool plat_size(int handle, FilePos* size)
{
    if (fails(Call::Size, handle))
        return false;
    const File& f = files.at(handles.at(handle).path);
    *size = f.reported_size >= 0 ? static_cast<uint64_t>(f.reported_size)
            : f.regular           ? f.bytes.size()
                                  : 0;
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
    format_message(format, args, [](char c) { printed += c; });
    va_end(args);
}

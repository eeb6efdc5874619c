// SPDX-License-Identifier: MIT
#include "fault_platform.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "words.h"

namespace fault {
void (*boundary_hook)() = nullptr;
namespace {

struct File {
    Bytes bytes;
    Bytes flushed;                // what the disk surely holds
    std::vector<bool> unflushed;  // sectors written since the last flush
    bool regular = true;
    int64_t reported_size = -1;  // what plat_size tells, when not -1
    uint32_t identity = 0;       // what plat_file_id tells, from 1 on
};

// Names its file by path, so each use looks the file up afresh. Only plat_read uses and moves the
// position; the positioned calls leave it alone.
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
// Other names of files: alias -> the path in `files`.
std::map<std::string, std::string> aliases;
uint32_t identities = 0;
bool identities_unknown = false;
std::map<int, Open> handles;
std::vector<Record> recorded;
std::string printed;
std::string errors;
uint64_t touched = 0;
int interrupt_from = 0;
bool stderr_terminal = false;
uint32_t clock_ms = 0;
uint32_t clock_step = 0;
std::map<std::pair<Call, int>, Fault> by_kind;
std::map<Call, int> kind_counts;
// Faults and cuts keyed by what a call is (kind, handle, position, and the
// how-manieth such call), which several workers make in any order but the same.
using Key = std::tuple<Call, int, uint64_t, int>;
std::map<Key, Fault> by_record;
std::map<Key, Truncation> cuts_by_record;
std::map<Key, int> record_counts;
bool threads = false;
// Every call of the layer holds it, so that the workers see one file.
std::recursive_mutex layer;
uint64_t stored = 0;
uint32_t write_back_us = 0;
int next_handle = 3;
const char* self_path = "/opt/quorvex/bin/quorvex";

// Records the call and tells what was scheduled for it.
Fault fault_for(Call call, int handle, FilePos position = 0)
{
    recorded.push_back({call, handle, position, printed.size(), std::this_thread::get_id()});
    clock_ms += clock_step;
    const Key key{call, handle, position, ++record_counts[{call, handle, position, 0}]};
    const int ordinal = ++kind_counts[call];
    auto keyed_cut = cuts_by_record.find(key);
    if (keyed_cut != cuts_by_record.end())
        files.at(keyed_cut->second.path).bytes.resize(keyed_cut->second.size);
    auto keyed = by_record.find(key);
    if (keyed != by_record.end())
        return keyed->second;
    auto of_kind = by_kind.find({call, ordinal});
    return of_kind == by_kind.end() ? Fault::None : of_kind->second;
}

// For calls that can only succeed or fail: any other scheduled fault, such as a short write on a
// sync, counts as success.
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
    case Call::Touch: return "Touch";
    }
    return "?";
}

void reset()
{
    files.clear();
    aliases.clear();
    identities = 0;
    identities_unknown = false;
    handles.clear();
    recorded.clear();
    printed.clear();
    errors.clear();
    touched = 0;
    interrupt_from = 0;
    stderr_terminal = false;
    clock_ms = 0;
    clock_step = 0;
    by_kind.clear();
    kind_counts.clear();
    by_record.clear();
    cuts_by_record.clear();
    record_counts.clear();
    threads = false;
    write_back_us = 0;
    stored = 0;
    next_handle = 3;
    self_path = "/opt/quorvex/bin/quorvex";
    create_fails(0);
    rename_fails(0);
}

void add_file(const std::string& path, const Bytes& bytes, bool regular)
{
    files[path] = File{bytes, bytes, std::vector<bool>((bytes.size() + 511) / 512), regular, -1, ++identities};
}

void alias(const std::string& alias, const std::string& path)
{
    aliases[alias] = path;
}

void identity_unknown(bool unknown)
{
    identities_unknown = unknown;
}

const Bytes& file(const std::string& path)
{
    return files.at(path).bytes;
}

void fault_on(Call call, int ordinal, Fault kind)
{
    by_kind[{call, ordinal}] = kind;
}

void fault_like(const Record& call, int occurrence, Fault kind)
{
    by_record[{call.call, call.handle, call.position, occurrence}] = kind;
}

void resize_like(const Record& call, int occurrence, const std::string& path, uint64_t size)
{
    cuts_by_record[{call.call, call.handle, call.position, occurrence}] = Truncation{path, size};
}

void several_workers(bool on)
{
    threads = on;
}

void write_back_delay(uint32_t microseconds)
{
    write_back_us = microseconds;
}

void report_size(const std::string& path, uint64_t size)
{
    files.at(path).reported_size = static_cast<int64_t>(size);
}

uint64_t bytes_stored()
{
    return stored;
}

// Refers to the live log: further calls add to it and reset empties it, so copy it to compare two
// runs.
const std::vector<Record>& calls()
{
    return recorded;
}

const std::string& output()
{
    return printed;
}

const std::string& error_output()
{
    return errors;
}

uint64_t touches()
{
    return touched;
}

void interrupt_after(int n)
{
    interrupt_from = n;
}

void stderr_is_terminal(bool terminal)
{
    stderr_terminal = terminal;
}

void clock_per_call(uint32_t ms)
{
    clock_step = ms;
}

// Keeps the pointer, not the text, so the string must outlive the run.
void set_self_path(const char* path)
{
    self_path = path;
}

}  // namespace fault

using namespace fault;

namespace {

int open_file(Call call, const char* name, bool writable)
{
    if (fails(call, kNoHandle))
        return kNoHandle;
    auto other = aliases.find(name);
    const std::string path = other != aliases.end() ? other->second : std::string(name);
    auto found = files.find(path);
    if (found == files.end() || (writable && !found->second.regular))
        return kNoHandle;
    handles[next_handle] = Open{path, 0, writable};
    return next_handle++;
}

}  // namespace

int plat_open_read(const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    return open_file(Call::OpenRead, path, false);
}

int plat_open_rewrite(const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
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
    // Halves rounding down, so 5 bytes become 2. A single byte is delivered whole, since 0 would
    // read as the end of the file.
    if (fault == Fault::ShortRead && got > 1)
        got /= 2;
    std::memcpy(buffer, bytes.data() + position, got);
    return static_cast<int32_t>(got);
}

}  // namespace

int32_t plat_read(int handle, void* buffer, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    Fault fault = fault_for(Call::Read, handle);
    Open& open = handles.at(handle);
    int32_t got = read_from(fault, files.at(open.path).bytes, open.position, buffer, count);
    // Moves by what was delivered, so the read after a short one goes on at the next byte.
    if (got > 0)
        open.position += static_cast<uint32_t>(got);
    return got;
}

int32_t plat_read_at(int handle, FilePos position, void* buffer, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    Fault fault = fault_for(Call::ReadAt, handle, position);
    return read_from(fault, files.at(handles.at(handle).path).bytes, position, buffer, count);
}

namespace {

// Why this thread's last failed call failed: an injected fault, unless the
// write-back found the file's size moved.
thread_local const char* reason = "injected fault";

// A write as a real file takes it: a write past the end extends it (zero
// bytes in any gap), unless `end_limit` is set and the write reaches it.
int32_t store(int handle, FilePos position, const void* buffer, uint32_t count,
              const FilePos* end_limit)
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
    Bytes& bytes = files.at(open.path).bytes;
    if (position + count > bytes.size()) {
        if (end_limit != nullptr && position + count >= *end_limit) {
            reason = reason_text(kReasonSizeChanged);
            return -1;
        }
        bytes.resize(position + count);
    }
    std::memcpy(bytes.data() + position, buffer, count);
    File& written = files.at(open.path);
    written.unflushed.resize((bytes.size() + 511) / 512);
    for (uint64_t s = position / 512; s * 512 < position + count; ++s)
        written.unflushed[s] = true;
    stored += count;
    return static_cast<int32_t>(count);
}

FilePos size_of(const File& f)
{
    return f.reported_size >= 0 ? static_cast<uint64_t>(f.reported_size)
           : f.regular           ? f.bytes.size()
                                 : 0;
}

}  // namespace

int32_t plat_write_at(int handle, FilePos position, const void* buffer, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    return store(handle, position, buffer, count, nullptr);
}

// As the real layers do it: the size asked for (recorded as a Size call, on
// which a fault may be put), then the write, which never extends a file
// whose end it reaches: cut meanwhile, the write fails.
int32_t plat_write_back(int handle, FilePos position, const void* buffer, uint32_t count,
                        FilePos size_at_start)
{
    if (write_back_us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(write_back_us));
    std::lock_guard<std::recursive_mutex> hold(layer);
    reason = "injected fault";
    if (fault::boundary_hook != nullptr)
        fault::boundary_hook();
    if (fails(Call::Size, handle))
        return -1;
    if (size_of(files.at(handles.at(handle).path)) != size_at_start) {
        reason = reason_text(kReasonSizeChanged);
        return -1;
    }
    return store(handle, position, buffer, count, &size_at_start);
}

bool plat_size(int handle, FilePos* size)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    if (fails(Call::Size, handle))
        return false;
    *size = size_of(files.at(handles.at(handle).path));
    return true;
}

bool plat_sync(int handle)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    if (fails(Call::Sync, handle))
        return false;
    File& f = files.at(handles.at(handle).path);
    f.flushed = f.bytes;
    f.unflushed.assign(f.unflushed.size(), false);
    return true;
}

size_t fault::open_handles()
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    return handles.size();
}

bool plat_close(int handle)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    bool ok = !fails(Call::Close, handle);
    // The handle is gone even when the close reports failure, so it must not be used or closed
    // again.
    handles.erase(handle);
    return ok;
}

// Not an I/O call of the record: it reads and writes nothing, and the
// faults walked through a run's calls stay those of today's runs.
bool plat_file_id(int handle, const char* /*path*/, FileId* id)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    *id = FileId{};
    const File& f = files.at(handles.at(handle).path);
    if (identities_unknown || !f.regular)
        return false;
    std::memcpy(id->bytes, &f.identity, sizeof f.identity);
    id->kind = 1;
    return true;
}

const char* plat_self_path(const char* /*argv0*/)
{
    return self_path;
}

bool plat_touch(int handle)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    if (fails(Call::Touch, handle))
        return false;
    ++touched;
    return true;
}

const char* plat_reason()
{
    return reason;
}

uint32_t plat_millis()
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    return clock_ms;
}

bool plat_interrupted()
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    // Zero means no interruption. With 3, the answer turns true once the third call has been
    // logged, whether or not that call failed.
    return interrupt_from > 0 && recorded.size() >= static_cast<size_t>(interrupt_from);
}

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    (stream == kStderr ? errors : printed).append(bytes, count);
    return true;
}

// Standard output reads as a terminal, so that each line reaches the
// record as it ends and a call's record tells what was printed before it.
bool plat_is_terminal(int stream)
{
    return stream == kStdout || stderr_terminal;
}

// The workers themselves, their gate and their turns are the POSIX
// layer's own (posix_workers.cpp), linked beside this file.
int plat_worker_limit()
{
    return threads ? kMaxWorkers : 1;
}

// --- The table tool's calls ---

namespace fault {
namespace {
int create_failing = 0;
int creates = 0;
}  // namespace

void create_fails(int ordinal)
{
    create_failing = ordinal;
    creates = 0;
}

bool has_file(const std::string& path)
{
    return files.count(path) != 0;
}

}  // namespace fault

int plat_create(const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    if (++fault::creates == fault::create_failing)
        return kNoHandle;
    if (files.count(path) != 0)
        return kFileExists;
    files[path] = File{{}, {}, {}, true, -1, ++identities};
    handles[next_handle] = Open{path, 0, true};
    return next_handle++;
}

bool plat_remove(const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    return files.erase(path) == 1;
}

namespace fault {
namespace {
int rename_failing = 0;
int renames = 0;
}  // namespace

void rename_fails(int ordinal)
{
    rename_failing = ordinal;
    renames = 0;
}

std::vector<std::string> file_names()
{
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.first);
    return names;
}

}  // namespace fault

bool plat_rename(const char* from, const char* to)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    if (++fault::renames == fault::rename_failing || files.count(from) == 0)
        return false;
    auto old = files.find(to);
    if (old != files.end() && !old->second.regular)
        return false;
    files[to] = files[from];
    files.erase(from);
    return true;
}

// --- The record of a cut run ---

namespace fault {
namespace {
std::map<std::string, Bytes> kept_records;
// By default the layer keeps no records, as the pass's fault tests expect
// of it; record_place turns them on.
bool records_possible = false;
bool records_on = false;
int record_writes = 0;
int record_write_failing = 0;
}  // namespace

void record_place(bool possible)
{
    records_on = true;
    records_possible = possible;
}

void record_write_fails(int ordinal)
{
    record_write_failing = ordinal;
    record_writes = 0;
}

bool has_record(const std::string& path)
{
    return kept_records.count(path) != 0;
}

Bytes& record_of(const std::string& path)
{
    return kept_records[path];
}

void on_boundary(void (*boundary)())
{
    boundary_hook = boundary;
}

Bytes crash_image(const std::string& path, bool (*keep)(uint64_t sector))
{
    const File& f = files.at(path);
    Bytes image = f.flushed;
    image.resize(f.bytes.size());
    for (uint64_t s = 0; s < f.unflushed.size(); ++s) {
        if (!f.unflushed[s] || !keep(s))
            continue;
        for (uint64_t i = s * 512; i < (s + 1) * 512 && i < f.bytes.size(); ++i)
            image[i] = f.bytes[i];
    }
    return image;
}

void set_file(const std::string& path, const Bytes& bytes)
{
    add_file(path, bytes);
}

void forget_records()
{
    kept_records.clear();
    records_on = false;
    records_possible = false;
    record_writes = 0;
    record_write_failing = 0;
}

}  // namespace fault

int32_t plat_record_read(int handle, const char* path, void* buffer, uint32_t capacity)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    (void)handle;
    if (!fault::records_on)
        return kRecordsNotKept;
    auto found = fault::kept_records.find(path);
    if (found == fault::kept_records.end())
        return 0;
    uint32_t length = static_cast<uint32_t>(std::min<size_t>(found->second.size(), capacity));
    std::memcpy(buffer, found->second.data(), length);
    return static_cast<int32_t>(length);
}

int plat_record_write(int handle, const char* path, const void* bytes, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    (void)handle;
    if (!fault::records_possible)
        return kRecordNowhere;
    if (++fault::record_writes == fault::record_write_failing)
        return kRecordFailed;
    // As a real layer, no more than its room.
    if (count > kRecordCapacity)
        return kRecordFailed;
    // The data written so far reaches the disk first, as the contract says.
    File& f = files.at(handles.at(handle).path);
    f.flushed = f.bytes;
    f.unflushed.assign(f.unflushed.size(), false);
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    fault::kept_records[path] = Bytes(from, from + count);
    if (fault::boundary_hook != nullptr)
        fault::boundary_hook();
    return kRecordKept;
}

bool plat_record_remove(int handle, const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    (void)handle;
    fault::kept_records.erase(path);
    return true;
}

// The background write of a record, as a cut may find it: the data written
// before the start is flushed then; the record itself reaches the disk only
// at the finish, so a cut between the two finds the older one.
namespace {
int pending_handle = -1;
std::string pending_path;
Bytes pending_bytes;
}  // namespace

void plat_record_start(int handle, const char* path, const void* bytes, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    pending_handle = handle;
    pending_path = path;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    pending_bytes.assign(from, from + count);
    if (fault::records_possible && handles.count(handle) != 0) {
        File& f = files.at(handles.at(handle).path);
        f.flushed = f.bytes;
        f.unflushed.assign(f.unflushed.size(), false);
    }
}

int plat_record_finish()
{
    std::lock_guard<std::recursive_mutex> hold(layer);
    int kept = plat_record_write(pending_handle, pending_path.c_str(), pending_bytes.data(),
                                 static_cast<uint32_t>(pending_bytes.size()));
    pending_handle = -1;
    return kept;
}

namespace fault {
namespace {
bool memory_files = false;
}  // namespace

void in_memory(bool on)
{
    memory_files = on;
}
}  // namespace fault

bool plat_in_memory(int)
{
    return fault::memory_files;
}

// SPDX-License-Identifier: MIT
// The table tool's writing of tables (see qvtable_write.h); files are
// reached only through the platform seam.
#include "qvtable_write.h"

#include "output.h"
#include "qvtable.h"
#include "text.h"
#include "words.h"

namespace {

// Where the file name of `path` starts, where its extension does (its last
// dot, unless only dots come before that one; else the end), and the
// path's length.
void split_name(const char* path, uint32_t* name, uint32_t* dot, uint32_t* length)
{
    *length = text_length(path);
    *name = file_name_at(path, kDosLikePlatform != 0);
    *dot = extension_at(path, *name, false);
}

bool is_dos_separator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

}  // namespace

bool second_table_name(const char* first, bool eight_dot_three, char* out, uint32_t capacity)
{
    uint32_t length = 0;
    uint32_t name = 0;
    uint32_t dot = 0;
    split_name(first, &name, &dot, &length);
    uint32_t base = dot - name;
    const char* mark = "-2";
    if (eight_dot_three && base + 2 > 8) {
        // Six characters and the mark; should the first name's seventh and
        // eighth characters, where DOS cuts it, be "-2" themselves, "_2"
        // keeps the two apart.
        base = 6;
        if (dot - name >= 8 && first[name + 6] == '-' && first[name + 7] == '2')
            mark = "_2";
    }
    uint32_t used = 0;
    uint32_t rest = length - dot;
    if (name + base + 2 + rest + 1 > capacity)
        return false;
    for (uint32_t i = 0; i < name + base; ++i)
        out[used++] = first[i];
    out[used++] = mark[0];
    out[used++] = mark[1];
    for (uint32_t i = dot; i < length; ++i)
        out[used++] = first[i];
    out[used] = '\0';
    return true;
}

bool eight_dot_three_name(const char* path, char* out, uint32_t capacity)
{
    uint32_t used = 0;
    uint32_t at = 0;
    for (;;) {
        uint32_t end = at;
        uint32_t dots = 0;
        uint32_t dot = 0;
        for (; path[end] != '\0' && !is_dos_separator(path[end]); ++end) {
            if (path[end] == '.' && dots++ == 0)
                dot = end;
        }
        if (dots == 0)
            dot = end;
        // The bytes of the part that DOS keeps: [at, base_end) and
        // [dot, ext_end).
        bool plain = dots <= 1 && dot > at;
        uint32_t base_end = plain && dot - at > 8 ? at + 8 : dot;
        uint32_t ext_end = plain && end - dot > 4 ? dot + 4 : end;
        if (!plain) {
            base_end = end;
            ext_end = end;
            dot = end;
        }
        uint32_t part = (base_end - at) + (ext_end - dot) + (path[end] != '\0' ? 1 : 0);
        if (used + part + 1 > capacity)
            return false;
        for (uint32_t i = at; i < base_end; ++i)
            out[used++] = path[i];
        for (uint32_t i = dot; i < ext_end; ++i)
            out[used++] = path[i];
        if (path[end] == '\0')
            break;
        out[used++] = path[end];
        at = end + 1;
    }
    out[used] = '\0';
    return true;
}

int file_failure(const char* path, const char* what, int status)
{
    Line line;
    start_line(&line);
    add_text(&line, path);
    add_text(&line, ": ");
    add_text(&line, what);
    print_failure(line);
    return status;
}

namespace {

// With --force each table is written under a temporary name beside its
// own, so that the old table stays until the new one is complete.
char temporary_paths[2][1040];

// `path` with its extension made ".$$$", a name that fits DOS as the path
// does; ".~~~" where the path's own extension starts with "$", so that the
// temporary is never the name of a table of the run, as DOS cuts names
// either.  False when it does not fit in `capacity` bytes.
bool temporary_name(const char* path, char* out, uint32_t capacity)
{
    uint32_t length = 0;
    uint32_t name = 0;
    uint32_t dot = 0;
    split_name(path, &name, &dot, &length);
    const char* extension = dot < length && path[dot + 1] == '$' ? ".~~~" : ".$$$";
    if (dot + 5 > capacity)
        return false;
    uint32_t used = 0;
    for (; used < dot; ++used)
        out[used] = path[used];
    for (uint32_t i = 0; i < 4; ++i)
        out[used++] = extension[i];
    out[used] = '\0';
    return true;
}

// What is under a name, as far as opening it for reading tells.  The seam
// has no call that asks for a folder, but every layer refuses to open one
// with its word for it: Windows' and the POSIX system's "Is a directory",
// DOS's "is a directory" (words.h).
enum Held { kHoldsNothing, kHoldsFile, kHoldsFolder };

int held_at(const char* path)
{
    int handle = plat_open_read(path);
    if (handle != kNoHandle) {
        plat_close(handle);
        return kHoldsFile;
    }
    const char* reason = plat_reason();
    bool folder = reason != nullptr && (same_text(reason, reason_text(kReasonDirectory)) ||
                                        same_text(reason, reason_text(kReasonDosDirectory)));
    return folder ? kHoldsFolder : kHoldsNothing;
}

// Closes and removes the files made so far, so that none stays half
// written.
void take_back(NewTable* files, uint32_t made)
{
    for (uint32_t i = 0; i < made; ++i) {
        if (files[i].handle != kNoHandle)
            plat_close(files[i].handle);
        files[i].handle = kNoHandle;
        plat_remove(files[i].written);
    }
}

bool write_all(int handle, const SwapPair* pairs, uint32_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pairs);
    uint32_t size = count * 2;
    uint32_t done = 0;
    while (done < size) {
        int32_t put = plat_write_at(handle, done, bytes + done, size - done);
        if (put <= 0)
            return false;
        done += static_cast<uint32_t>(put);
    }
    return true;
}

// Moves each complete temporary over its table's name, in order.  A move
// that fails leaves that name's old table, and the temporaries not moved
// are removed; where DOS removed the old table already, the new one stays
// under its temporary name, and the message says so.
int move_tables(NewTable* files, uint32_t count)
{
    // A folder under a table's name is never replaced: one found there
    // before the first move leaves every name as it was.
    for (uint32_t i = 0; i < count; ++i) {
        if (held_at(files[i].path) == kHoldsFolder) {
            take_back(files, count);
            return file_failure(files[i].path, "is a folder", kQvWrite);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (plat_rename(files[i].written, files[i].path))
            continue;
        Line line;
        start_line(&line);
        add_text(&line, files[i].path);
        add_text(&line, ": ");
        add_text(&line, plat_reason());
        uint32_t kept = !kRenameInOneStep && held_at(files[i].path) == kHoldsNothing ? 1 : 0;
        if (kept != 0) {
            add_text(&line, "; the new table is kept as ");
            add_text(&line, files[i].written);
        }
        if (i > 0) {
            add_text(&line, "; ");
            add_text(&line, files[0].path);
            add_text(&line, " holds the new table already");
        }
        print_failure(line);
        take_back(files + i + kept, count - i - kept);
        return kQvWrite;
    }
    return kQvDone;
}

}  // namespace

// Creates every table first, each as a new file, then writes, flushes and
// closes them; on any failure none of them is left.  With `replace` they
// are written under temporary names, and only once all are complete moved
// over their own names, old tables or not.
int write_tables(NewTable* files, uint32_t count, bool replace)
{
    for (uint32_t i = 0; i < count; ++i) {
        files[i].written = files[i].path;
        if (!replace)
            continue;
        if (!temporary_name(files[i].path, temporary_paths[i], sizeof temporary_paths[i]))
            return file_failure(files[i].path, reason_text(kReasonNameTooLong), kQvWrite);
        files[i].written = temporary_paths[i];
    }
    for (uint32_t i = 0; i < count; ++i) {
        files[i].handle = plat_create(files[i].written);
        if (files[i].handle >= 0)
            continue;
        int created = files[i].handle;
        files[i].handle = kNoHandle;
        // The line is made first: the calls after it may change the reason.
        Line line;
        start_line(&line);
        add_text(&line, files[i].written);
        add_text(&line, ": ");
        if (created != kFileExists)
            add_text(&line, plat_reason());
        else if (replace)
            add_text(&line, "exists already (--force writes the new table there first)");
        else
            add_text(&line, "exists already (--force replaces it)");
        take_back(files, i);
        // A table's own name may be a folder's, which a layer tells as a
        // name that is taken or as a refusal.
        if (!replace && held_at(files[i].path) == kHoldsFolder)
            return file_failure(files[i].path, "is a folder", kQvWrite);
        print_failure(line);
        return created == kFileExists ? kQvExists : kQvWrite;
    }
    for (uint32_t i = 0; i < count; ++i) {
        NewTable& f = files[i];
        bool ok = write_all(f.handle, f.pairs, f.count) && plat_sync(f.handle);
        // A close releases the handle even when it fails: it is never
        // closed twice.
        bool closed = plat_close(f.handle);
        f.handle = kNoHandle;
        if (!ok || !closed) {
            const char* reason = plat_reason();
            // The reason goes before the removals, which may change it.
            file_failure(f.path, reason, kQvWrite);
            take_back(files, count);
            return kQvWrite;
        }
    }
    return replace ? move_tables(files, count) : kQvDone;
}

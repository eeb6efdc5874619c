// SPDX-License-Identifier: MIT
// The table tool's writing of tables: their names (the second table's, the
// temporaries of --force, the 8.3 names of DOS), new files only, and with
// --force the moves over the old tables once all new ones are complete.
#ifndef QUORVEX_QVTABLE_WRITE_H
#define QUORVEX_QVTABLE_WRITE_H

#include <stdint.h>

#include "swap_table.h"

// A table to write: its path and pairs; `handle` and `written` (the path,
// or with --force its temporary) are the writer's.
struct NewTable {
    const char* path;
    const SwapPair* pairs;
    uint32_t count;
    int handle;
    const char* written;
};

// The second table's path: "-2" before the file name's extension.  With
// `eight_dot_three` the name before the dot keeps to eight characters, its
// base shortened as needed, and never equals the first's as DOS cuts it.
// False when the result does not fit in `capacity` bytes.
bool second_table_name(const char* first, bool eight_dot_three, char* out, uint32_t capacity);

// `path` as DOS names the file it makes, which keeps each name of a path to
// eight bytes before its dot and three after it and cuts a longer one
// without a word: each part cut so.  A part that DOS reads otherwise (".",
// "..", one that starts with a dot or holds two) stays as it is.  False
// when the result does not fit in `capacity` bytes.
bool eight_dot_three_name(const char* path, char* out, uint32_t capacity);

// Writes the `count` tables (at most two), each as a new file, or with
// `replace` (--force) under a temporary name first, moved over its own
// once all are complete; a folder under a table's name is never replaced.
// On any failure prints one line, leaves no new table (but where DOS
// removed an old one before a failed move, says so) and returns the
// table tool's status; kQvDone when all are written.
int write_tables(NewTable* files, uint32_t count, bool replace);

// "qvtable: PATH: WHAT" on standard error; returns `status`.
int file_failure(const char* path, const char* what, int status);

#endif

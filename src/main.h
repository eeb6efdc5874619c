// SPDX-License-Identifier: MIT
// Helpers of the entry routine, exposed for the tests.
#ifndef QUORVEX_MAIN_H
#define QUORVEX_MAIN_H

#include "platform/platform.h"

// How a table path is made from its source text.
enum TablePathRule {
    kPathAsGiven,        // the table file named on the command line
    kPathExtension,      // ".cxm" from the last "." of the whole path on
    kFileNameExtension,  // ".cxm" from the last "." after the last "/" on,
                         // unless only dots come before it in the file name
};

// Copies `source` into `out` (room for `capacity` bytes with the terminating
// zero); unless the rule keeps it as given, ".cxm" replaces everything from
// the rule's "." on, or is appended when there is none.  Returns false,
// leaving no usable path, when the result does not fit.
bool make_table_path(const char* source, TablePathRule rule, char* out,
                     uint32_t capacity);

// The file-name part of an executable path for the usage text: no drive, no
// directory, no extension, letters a-z upper-cased, at most capacity-1 bytes.
void make_program_name(const char* path, char* out, uint32_t capacity);

#endif

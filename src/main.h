// SPDX-License-Identifier: MIT
// Helpers of the entry routine, exposed for the tests.
#ifndef QUORVEX_MAIN_H
#define QUORVEX_MAIN_H

#include "platform/platform.h"

// Copies `source` into `out` (room for `capacity` bytes with the terminating
// zero); with `replace_extension`, ".cxm" replaces everything from the last
// "." of the whole text, or is appended when there is none.  Returns false,
// leaving no usable path, when the result does not fit.
bool make_table_path(const char* source, bool replace_extension, char* out,
                     uint32_t capacity);

// The file-name part of an executable path for the usage text: no drive, no
// directory, no extension, letters a-z upper-cased, at most capacity-1 bytes.
void make_program_name(const char* path, char* out, uint32_t capacity);

#endif

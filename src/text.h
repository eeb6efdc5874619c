// SPDX-License-Identifier: MIT
// Small text rules that both programs share: equal texts, the help flags,
// and where a path's file name and extension start.  Pure functions: no
// output, no system.
#ifndef QUORVEX_TEXT_H
#define QUORVEX_TEXT_H

#include <stdint.h>

// Whether the two zero-terminated texts are equal, byte for byte.
bool same_text(const char* a, const char* b);

// Whether `arg` asks for help: "--help" and "-h", and "/?" where the build
// is DOS-like (config.h).
bool asks_for_help(const char* arg);

// The length of a zero-terminated text.
uint32_t text_length(const char* text);

// Where the file name of `path` starts: past its last "/", and with
// `dos_separators` also past its last "\" or ":".
uint32_t file_name_at(const char* path, bool dos_separators);

// Where the extension of the name that starts at `name` in `path` starts:
// at its last ".", or at the end of the path when it has none.  Without
// `leading_dots` a "." counts only after a byte other than "." of the name,
// so that the dots that begin a name (".quorvex") start no extension.
uint32_t extension_at(const char* path, uint32_t name, bool leading_dots);

#endif

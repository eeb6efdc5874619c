// SPDX-License-Identifier: MIT
#include "text.h"

#include "platform/config.h"

// Walks zero-terminated texts byte by byte; file_name_at returns an offset from the path's start,
// which extension_at takes as its name.
bool same_text(const char* a, const char* b)
{
    // Testing a alone is enough: if b ends first, the bytes differ and the loop stops.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool asks_for_help(const char* arg)
{
    return same_text(arg, "--help") || same_text(arg, "-h") ||
           (kDosLikePlatform && same_text(arg, "/?"));
}

uint32_t text_length(const char* text)
{
    uint32_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

uint32_t file_name_at(const char* path, bool dos_separators)
{
    uint32_t name = 0;
    for (uint32_t i = 0; path[i] != '\0'; ++i) {
        char c = path[i];
        // A path that ends in a separator yields its terminator's offset, an empty name.
        if (c == '/' || (dos_separators && (c == '\\' || c == ':')))
            name = i + 1;
    }
    return name;
}

uint32_t extension_at(const char* path, uint32_t name, bool leading_dots)
{
    uint32_t dot = name;
    bool found = false;
    bool named = leading_dots;
    uint32_t i = name;
    for (; path[i] != '\0'; ++i) {
        if (path[i] == '.' && named) {
            dot = i;
            found = true;
        } else if (path[i] != '.') {
            named = true;
        }
    }
    // With name 0 and leading_dots false, ".quorvex" gives 8, its end, and ".a.b" gives 2.
    return found ? dot : i;
}

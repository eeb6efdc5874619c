// SPDX-License-Identifier: MIT
// The message formatter shared by the platform layers: it understands
// exactly "%s" (a zero-terminated text) and hands every output byte to `put`.
// The texts given for "%s" are names (a table path, the program's name), so
// a byte below 0x20 or 0x7F goes out as "\x" and two lower-case hex digits:
// a name can then neither end a line early nor send a terminal a control
// sequence.  Freestanding: no library call, so the DOS build can use it too.
#ifndef QUORVEX_PLATFORM_FORMAT_H
#define QUORVEX_PLATFORM_FORMAT_H

#include <stdarg.h>

template <typename Put>
void format_name_byte(char c, Put put)
{
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
        put(c);
        return;
    }
    const char* hex = "0123456789abcdef";
    put('\\');
    put('x');
    put(hex[b >> 4]);
    put(hex[b & 0x0f]);
}

template <typename Put>
void format_message(const char* format, va_list args, Put put)
{
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const char* s = va_arg(args, const char*); *s != '\0'; ++s)
                format_name_byte(*s, put);
            ++p;
        } else {
            put(*p);
        }
    }
}

#endif

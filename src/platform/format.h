// SPDX-License-Identifier: MIT
// The message formatter shared by the platform layers that print on their
// own: it understands exactly "%s" (a zero-terminated text) and "%i" (a
// SwapCount, as an unsigned decimal) and hands every output byte to `put`.
// Freestanding: no library call, so the DOS build can use it as it is.
#ifndef QUORVEX_PLATFORM_FORMAT_H
#define QUORVEX_PLATFORM_FORMAT_H

#include <stdarg.h>

#include "platform/platform.h"

template <typename Put>
void format_count(SwapCount n, Put put)
{
    char digits[20];  // 2^64 - 1 has 20 digits
    int used = 0;
    do {
        digits[used++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (used > 0)
        put(digits[--used]);
}

template <typename Put>
void format_message(const char* format, va_list args, Put put)
{
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const char* s = va_arg(args, const char*); *s != '\0'; ++s)
                put(*s);
            ++p;
        } else if (p[0] == '%' && p[1] == 'i') {
            format_count(va_arg(args, SwapCount), put);
            ++p;
        } else {
            put(*p);
        }
    }
}

#endif

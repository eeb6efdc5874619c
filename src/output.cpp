// SPDX-License-Identifier: MIT
#include "output.h"

#include <stdarg.h>

#include "outcomes.h"
#include "progress.h"

namespace {

// Formats messages into two fixed buffers, one per standard stream, and hands them to the platform
// when a buffer fills, a line ends on a terminal or standard error, or a flush is asked for. The
// print functions all go through format, which ends the progress line first. Before anything goes
// to standard error, standard output is flushed, which keeps the two in order.
enum { kBufferSize = 256 };

struct Stream {
    int id;
    int terminal;  // -1 not yet asked
    uint32_t used;
    char bytes[kBufferSize];
};

Stream out_stream = {kStdout, -1, 0, {}};
Stream err_stream = {kStderr, -1, 0, {}};

// A stream that fails to take bytes loses them: the closing status is what
// tells a caller how the run ended.
void flush(Stream* s)
{
    if (s->used > 0)
        plat_write_stream(s->id, s->bytes, s->used);
    s->used = 0;
}

bool is_terminal(Stream* s)
{
    // The platform is asked once, at the first line end that needs to know, and the answer is
    // kept.
    if (s->terminal < 0)
        s->terminal = plat_is_terminal(s->id) ? 1 : 0;
    return s->terminal == 1;
}

void put(Stream* s, char c)
{
    // Flushing comes before the store, so a full buffer waits until byte 257 arrives.
    if (s->used == kBufferSize)
        flush(s);
    s->bytes[s->used++] = c;
}

void put_line_end(Stream* s)
{
    for (const char* p = QUORVEX_LINE_END; *p != '\0'; ++p)
        put(s, *p);
    if (s == &err_stream || is_terminal(s))
        flush(s);
}

void put_name_byte(Stream* s, char c)
{
    // Unsigned, because a negative char would fail the range test: bytes from 0x80 up pass
    // unchanged, while 0x1b becomes \x1b.
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
        put(s, c);
        return;
    }
    const char* hex = "0123456789abcdef";
    put(s, '\\');
    put(s, 'x');
    put(s, hex[b >> 4]);
    put(s, hex[b & 0x0f]);
}

void format(Stream* s, const char* text, va_list args)
{
    // A progress line on the terminal gives way, so that every message
    // starts a line of its own.
    end_progress();
    for (const char* p = text; *p != '\0'; ++p) {
        // Any other "%" is printed as it stands and takes no argument.
        if (p[0] == '%' && p[1] == 's') {
            // Line feeds inside an argument are escaped here and never reach put_line_end.
            for (const char* n = va_arg(args, const char*); *n != '\0'; ++n)
                put_name_byte(s, *n);
            ++p;
        } else if (*p == '\n') {
            put_line_end(s);
        } else {
            put(s, *p);
        }
    }
}

}  // namespace

void print_out(const char* text, ...)
{
    va_list args;
    va_start(args, text);
    format(&out_stream, text, args);
    va_end(args);
}

int print_outcome(int status, ...)
{
    const char* message = outcome_message(status);
    // A status with no closing line prints nothing and is still returned.
    if (message == nullptr)
        return status;
    va_list args;
    va_start(args, status);
    format(&out_stream, message, args);
    va_end(args);
    return status;
}

void print_err(const char* text, ...)
{
    flush(&out_stream);
    va_list args;
    va_start(args, text);
    format(&err_stream, text, args);
    va_end(args);
}

void print_reason(const char* name, const char* reason)
{
    print_err("quorvex: %s: %s\n", name, reason != nullptr ? reason : "unknown error");
}

void flush_output()
{
    flush(&out_stream);
    flush(&err_stream);
}

void write_progress_text(const char* text, uint32_t length)
{
    flush(&out_stream);
    flush(&err_stream);
    plat_write_stream(kStderr, text, length);
}

const char* decimal_text(FilePos value, char* out, uint32_t capacity)
{
    char* p = out + capacity - 1;
    *p = '\0';
    // Digits are written backwards from the end, so 120 stores 0, 2, 1 and the result starts
    // inside `out`, not at its front. Testing after the first digit makes zero print as "0".
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && p > out);
    return p;
}

// SPDX-License-Identifier: MIT
#include "output.h"

#include <stdarg.h>

#include "outcomes.h"

namespace {

// Each stream holds at most this many bytes back; put empties a full buffer, so longer messages go
// out in several writes.
enum { kBufferSize = 256 };

struct Stream {
    int id;
    int terminal;  // -1 not yet asked
    uint32_t used;
    char bytes[kBufferSize];
};

Stream out_stream = {kStdout, -1, 0, {}};
Stream err_stream = {kStderr, -1, 0, {}};

const char* program_name = "quorvex";

// The status line on standard error: whether one is showing, and how many
// bytes of text the line last drawn took.
enum { kStatusLineSize = 80 };
bool status_shown;
uint32_t status_width;

// A stream that fails to take bytes loses them: the closing status is what
// tells a caller how the run ended.
void flush(Stream* s)
{
    if (s->used > 0)
        plat_write_stream(s->id, s->bytes, s->used);
    // Emptied even when the write failed, so that put finds room after a flush.
    s->used = 0;
}

bool is_terminal(Stream* s)
{
    // The platform is asked once per stream, and the answer is kept.
    if (s->terminal < 0)
        s->terminal = plat_is_terminal(s->id) ? 1 : 0;
    return s->terminal == 1;
}

void put(Stream* s, char c)
{
    if (s->used == kBufferSize)
        flush(s);
    s->bytes[s->used++] = c;
}

void put_line_end(Stream* s)
{
    for (const char* p = QUORVEX_LINE_END; *p != '\0'; ++p)
        put(s, *p);
    // Standard error goes out at each line end without asking about a terminal.
    if (s == &err_stream || is_terminal(s))
        flush(s);
}

void put_name_byte(Stream* s, char c)
{
    // Where char is signed, bytes from 0x80 on would be negative and get escaped; as unsigned they
    // pass through, so UTF-8 names stay readable. A line feed, 0x0A, becomes "\x0a".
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
    clear_status_line();
    for (const char* p = text; *p != '\0'; ++p) {
        // Only "%s" takes an argument, which must not be null; any other "%" is printed as it
        // stands.
        if (p[0] == '%' && p[1] == 's') {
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
    // An unknown status prints nothing but is still returned.
    if (message == nullptr)
        return status;
    va_list args;
    va_start(args, status);
    format(&out_stream, message, args);
    va_end(args);
    return status;
}

void print_word(int word, ...)
{
    va_list args;
    va_start(args, word);
    format(&out_stream, word_text(static_cast<Word>(word)), args);
    va_end(args);
}

void print_err(const char* text, ...)
{
    flush(&out_stream);
    va_list args;
    va_start(args, text);
    format(&err_stream, text, args);
    va_end(args);
}

void set_program_name(const char* program)
{
    // Only the pointer is kept, so the text must outlive every later message that names the
    // program.
    program_name = program;
}

void print_reason(const char* name, const char* reason, const char* after)
{
    print_err("%s: %s: %s%s\n", program_name, name,
              reason != nullptr ? reason : word_text(kWordUnknownError), after);
}

void flush_output()
{
    flush(&out_stream);
    flush(&err_stream);
}

void write_status_line(const char* text, uint32_t length)
{
    char line[kStatusLineSize];
    uint32_t used = 0;
    for (; used < length && used < kStatusLineSize; ++used)
        line[used] = text[used];
    // After a 40-byte line, a 30-byte one gets 10 blanks, which hide the old tail.
    while (used < status_width && used < kStatusLineSize)
        line[used++] = ' ';
    // Buffered text goes first, since the line itself bypasses the buffers.
    flush(&out_stream);
    flush(&err_stream);
    plat_write_stream(kStderr, line, used);
    status_shown = true;
    status_width = length;
}

void clear_status_line()
{
    if (!status_shown)
        return;
    status_shown = false;
    // Blanks over the text, at most 78 of them: the whole is one 80-byte
    // write, as the line drawn was.
    enum { kMostBlanks = kStatusLineSize - 2 };
    char blanks[kMostBlanks + 2];
    uint32_t used = 0;
    blanks[used++] = '\r';
    // The width counts the line's leading "\r" too. A width of 30 gives 30 blanks and a 32-byte
    // write; from 78 on, the blanks stop at index 78 and the last "\r" takes index 79.
    while (used <= status_width && used <= kMostBlanks)
        blanks[used++] = ' ';
    blanks[used++] = '\r';
    flush(&out_stream);
    flush(&err_stream);
    plat_write_stream(kStderr, blanks, used);
}

const char* decimal_text(FilePos value, char* out, uint32_t capacity)
{
    char* p = out + capacity - 1;
    *p = '\0';
    // Digits are filled in from the right: 305 stores 5, 0, 3. The body runs once even for 0,
    // giving "0". The result points into `out`, usually past its start, and lasts only as long as
    // that buffer.
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && p > out);
    return p;
}

void start_line(Line* line, uint32_t limit)
{
    line->used = 0;
    // The cap keeps one byte free for the terminating zero that add_text writes at `used`.
    line->limit = limit < kLineSize - 1 ? limit : kLineSize - 1;
    line->text[0] = '\0';
}

void add_text(Line* line, const char* text)
{
    for (; *text != '\0' && line->used < line->limit; ++text)
        line->text[line->used++] = *text;
    line->text[line->used] = '\0';
}

void add_number(Line* line, FilePos value)
{
    char digits[24];
    add_text(line, decimal_text(value, digits, sizeof digits));
}

void print_failure(const Line& line)
{
    // The text goes in as an argument, so a "%" in it is not interpreted and control bytes are
    // escaped.
    print_err("%s: %s\n", program_name, line.text);
}

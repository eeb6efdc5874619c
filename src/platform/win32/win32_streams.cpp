// SPDX-License-Identifier: MIT
// The Windows layer's two output streams: UTF-8 text from the core, to a
// console as UTF-16 through WriteConsoleW and to a file or pipe as the
// bytes, a lone surrogate as U+FFFD either way.
#include "win32_layer.h"

using namespace win32_layer;

// ---- Text conversion ------------------------------------------------------

namespace {

const uint32_t kReplacement = 0xFFFD;

}  // namespace

namespace win32_layer {

// One byte into the decoder (Utf8Decoder, win32_layer.h).
int utf8_feed(Utf8Decoder* d, uint8_t byte, uint32_t* points)
{
    int made = 0;
    if (d->pending > 0) {
        if ((byte & 0xC0) == 0x80) {
            d->code = (d->code << 6) | (byte & 0x3Fu);
            if (--d->pending > 0)
                return 0;
            bool fits = d->code >= d->minimum && d->code <= 0x10FFFF;
            d->broken = d->broken || !fits;
            points[0] = fits ? d->code : kReplacement;
            return 1;
        }
        d->pending = 0;
        d->broken = true;
        points[made++] = kReplacement;
    }
    if (byte < 0x80) {
        points[made++] = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        d->code = byte & 0x1Fu;
        d->minimum = 0x80;
        d->pending = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        d->code = byte & 0x0Fu;
        d->minimum = 0x800;
        d->pending = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        d->code = byte & 0x07u;
        d->minimum = 0x10000;
        d->pending = 3;
    } else {
        d->broken = true;
        points[made++] = kReplacement;
    }
    return made;
}

// Stores one code point as UTF-16; gives the units used (1 or 2).
int put_utf16(uint32_t point, wchar_t* out)
{
    if (point < 0x10000) {
        out[0] = static_cast<wchar_t>(point);
        return 1;
    }
    point -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (point >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    return 2;
}

// ---- Standard output and standard error ---------------------------------

Output outputs[2];  // standard output, standard error

}  // namespace win32_layer

namespace {

enum { kOutputUnits = 1024, kOutputBytes = 1024 };

wchar_t output_units[kOutputUnits];
char output_bytes[kOutputBytes];

const char kReplacementBytes[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

Output* output_of(int stream)
{
    return stream == kStdout ? &outputs[0] : stream == kStderr ? &outputs[1] : nullptr;
}

// What cannot be written is dropped; the run's status stands.
bool write_all(Output* output, const void* data, uint32_t count, bool wide)
{
    uint32_t done = 0;
    while (output->os != nullptr && done < count) {
        DWORD put = 0;
        BOOL ok = wide ? WriteConsoleW(output->os, static_cast<const wchar_t*>(data) + done,
                                       count - done, &put, nullptr)
                       : WriteFile(output->os, static_cast<const char*>(data) + done,
                                   count - done, &put, nullptr);
        if (!ok || put == 0)
            output->os = nullptr;
        done += put;
    }
    return output->os != nullptr;
}

// UTF-16 units for the console.  A surrogate pair is stored as a whole, and
// the units are handed over only where a whole code point ends, so no pair
// is ever split between two WriteConsoleW calls.
bool write_console(Output* output, const char* bytes, uint32_t count)
{
    uint32_t used = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t points[2];
        int made = utf8_feed(&output->decoder, static_cast<uint8_t>(bytes[i]), points);
        for (int k = 0; k < made; ++k) {
            uint32_t point = points[k];
            if (point >= 0xD800 && point <= 0xDFFF)
                point = kReplacement;
            if (used + 2 > kOutputUnits) {
                ok = write_all(output, output_units, used, true) && ok;
                used = 0;
            }
            used += static_cast<uint32_t>(put_utf16(point, output_units + used));
        }
    }
    return write_all(output, output_units, used, true) && ok;
}

// Bytes for a file or pipe, through `output_bytes`.
struct ByteRun {
    Output* output;
    uint32_t used;
    bool ok;
};

void put_byte(ByteRun* run, uint8_t byte)
{
    if (run->used == kOutputBytes) {
        run->ok = write_all(run->output, output_bytes, run->used, false) && run->ok;
        run->used = 0;
    }
    output_bytes[run->used++] = static_cast<char>(byte);
}

bool write_redirected(Output* output, const char* bytes, uint32_t count)
{
    ByteRun run = {output, 0, true};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byte = static_cast<uint8_t>(bytes[i]);
        uint32_t held = output->held_count;
        if (held == 1 && byte >= 0xA0 && byte <= 0xBF) {
            output->held[output->held_count++] = byte;
            continue;
        }
        if (held == 2 && (byte & 0xC0) == 0x80) {
            for (int k = 0; k < 3; ++k)
                put_byte(&run, static_cast<uint8_t>(kReplacementBytes[k]));
            output->held_count = 0;
            continue;
        }
        // Anything else ends what was held: those bytes were no surrogate.
        for (uint32_t k = 0; k < held; ++k)
            put_byte(&run, output->held[k]);
        output->held_count = 0;
        if (byte == 0xED) {
            output->held[0] = byte;
            output->held_count = 1;
        } else {
            put_byte(&run, byte);
        }
    }
    return write_all(output, output_bytes, run.used, false) && run.ok;
}

}  // namespace

// At the end of the run: a sequence still cut off is no character.
void win32_layer::finish_output(Output* output)
{
    bool cut = output->console ? output->decoder.pending > 0 : output->held_count > 0;
    output->held_count = 0;
    output->decoder.pending = 0;
    if (cut)
        plat_write_stream(output == &outputs[0] ? kStdout : kStderr, kReplacementBytes, 3);
}

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    Output* output = output_of(stream);
    if (output == nullptr || output->os == nullptr)
        return false;
    return output->console ? write_console(output, bytes, count)
                           : write_redirected(output, bytes, count);
}

// A console, not merely a character device: NUL is one too, and a file or
// pipe is neither.
bool plat_is_terminal(int stream)
{
    Output* output = output_of(stream);
    return output != nullptr && output->console;
}

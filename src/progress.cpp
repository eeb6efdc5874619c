// SPDX-License-Identifier: MIT
#include "progress.h"

#include "output.h"

namespace {

enum {
    kFirstDrawMs = 1000,  // a run shorter than this shows nothing
    kRedrawMs = 250,
    kProgressWidth = 80,  // the most bytes of the line, its "\r" included
};

struct Progress {
    bool active;  // a pass is running and standard error is a terminal
    FilePos total;
    uint32_t start_ms;
    uint32_t drawn_ms;
};

Progress progress;

// A size with one decimal in the largest unit that keeps it at 1 or more.
void add_size(Line* line, FilePos bytes)
{
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    FilePos unit = 1;
    uint32_t which = 0;
    while (which + 1 < sizeof kUnits / sizeof kUnits[0] && bytes / unit >= 1024) {
        unit *= 1024;
        ++which;
    }
    add_number(line, bytes / unit);
    if (which > 0) {
        FilePos tenth = (bytes % unit) / (unit / 10 + 1);
        add_text(line, ".");
        add_number(line, tenth > 9 ? 9 : tenth);
    }
    add_text(line, " ");
    add_text(line, kUnits[which]);
}

void add_two_digits(Line* line, FilePos value)
{
    if (value < 10)
        add_text(line, "0");
    add_number(line, value);
}

void draw(FilePos done, uint32_t elapsed_ms)
{
    FilePos total = progress.total;
    FilePos percent = total >= 0x01000000 ? done / (total / 100) : done * 100 / total;
    // Bytes a second from whole milliseconds, without overflowing 32 bits.
    FilePos rate = done / elapsed_ms * 1000 + done % elapsed_ms * 1000 / elapsed_ms;
    Line line;
    start_line(&line, kProgressWidth);
    add_text(&line, "\r");
    add_number(&line, percent > 100 ? 100 : percent);
    add_text(&line, "%  ");
    add_size(&line, done);
    add_text(&line, " of ");
    add_size(&line, total);
    add_text(&line, "  ");
    add_size(&line, rate);
    add_text(&line, "/s");
    if (rate > 0 && done < total) {
        FilePos left = (total - done) / rate;
        add_text(&line, "  ");
        add_number(&line, left / 60);
        add_text(&line, ":");
        add_two_digits(&line, left % 60);
        add_text(&line, " left");
    }
    write_status_line(line.text, line.used);
}

}  // namespace

void begin_progress(FilePos total)
{
    progress = Progress{false, total, 0, 0};
    if (total == 0 || !plat_is_terminal(kStderr))
        return;
    progress.active = true;
    progress.start_ms = plat_millis();
    progress.drawn_ms = progress.start_ms;
}

void show_progress(FilePos done)
{
    if (!progress.active)
        return;
    uint32_t now = plat_millis();
    uint32_t elapsed = now - progress.start_ms;
    if (elapsed < kFirstDrawMs || now - progress.drawn_ms < kRedrawMs)
        return;
    progress.drawn_ms = now;
    draw(done, elapsed);
}

// SPDX-License-Identifier: MIT
#include "dos_args.h"

namespace {

// Splits a DOS command tail into an argv array. Each round skips blanks, then copies one argument
// into `text`, where its argv entry points, so `text` must outlive argv. A carriage return, a zero
// byte or `length` ends the tail, even inside quotes.
bool ends_tail(char c)
{
    return c == '\r' || c == '\0';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

int split_command_tail(const char* tail, uint32_t length, const char* program,
                       char* text, const char** argv, int max_args)
{
    int argc = 0;
    argv[argc++] = program;
    uint32_t i = 0;
    uint32_t out = 0;
    for (;;) {
        while (i < length && is_blank(tail[i]))
            ++i;
        if (i >= length || ends_tail(tail[i]) || argc >= max_args)
            break;
        argv[argc++] = text + out;
        bool quoted = false;
        while (i < length && !ends_tail(tail[i])) {
            char c = tail[i];
            // Only a backslash right before a quote is dropped; those in C:\DIR\FILE stay.
            if (c == '\\' && i + 1 < length && tail[i + 1] == '"') {
                text[out++] = '"';
                i += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else if (is_blank(c) && !quoted) {
                break;
            } else {
                text[out++] = c;
                ++i;
            }
        }
        text[out++] = '\0';
    }
    // The closing null is not counted in max_args, so argv needs max_args + 1 slots.
    argv[argc] = nullptr;
    return argc;
}

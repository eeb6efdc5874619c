// SPDX-License-Identifier: MIT
// Prints the tool's outcome table, one "STATUS<TAB>MESSAGE" line each, with
// the message's line ends written as "\n", and the version as "version
// V": what the man page's check and the test drivers compare against.
#include <cstdio>

#include "outcomes.h"

int main()
{
    std::printf("version\t%s\n", QUORVEX_VERSION);
    for (const RunOutcome& outcome : kOutcomes) {
        std::printf("%d\t", outcome.status);
        for (const char* p = outcome.message; *p != '\0'; ++p) {
            if (*p == '\n')
                std::fputs("\\n", stdout);
            else
                std::putchar(*p);
        }
        std::putchar('\n');
    }
    return 0;
}

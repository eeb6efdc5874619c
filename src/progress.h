// SPDX-License-Identifier: MIT
// The progress line of a long run, on standard error when it is a terminal.
// It is drawn through output's status line (output.h), which clears it
// before every message; output knows nothing of progress.
#ifndef QUORVEX_PROGRESS_H
#define QUORVEX_PROGRESS_H

#include "platform/platform.h"

// Starts the clock for a pass over `total` bytes.
void begin_progress(FilePos total);

// Reports `done` bytes of the total passed.  After about a second, and then
// a few times a second, redraws one line: percentage, bytes done of the
// total, rate and time left.  Costs a clock read per call, and nothing when
// standard error is not a terminal.
void show_progress(FilePos done);

#endif

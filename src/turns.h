// SPDX-License-Identifier: MIT
// The workers' turns: chunk k of a pass is finished (checked, written back,
// reported) only after chunk k-1, so the file is always rewritten up to one
// point.  The counter is the core's own; a worker that finds its turn not
// come spins a while, then sleeps on the layer's wait (platform/workers.h).
#ifndef QUORVEX_TURNS_H
#define QUORVEX_TURNS_H

#include <stdint.h>

// Sets the counter to turn 0; called before the workers start.
void reset_turns();

// Blocks until the counter reaches `turn`; true when the worker had to be
// put to sleep for it (the sign of processors that others hold).  The
// turns waited for are never more than the workers apart, so the counter
// keeps the low 32 bits of a chunk's number.
bool wait_turn(uint64_t turn);

// Ends the turn in hand: the counter moves on and sleepers are woken.
// Whatever a worker stored before is seen by the worker whose turn follows.
void end_turn();

#endif

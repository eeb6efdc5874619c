// SPDX-License-Identifier: MIT
// The seam's worker calls: how many workers a pass may run, the threads
// that run them, and the wait and wake on a word of memory that their turns
// (src/turns.h) are built on.  The core owns the turns and their counter;
// a layer only starts threads and puts a thread to sleep on a word until
// another wakes it.  POSIX implements these in posix/posix_workers.cpp; the
// one-stream builds (Windows, DOS) take them from one_worker.cpp, where no
// thread is started and a wait never sleeps.
#ifndef QUORVEX_PLATFORM_WORKERS_H
#define QUORVEX_PLATFORM_WORKERS_H

#include <stdint.h>

#include "platform/config.h"

// How many workers are worth running here: 1 to kMaxWorkers (the worker
// policy).  A worker waiting for its turn spins first, so no more run than
// the processors the process may use.
int plat_worker_limit();

// Runs work(1) to work(count - 1) on threads of their own and work(0) on
// the calling one, and returns when all have returned; `count` is at most
// kMaxWorkers.  Whatever the caller stored before the call is seen by every
// worker, and whatever the workers stored is seen by the caller once it
// returns.  False, having run none of them, when the threads cannot be
// started (or this build has none).  One pass at a time.
bool plat_run_workers(int count, void (*work)(int worker));

// Puts the calling thread to sleep while `*word` holds `value`, until
// plat_wake_all is called on the word; returns at once when it holds
// another value already.  May also return early, for no reason: the caller
// looks at the word again and waits again if need be.  The word is read and
// written by the core with the compiler's atomic operations; the layer
// only compares it.  A build without threads returns at once.
void plat_wait_word(const uint32_t* word, uint32_t value);

// Wakes every thread that plat_wait_word put to sleep on `word`.
void plat_wake_all(const uint32_t* word);

// The processor the calling thread runs on now, or -1 where the system
// does not tell (or a build without threads).
int plat_processor();

// Moves the calling thread off `processor` onto another one the process
// may use, where the system lets it choose; it may later be moved back.
// Does nothing where it cannot.  The turns call it when a worker finds
// itself on the processor of the worker it waits for: the system tends to
// wake a sleeper on the processor of the thread that woke it, and two
// workers packed onto one processor take their turns one after the other.
void plat_move_off(int processor);

#endif

// SPDX-License-Identifier: MIT
#include "turns.h"

#include "platform/workers.h"

namespace {

// The turn due, and how many workers sleep on it.  All atomic: the layer's
// wait only compares the word; the order of the stores and loads below is
// what keeps a wake from being missed.
uint32_t turn_due;
uint32_t sleepers;
// The processor of the worker whose turn it is, as it began the turn
// (-1: unknown).
int32_t holder;

// Spins before sleeping: the worker before usually ends its turn within
// microseconds, and a sleep and a wake cost more than that.
enum { kTurnSpins = 2000 };

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Spins, then sleeps, until the counter reaches `want`; true when it slept.
bool wait_long(uint32_t want)
{
    for (int spin = 0; spin < kTurnSpins; ++spin) {
        if (__atomic_load_n(&turn_due, __ATOMIC_ACQUIRE) == want)
            return false;
        relax();
    }
    // Counted as a sleeper before the word is read: end_turn, which moves
    // the word before it looks at the count, then either sees this sleeper
    // and wakes it, or moved the word before this read of it.
    __atomic_add_fetch(&sleepers, 1u, __ATOMIC_SEQ_CST);
    for (;;) {
        uint32_t now = __atomic_load_n(&turn_due, __ATOMIC_SEQ_CST);
        if (now == want)
            break;
        plat_wait_word(&turn_due, now);
    }
    __atomic_sub_fetch(&sleepers, 1u, __ATOMIC_SEQ_CST);
    return true;
}

}  // namespace

void reset_turns()
{
    __atomic_store_n(&turn_due, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&holder, -1, __ATOMIC_RELAXED);
}

bool wait_turn(uint64_t turn)
{
    const uint32_t want = static_cast<uint32_t>(turn);
    bool slept = false;
    if (__atomic_load_n(&turn_due, __ATOMIC_ACQUIRE) != want) {
        // A worker on the processor of the one it waits for would only
        // keep it from finishing: it moves first.
        int here = plat_processor();
        if (here >= 0 && here == __atomic_load_n(&holder, __ATOMIC_RELAXED))
            plat_move_off(here);
        slept = wait_long(want);
    }
    __atomic_store_n(&holder, plat_processor(), __ATOMIC_RELAXED);
    return slept;
}

void end_turn()
{
    __atomic_add_fetch(&turn_due, 1u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&sleepers, __ATOMIC_SEQ_CST) != 0)
        plat_wake_all(&turn_due);
}

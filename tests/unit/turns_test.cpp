// SPDX-License-Identifier: MIT
// The workers' turns over the POSIX layer's futex wait and wake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "turns.h"

namespace {

// A worker whose turn is long in coming goes to sleep, and the end of the
// turn before wakes it: no wake is lost, and it says it slept.
TEST(Turns, SleeperIsWokenByTheTurnBefore)
{
    reset_turns();
    bool slept = false;
    std::thread later([&] { slept = wait_turn(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    end_turn();
    later.join();
    EXPECT_TRUE(slept);
    // The turn that was due at once is taken awake.
    EXPECT_FALSE(wait_turn(1));
}

// Four workers taking turns in a round: each turn is taken in order, and
// what one worker stored in its turn is seen by the next (the shared count
// is not atomic; ThreadSanitizer builds check the ordering).  Short sleeps
// now and then send workers through the futex too.
TEST(Turns, RoundsKeepOrderAndHandOverStores)
{
    enum { kWorkers = 4, kTurns = 20000 };
    reset_turns();
    uint64_t count = 0;
    bool in_order = true;
    std::thread threads[kWorkers];
    for (int w = 0; w < kWorkers; ++w) {
        threads[w] = std::thread([&, w] {
            for (uint64_t turn = static_cast<uint64_t>(w); turn < kTurns; turn += kWorkers) {
                wait_turn(turn);
                in_order = in_order && count == turn;
                ++count;
                if (turn % 997 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                end_turn();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(count, static_cast<uint64_t>(kTurns));
}

}  // namespace

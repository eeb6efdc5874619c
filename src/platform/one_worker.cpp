// SPDX-License-Identifier: MIT
// The worker calls of a platform whose pass runs one stream (Windows, DOS):
// no threads are started, so the pass never waits for a turn.  The turn
// counter is kept all the same, so that the calls do what the seam says.
#include "platform/platform.h"

namespace {

FilePos turn_due;

}  // namespace

int plat_worker_limit()
{
    return 1;
}

bool plat_run_workers(int /*count*/, void (*/*work*/)(int))
{
    turn_due = 0;
    return false;
}

// With one stream the turn asked for is always the one due.
bool plat_wait_turn(FilePos /*turn*/)
{
    return false;
}

void plat_end_turn()
{
    ++turn_due;
}

// SPDX-License-Identifier: MIT
// The worker calls of a platform whose pass runs one stream (Windows, DOS):
// no threads are started, so the pass never waits for a turn.
#include "platform/platform.h"

int plat_worker_limit()
{
    return 1;
}

bool plat_run_workers(int /*count*/, void (*/*work*/)(int))
{
    return false;
}

void plat_wait_turn(const FilePos* /*due*/, FilePos /*turn*/) {}

void plat_end_turn(FilePos* due)
{
    ++*due;
}

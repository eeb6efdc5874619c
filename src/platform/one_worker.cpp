// SPDX-License-Identifier: MIT
// The worker calls of a platform whose pass runs one stream (Windows, DOS):
// no threads are started, so the pass never waits for a turn.  The turn
// counter is kept all the same, so that the calls do what the seam says.
// A record kept "in the background" is kept at once, for the same reason.
#include "platform/platform.h"

namespace {

FilePos turn_due;
int record_started;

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

void plat_record_start(int handle, const char* path, const void* bytes, uint32_t count)
{
    record_started = plat_record_write(handle, path, bytes, count);
}

int plat_record_finish()
{
    return record_started;
}

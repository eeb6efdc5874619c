// SPDX-License-Identifier: MIT
// The worker calls of a platform whose pass runs one stream (Windows, DOS):
// no threads are started, so nothing ever waits on a word.  A record kept
// "in the background" is kept at once, for the same reason.
#include "platform/platform.h"
#include "platform/workers.h"

namespace {

int record_started;

}  // namespace

int plat_worker_limit()
{
    return 1;
}

bool plat_run_workers(int /*count*/, void (*/*work*/)(int))
{
    return false;
}

// No other thread could move the word: a wait returns at once.
void plat_wait_word(const uint32_t* /*word*/, uint32_t /*value*/)
{
}

void plat_wake_all(const uint32_t* /*word*/)
{
}

int plat_processor()
{
    return -1;
}

void plat_move_off(int /*processor*/)
{
}

void plat_record_start(int handle, const char* path, const void* bytes, uint32_t count)
{
    record_started = plat_record_write(handle, path, bytes, count);
}

int plat_record_finish()
{
    return record_started;
}

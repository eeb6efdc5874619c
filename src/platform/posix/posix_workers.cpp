// SPDX-License-Identifier: MIT
// The POSIX layer's workers: the threads of a pass, the gate they wait at
// until all of them are started, and the wait and wake of their turns on a
// futex.  Threads are started and joined, and futexes used, through the
// layer's table of system calls.
#include "platform/workers.h"
#include "platform/posix/posix_calls.h"

#include <pthread.h>
#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

// One lock and one condition for the gate the workers wait at until all of
// them are started.
pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gate_moved = PTHREAD_COND_INITIALIZER;

enum Gate { kGateShut, kGateOpen, kGateAbandoned };
Gate gate = kGateShut;
void (*worker_work)(int);

void* run_worker(void* index)
{
    pthread_mutex_lock(&gate_lock);
    while (gate == kGateShut)
        pthread_cond_wait(&gate_moved, &gate_lock);
    bool work = gate == kGateOpen;
    pthread_mutex_unlock(&gate_lock);
    if (work)
        worker_work(static_cast<int>(reinterpret_cast<intptr_t>(index)));
    return nullptr;
}

void open_gate(Gate how)
{
    pthread_mutex_lock(&gate_lock);
    gate = how;
    pthread_mutex_unlock(&gate_lock);
    pthread_cond_broadcast(&gate_moved);
}

}  // namespace

bool plat_run_workers(int count, void (*work)(int worker))
{
    if (count < 1 || count > kMaxWorkers)
        return false;
    if (count == 1) {
        work(0);
        return true;
    }
    // The workers need little stack: the lookup and the calls of the layer.
    // They wait at the gate until every one has started: should one thread
    // fail to start, the others leave without touching the pass, which then
    // runs on one.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    bool sized = pthread_attr_setstacksize(&attr, 256 * 1024) == 0;
    worker_work = work;
    gate = kGateShut;
    pthread_t threads[kMaxWorkers];
    int started = 0;
    while (sized && started < count - 1 &&
           SYSCALL(pthread_create)(&threads[started], &attr, run_worker,
                                   reinterpret_cast<void*>(intptr_t{started + 1})) == 0)
        ++started;
    pthread_attr_destroy(&attr);
    bool all = started == count - 1;
    open_gate(all ? kGateOpen : kGateAbandoned);
    if (all)
        work(0);
    // A join that fails would leave a worker running while the pass goes on
    // to the flush: there is no safe way on.
    for (int i = 0; i < started; ++i)
        if (SYSCALL(pthread_join)(threads[i], nullptr) != 0)
            abort();
    return all;
}

#if defined(__linux__)
// A futex on the word, private to the process.  Its result is not needed:
// the caller looks at the word again whatever woke it (a wake, a signal, a
// word that had moved already).
void plat_wait_word(const uint32_t* word, uint32_t value)
{
    SYSCALL(syscall)(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void plat_wake_all(const uint32_t* word)
{
    SYSCALL(syscall)(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

int plat_processor()
{
    return SYSCALL(sched_getcpu)();
}

// Out of the processors the thread may use now, the one it is on is taken
// away, which moves it at once, and then given back, which leaves it where
// it went.
void plat_move_off(int processor)
{
    cpu_set_t allowed;
    if (processor < 0 || processor >= CPU_SETSIZE ||
        SYSCALL(sched_getaffinity)(0, sizeof allowed, &allowed) != 0 ||
        !CPU_ISSET(processor, &allowed) || CPU_COUNT(&allowed) < 2)
        return;
    cpu_set_t others = allowed;
    CPU_CLR(processor, &others);
    if (SYSCALL(sched_setaffinity)(0, sizeof others, &others) == 0)
        SYSCALL(sched_setaffinity)(0, sizeof allowed, &allowed);
}
#else
// Elsewhere the wait gives the processor away once and returns: the caller
// looks again, as after any early return.
void plat_wait_word(const uint32_t* /*word*/, uint32_t /*value*/)
{
    sched_yield();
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
#endif

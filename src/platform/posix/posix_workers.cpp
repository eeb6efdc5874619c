// SPDX-License-Identifier: MIT
// The POSIX layer's workers: the threads of a pass, the gate they wait at
// until all of them are started, and the turns they take.  Threads are
// started and joined through the layer's table of system calls.
#include "platform/platform.h"
#include "platform/posix/posix_calls.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

// One lock and one condition for the workers' turns, and for the gate
// they wait at until all of them are started.
pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t turn_moved = PTHREAD_COND_INITIALIZER;
int turn_sleepers;
// The turn of the pass: the chunk that may be finished now.  Stored under
// the lock, with release order; read with acquire order, spinning or under
// the lock.
FilePos turn_due;
enum { kTurnSpins = 2000 };

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

enum Gate { kGateShut, kGateOpen, kGateAbandoned };
Gate gate = kGateShut;
void (*worker_work)(int);

void* run_worker(void* index)
{
    pthread_mutex_lock(&turn_lock);
    while (gate == kGateShut)
        pthread_cond_wait(&turn_moved, &turn_lock);
    bool work = gate == kGateOpen;
    pthread_mutex_unlock(&turn_lock);
    if (work)
        worker_work(static_cast<int>(reinterpret_cast<intptr_t>(index)));
    return nullptr;
}

void open_gate(Gate how)
{
    pthread_mutex_lock(&turn_lock);
    gate = how;
    pthread_mutex_unlock(&turn_lock);
    pthread_cond_broadcast(&turn_moved);
}

}  // namespace

bool plat_run_workers(int count, void (*work)(int worker))
{
    if (count < 1 || count > kMaxWorkers)
        return false;
    turn_due = 0;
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

bool plat_wait_turn(FilePos turn)
{
    // The workers before usually end their turns within microseconds:
    // waiting awake that long is cheaper than being put to sleep and woken.
    for (int spin = 0; spin < kTurnSpins; ++spin) {
        if (__atomic_load_n(&turn_due, __ATOMIC_ACQUIRE) == turn)
            return false;
        relax();
    }
    pthread_mutex_lock(&turn_lock);
    ++turn_sleepers;
    while (__atomic_load_n(&turn_due, __ATOMIC_ACQUIRE) != turn)
        pthread_cond_wait(&turn_moved, &turn_lock);
    --turn_sleepers;
    pthread_mutex_unlock(&turn_lock);
    return true;
}

void plat_end_turn()
{
    pthread_mutex_lock(&turn_lock);
    __atomic_store_n(&turn_due, turn_due + 1, __ATOMIC_RELEASE);
    bool sleeping = turn_sleepers > 0;
    pthread_mutex_unlock(&turn_lock);
    if (sleeping)
        pthread_cond_broadcast(&turn_moved);
}

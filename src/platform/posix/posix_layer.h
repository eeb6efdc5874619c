// SPDX-License-Identifier: MIT
// What the files of the POSIX layer share among themselves; none of it is
// part of the seam (platform.h).
#ifndef QUORVEX_POSIX_LAYER_H
#define QUORVEX_POSIX_LAYER_H

#include "platform/reasons.h"

#include <fcntl.h>
#include <signal.h>

// Systems without close-on-exec opens get plain ones.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// --- The reason of the last failed call (posix_files.cpp) ---

// Notes the errno value `error` as the calling thread's reason; returns
// kNoHandle, so that an open can fail with it in one statement.
int posix_failed_with(int error);

// Notes one of the tool's own words as the calling thread's reason.
void posix_failed_as(Reason why);

// The calling thread's reason as it stands, and put back so: the record's
// own thread hands its reason to the thread that waits for it.
struct PosixReason {
    int error;
    int word;
};
PosixReason posix_reason_now();
void posix_reason_put(PosixReason reason);

// --- The end write through a mapping (posix_files.cpp) ---

// The handler for SIGBUS that the start-up installs, and the page size it
// sets once the handler is in place; 0 (no handler) keeps every write-back
// an ordinary write.
void posix_on_bus(int signal_number, siginfo_t* info, void*);
extern long posix_page_size;

#endif

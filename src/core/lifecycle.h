// Start-up and shut-down of the library and its long-lived threads.
#pragma once

#include "platform/env.h"

namespace yr {

// One row of the start-up table: the long-lived threads, in start order.
struct StartupThread {
    const char *name;
    ThreadFn fn;             // null while the subsystem is not part of the build
    const char *error_text;  // logged when it cannot be started
};

// Starts a library thread. The live-thread count is raised here, before the
// thread exists, so a shut-down can never miss a thread that has not yet run;
// the thread's body ends with ThreadExit().
bool StartLibraryThread(ThreadFn fn, void *arg, bool high_priority = false);

// Tests only: replaces the start-up table (nullptr restores the real one).
void SetStartupThreadsForTesting(const StartupThread *rows, int count);

}  // namespace yr

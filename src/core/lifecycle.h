// Library threads: every one is counted from before it exists until its
// last step, so a shut-down can wait for all of them.
#pragma once

#include "platform/env.h"

namespace yr {

// Starts a library thread. The live-thread count is raised here, before the
// thread exists, so a shut-down can never miss a thread that has not yet run;
// the thread's body ends with ThreadExit(). It runs on a thread of a small
// pool when one is idle (a high-priority one always on its own).
bool StartLibraryThread(ThreadFn fn, void *arg, bool high_priority = false);

// Start-up and shut-down of the pool: once stopped, idle pool threads end.
void StartWorkerPool();
void StopWorkerPool();

// Waits until every library thread, and every pool thread, has ended.
void WaitForLibraryThreads();

}  // namespace yr

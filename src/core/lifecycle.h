// Library threads: every one is counted from before it exists until its
// last step, so a shut-down can wait for all of them.
#pragma once

#include "platform/env.h"

namespace yr {

// Starts a library thread. The live-thread count is raised here, before the
// thread exists, so a shut-down can never miss a thread that has not yet run;
// the thread's body ends with ThreadExit().
bool StartLibraryThread(ThreadFn fn, void *arg, bool high_priority = false);

// Waits until every library thread has ended.
void WaitForLibraryThreads();

}  // namespace yr

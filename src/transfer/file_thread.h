// The file thread: paces every multi-step transfer, one request at a time
// per transfer, queueing the next one as soon as the dispatcher marks it due.
#pragma once

namespace yr {

// Long-lived thread of the start-up table.
void YrFileSockThread(void *);

// Asks for a pass at once: a request became due (a block arrived, a query
// answer came in, a transfer started). Cheap; callable from any thread and
// under any lock.
void WakeFileThread();

// Start-up: forgets a pending wake-up.
void ResetFileThread();

}  // namespace yr

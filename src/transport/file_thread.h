// The file thread: paces every multi-step transfer and query, one request at
// a time per feature and connection, by visiting the features of every
// connected slot (transport/feature.h).
#pragma once

namespace yr {

// Long-lived thread of the start-up table.
void YrFileSockThread(void *);

// Asks for a pass at once: a request became due (an answer came in, a
// transfer started, the send queue gave a request up). Cheap; callable from
// any thread and under any lock.
void WakeFileThread();

// Start-up: forgets a pending wake-up.
void ResetFileThread();

}  // namespace yr

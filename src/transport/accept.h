// Listen mode: the terminals dial in. The accept thread takes the new
// connections on both listening sockets; each is served apart by a
// short-lived worker (the control login, or the pairing of the file-transfer
// connection), bounded by the default time-out, so a silent terminal never
// holds up the others.
#pragma once

namespace yr {

void YrAcceptSockThread(void *);
// Accepting was switched on: the thread looks at once.
void WakeAcceptThread();

}  // namespace yr

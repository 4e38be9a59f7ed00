// What the command table's rows of the multi-step commands call back.
#pragma once

namespace yr {

struct ClientSockInfo;

// The terminal confirmed YR_StopDelSomeFile: the range deletion is over.
void DelSomeFileStopped(ClientSockInfo *slot);

}  // namespace yr

// What the connection routines and the file thread ask of the multi-step
// commands (catalogue queries, range deletion, user-database queries).
#pragma once

namespace yr {

struct ClientSockInfo;

// A record is prepared for a new connection: query state to idle.
void QuerySlotReset(ClientSockInfo *slot);
// The connection closes: result files closed, flags cleared.
void QuerySlotClose(ClientSockInfo *slot);
// One visit of the file thread: queues the next request of a running query,
// deletion poll or user-database pull when the dispatcher has marked it due.
void PumpQueries(ClientSockInfo *slot);

}  // namespace yr

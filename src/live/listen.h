// Remote listening: the block pump of the file thread, the arrivals, the end
// of the stream, and what a closing connection leaves.
#pragma once

#include <cstdint>

#include "transport/packet.h"

namespace yr {

struct ClientSockInfo;

bool PumpListen(ClientSockInfo *slot);
void ListenBlockArrived(const SockPacket &packet);
void ListenBlockRefused(const SockPacket &packet);

// Ends the arriving stream once: the listen file closed, what arrived
// played (if it was not yet), and a code other than 0 posted.
void EndListenStream(ClientSockInfo *slot, uint16_t code);

void ListenSlotReset(ClientSockInfo *slot);
void ListenSlotClose(ClientSockInfo *slot);

}  // namespace yr

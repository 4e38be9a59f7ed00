// Live monitoring: the live request pump, the arrivals of live packets and
// what a closing connection leaves.
#pragma once

#include "transport/packet.h"

namespace yr {

struct ClientSockInfo;

// The thread that keeps one live request outstanding per monitored connection.
void YrRTVoiceSockThread(void *);
// The pump thread looks again at once.
void WakeLiveThread();

void LivePacketArrived(const SockPacket &packet);
void LivePacketRefused(const SockPacket &packet);

void MonitorSlotReset(ClientSockInfo *slot);
void MonitorSlotClose(ClientSockInfo *slot);

}  // namespace yr

// The receive path: sockets into each connection's ring, rings into packets,
// packets to the dispatcher; heartbeats and the dead-connection check.
#pragma once

#include <cstdint>

#include "transport/send_queue.h"
#include "transport/sock_info.h"

namespace yr {

inline constexpr uint32_t kRcvPacketBufSize = 8192;

extern SockPacket gtRcvPacketBuf[kRcvPacketBufSize];
extern std::atomic<uint32_t> gunRcvPacketIn;
extern std::atomic<uint32_t> gunRcvPacketOut;
extern std::atomic<uint32_t> gunSockBufSum;

// One receive into the ring: bytes (> 0); 0 nothing readable or no room;
// -1 no socket; -6 receive failed; -7 the terminal closed its side.
int32_t RcvSockData(ClientSockInfo *slot);
// Cuts at most one packet: 4 + length, 0 ring empty while seeking the magic,
// -1 header incomplete, -2 payload incomplete.
int32_t RcvPacket11(ClientSockInfo *slot);

void RcvSockDataThread(void *);
void YrRcvSockThread(void *);

void ResetReceivePath();
// Wakes the receive threads (a connection came up, a ring has room again).
void WakeReceivers();

}  // namespace yr

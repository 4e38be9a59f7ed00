// The dispatcher: one table from command byte to effect.
#pragma once

#include <cstdint>

#include "transport/send_queue.h"

namespace yr {

// What a row does with a packet.
enum class Dispatch : uint8_t {
    kIgnore,   // nothing (the connection is still proven alive)
    kAnswer,   // complete the pending request and record the answer
    kConsume,  // complete the pending request, record nothing
    kHandler,  // a handler of its own
};

using PacketHandler = void (*)(const SockPacket &packet);

struct DispatchRow {
    Dispatch action = Dispatch::kIgnore;
    PacketHandler handler = nullptr;
    const char *name = nullptr;  // for tests and the log
};

// The row of a command byte.
const DispatchRow &DispatchRowOf(uint8_t cmd);

// Handles the packet at gunRcvPacketOut: 0 when none is queued, else 1.
int DoSockDataFunc();

// Per-slot checks the receive thread runs on every pass (download stall).
void RunReceiveChecks(ClientSockInfo *slot);

}  // namespace yr

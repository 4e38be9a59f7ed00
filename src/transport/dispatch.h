// The dispatcher: one table from command byte to effect. The transport's
// own rows are fixed; the features add theirs when they register.
#pragma once

#include <cstdint>

#include "transport/feature.h"
#include "transport/packet.h"

namespace yr {

// What a row does with a packet.
enum class Dispatch : uint8_t {
    kIgnore,   // nothing (the connection is still proven alive)
    kAnswer,   // complete the pending request and record the answer
    kConsume,  // complete the pending request, record nothing
    kHandler,  // a handler of its own
};

struct DispatchRow {
    Dispatch action = Dispatch::kIgnore;
    PacketHandler handler = nullptr;
    const char *name = nullptr;  // for tests and the log
};

// The row of a command byte.
const DispatchRow &DispatchRowOf(uint8_t cmd);

// A feature's row replaces the transport's default for its command byte.
void SetDispatchRow(const PacketRow &row);

// Handles one packet cut from a connection's stream (pSockInfo set).
void DoSockDataFunc(const SockPacket &packet);

}  // namespace yr

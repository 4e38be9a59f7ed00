// What a feature that keeps state per connection (a transfer, a query, live
// audio) plugs into the connection: what it does when a connection is
// prepared and closed, when the file thread visits it and when the receive
// thread checks it, and the packets it handles. The transport knows the
// features only through this table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/packet.h"

namespace yr {

struct ClientSockInfo;

using PacketHandler = void (*)(const SockPacket &packet);

struct PacketRow {
    uint8_t cmd;
    PacketHandler handler;
    const char *name;  // for tests and the log
};

struct Feature {
    const char *name;
    // A record is prepared for a new connection: state to idle.
    void (*prepare)(ClientSockInfo *slot) = nullptr;
    // The connection closes: files closed, flags cleared, no event.
    void (*close)(ClientSockInfo *slot) = nullptr;
    // The file thread's visit of a connected slot. True while the feature
    // has paced work that wants the next pass within a few milliseconds;
    // otherwise the thread sleeps until WakeFileThread().
    bool (*pump)(ClientSockInfo *slot) = nullptr;
    // The receive thread's look at a connected slot, several times a second.
    void (*check)(ClientSockInfo *slot) = nullptr;
    const PacketRow *rows = nullptr;
    size_t row_count = 0;
};

// Registers a feature and its packet rows; a second call with the same
// feature does nothing. Before the library's threads start.
void RegisterFeature(const Feature *feature);

// The registered features, in registration order, for one connection.
void PrepareFeatures(ClientSockInfo *slot);
void CloseFeatures(ClientSockInfo *slot);
bool PumpFeatures(ClientSockInfo *slot);
void CheckFeatures(ClientSockInfo *slot);

}  // namespace yr

// The update push: what its entry point, the file thread and the
// dispatcher share.
#pragma once

#include <cstdint>

#include "transport/send_queue.h"
#include "transport/sock_info.h"

namespace yr {

inline constexpr uint8_t YRSOCKET_START_UPDATE_FILE = 0x1B;
inline constexpr uint8_t YRSOCKET_UPDATE_FILE = 0x1C;
inline constexpr uint8_t YRSOCKET_STOP_UPDATE_FILE = 0x1D;
inline constexpr uint8_t YRSOCKET_UPDATE_FILE_END = 0x2D;
inline constexpr uint16_t kUpdateBlockMax = 1000;

// The file thread's visit of a connected slot: sends the next block when it
// is due, abandons the push when a block went unanswered.
void PumpUpdate(ClientSockInfo *slot);

// Dispatcher.
void UpdateBlockAccepted(const SockPacket &p);      // 0x1C: the count the terminal kept
void UpdateBlockRefused(const SockPacket &p);       // 0x9C, 0xAD: the block goes again
void UpdateLastBlockAccepted(const SockPacket &p);  // 0x2D: the push is complete
void UpdateAbandoned(const SockPacket &p);          // 0x1D, 0x9D: the abandon is answered
void UpdateStartRefused(const SockPacket &p);       // 0x9B

// Connection prepared or closed: a running push ends without an event.
void UpdateSlotReset(ClientSockInfo *slot);
void UpdateSlotClose(ClientSockInfo *slot);

}  // namespace yr

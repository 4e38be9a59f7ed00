// The update push: what its entry point, the file thread and the
// dispatcher share.
#pragma once

#include <cstdint>

#include "transfer/transfer_state.h"
#include "transport/command_bytes.h"
#include "transport/send_queue.h"
#include "transport/sock_info.h"

namespace yr {

inline constexpr uint16_t kUpdateBlockMax = 1000;

// The file thread's visit of a connected slot: sends the next block when it
// is due, abandons the push when a block went unanswered.
// True while a block or the abandon is due that the send queue did not take.
bool PumpUpdate(ClientSockInfo *slot);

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

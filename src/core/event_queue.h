// The event ring through which every asynchronous result reaches the application.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yrsocket.h"

namespace yr {

inline constexpr uint16_t kMsgQueueSize = 9000;
inline constexpr uint16_t kMinEventCode = 0x4000;
inline constexpr uint16_t kMaxEventCode = 0x4200;
inline constexpr uint16_t kMaxEventData = 1024;

// Appends one event; codes outside 0x4000..0x4200 are dropped. When the ring
// is full the new event is dropped and counted. Never allocates or logs.
// True when the event was queued.
bool PutSockMsg(uint16_t code, uint16_t channel, uint16_t length, const void *data,
                const char *address, uint16_t port);

// Takes the oldest event: 0 when copied, -1 when the ring is empty.
int16_t GetSockMsg(MsgInfo *record);

// Start-up: empties the ring and the empty-poll counter.
void ResetEventQueue();

// Events dropped because the ring was full, not yet reported.
uint32_t PendingDroppedEvents();

// The name of an event or legacy message code ("" when it has none); names
// with a placeholder are filled from the first data byte.
void EventName(uint16_t code, uint8_t data0, char *out, size_t size);

}  // namespace yr

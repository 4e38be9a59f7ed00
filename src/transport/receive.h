// The receive path: RcvSockDataThread (with a reader thread per further
// share of the connections on larger machines) waits for readable sockets,
// reads them, cuts what came into packets and dispatches each at once, on
// the one thread that owns the connection; YrRcvSockThread sends the
// heartbeats, closes dead connections and runs the features' checks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "transport/sock_info.h"

namespace yr {

inline constexpr uint32_t kRecvChunk = 8000;

extern std::atomic<uint32_t> gunSockBufSum;

// One receive into buf: bytes (> 0); 0 nothing readable; -1 no socket;
// -6 receive failed; -7 the terminal closed its side.
int32_t RcvSockData(ClientSockInfo *slot, uint8_t *buf, uint32_t capacity);

// Bytes read from a connection: cut into packets, each dispatched in order.
// The receive thread's own; tests and the fuzz target feed it directly.
void ReceiveBytes(ClientSockInfo *slot, const uint8_t *data, size_t n);

// Starts the readers of the other shares of the connections, then reads its own.
void RcvSockDataThread(void *);
void YrRcvSockThread(void *);

// Start-up: counters to 0.
void ResetReceivePath();
// Wakes both receive threads (a connection came up, the library shuts down).
void WakeReceivers();

}  // namespace yr

// The table of pending requests, and the thread that gives up on the
// unanswered ones.
//
// A request is written to its socket by the thread that queues it, without
// any shared lock held; a terminal that stopped reading delays only the
// callers of its own requests and heartbeats, each for at most the short
// wait of one send.
#pragma once

#include <cstdint>

#include "transport/answers.h"
#include "transport/packet.h"
#include "transport/sock_info.h"

namespace yr {

inline constexpr int kSendBufSize = 8192;

inline constexpr uint8_t RCV_ANSWER_STATUS_OK = +AnswerState::kOk;
inline constexpr uint8_t RCV_ANSWER_STATUS_OVERTIME = +AnswerState::kOvertime;
inline constexpr uint8_t RCV_ANSWER_STATUS_SOCK_ERR = +AnswerState::kSockErr;

enum SendState : uint8_t { kSendAnswered = 0, kSendQueued = 1, kSendWaiting = 2, kSendGivenUp = 4 };

uint16_t GetSendPacketId(SockPacket *request);
// Index used, -1 same connection/command/sub pending, -2 table full.
int32_t AddPacketToSendBuf(SockPacket *request);
// Completes the request a received packet answers; store > 0 records it.
void MatchSendPacket(const SockPacket &packet, uint8_t store);

// Removes the pending request of a connection, command and sub, unanswered.
void DropPendingRequest(ClientSockInfo *slot, uint8_t cmd, uint8_t sub = 0xFF);

// A request ready to queue for a connection: connection, generation, id.
void PrepareRequest(SockPacket *request, ClientSockInfo *slot, uint8_t cmd, uint8_t sub,
                    uint16_t length = 0, const void *payload = nullptr);

void YrSendSockThread(void *);
// Start-up: both tables empty, ids from 1 again.
void ResetSendQueue();
// Shut-down: the send thread looks at the exit flag at once.
void WakeSendThread();

// Tests: number of pending requests.
int PendingRequestCount();
// Whether any request waits for its answer (no lock taken).
bool RequestsPending();

}  // namespace yr

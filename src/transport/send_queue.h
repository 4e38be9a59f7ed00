// The table of pending requests, the answers recorded for them, and the
// thread that sends each request once and gives up on the unanswered.
#pragma once

#include <cstdint>

#include "transport/sock_info.h"

namespace yr {

inline constexpr int kSendBufSize = 8192;
inline constexpr int kAnswerBufSize = 8192;
inline constexpr uint16_t kMaxRequestPayload = 1024;

// Answer states beside the terminal's own reason codes.
inline constexpr uint8_t RCV_ANSWER_STATUS_OK = 1;
inline constexpr uint8_t RCV_ANSWER_STATUS_OVERTIME = 3;
inline constexpr uint8_t RCV_ANSWER_STATUS_SOCK_ERR = 4;

enum SendState : uint8_t { kSendAnswered = 0, kSendQueued = 1, kSendWaiting = 2, kSendGivenUp = 4 };

struct SockPacket {
    ClientSockInfo *pSockInfo = nullptr;
    uint32_t dwTick = 0;
    uint8_t ucTryCnt = 0;
    uint8_t ucSendState = 0;
    uint16_t usPktId = 0;
    uint8_t ucCmd = 0;
    uint16_t usPktLen = 0;
    uint8_t ucSub = 0;
    uint8_t ucData[1027] = {};
    uint32_t unGeneration = 0;  // the connection the request was queued for
};

struct SendPacketStatusMsg {
    uint32_t dwTick = 0;
    uint16_t usPktId = 0;
    uint8_t ucStatus = 0;
    uint8_t ucUsed = 0;
    uint16_t usPktLen = 0;
    uint8_t ucData[1026] = {};
};

uint16_t GetSendPacketId(SockPacket *request);
// Index used, -1 same connection/command/sub pending, -2 table full.
int32_t AddPacketToSendBuf(SockPacket *request);
// 1 and the answer (taken from the table), or -1 when none is recorded yet.
int32_t GetSendPacketStatusMsg(uint16_t pkt_id, uint8_t *state, uint16_t *length, uint8_t *buffer);
// Completes the request a received packet answers; store > 0 records it.
void MatchSendPacket(const SockPacket &packet, uint8_t store);
void SetSendPacketStatusMsg(uint16_t pkt_id, uint8_t state, uint16_t length,
                            const uint8_t *payload);

// A request ready to queue for a connection: connection, generation, id.
void PrepareRequest(SockPacket *request, ClientSockInfo *slot, uint8_t cmd, uint8_t sub,
                    uint16_t length = 0, const void *payload = nullptr);

void YrSendSockThread(void *);
void ResetSendQueue();

// Tests: number of pending requests.
int PendingRequestCount();

}  // namespace yr

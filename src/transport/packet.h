// The packet record: a request on its way to a terminal, or a packet cut
// from what a terminal sent.
#pragma once

#include <cstdint>

namespace yr {

struct ClientSockInfo;

inline constexpr uint16_t kMaxRequestPayload = 1024;
inline constexpr uint16_t kMaxRcvPayload = 1027;

struct SockPacket {
    ClientSockInfo *pSockInfo = nullptr;
    uint32_t dwTick = 0;
    uint8_t ucTryCnt = 0;
    uint8_t ucSendState = 0;
    uint16_t usPktId = 0;
    uint8_t ucCmd = 0;
    uint16_t usPktLen = 0;
    uint8_t ucSub = 0;
    uint8_t ucData[kMaxRcvPayload] = {};
    uint32_t unGeneration = 0;  // the connection a request was queued for
};

}  // namespace yr

// The record of one terminal connection and the table of 300 of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "commands/query_state.h"
#include "platform/net.h"
#include "transfer/transfer_state.h"

namespace yr {

inline constexpr int kMaxConnections = 300;
inline constexpr uint32_t kRcvRingSize = 32000;

enum ConnState : uint8_t { kConnClosed = 0, kConnConnecting = 1, kConnConnected = 2 };

struct ClientSockInfo {
    std::atomic<uint32_t> unIpAddr{0};  // network order; 0 once closed
    std::atomic<uint16_t> usPort{0};
    std::atomic<uint8_t> ucConnState{kConnClosed};
    char szUserName[64] = {};
    char szPassword[64] = {};

    std::atomic<uint32_t> dwDownCheckTick{0};
    std::atomic<uint32_t> dwHeartTick{0};
    std::atomic<uint8_t> ucHeartCnt{0};
    char szIpAddr[24] = {};

    std::atomic<net::Socket> skCtrlSock{net::kInvalidSocket};
    std::atomic<net::Socket> skSpareSock{net::kInvalidSocket};
    std::atomic<net::Socket> skFtpCtrlSock{net::kInvalidSocket};
    std::atomic<net::Socket> skFtpDataSock{net::kInvalidSocket};

    // Receive ring: RcvSockDataThread writes, YrRcvSockThread reads; each
    // moves only its own position, published with release.
    uint32_t unRcvState = 0;
    uint32_t unMagicMatch = 0;
    std::atomic<uint32_t> unRcvWritePos{0};
    std::atomic<uint32_t> unRcvReadPos{0};
    uint8_t ucRcvBuf[kRcvRingSize];
    // Parser of an oversized packet: payload bytes still to skip.
    uint32_t unRcvSkip = 0;
    uint8_t ucRcvCmd = 0, ucRcvSub = 0;
    uint16_t usRcvLen = 0;

    // The transfers and multi-step commands of this connection.
    DownloadState down;
    UpdateState update;
    QueryState query;
    UserDbState userdb;

    std::atomic<uint32_t> unNetTimeout{5};
    uint32_t unSockIndex = 0;
    char szLoginId[20] = {};
    std::atomic<uint16_t> usRemotePort{0};

    // Ours: counts the connections this record has carried, so requests
    // queued for an earlier connection never go out on a later one.
    std::atomic<uint32_t> unGeneration{0};
    // Serialises the packets written to the control socket.
    std::mutex send_lock;
    // Held while the socket is read into the ring and while it is closed.
    std::mutex ring_lock;
    // The terminal closed its side; the receive thread closes the slot once
    // the bytes that came before are handled.
    std::atomic<uint8_t> ucPeerClosed{0};
    // Bytes arrived since the receive thread last cut this ring.
    std::atomic<uint8_t> ucRcvPending{0};
};

// The table: null entries are empty; a record stays at its index until
// YR_CloseSystem.
extern std::atomic<ClientSockInfo *> gtClientSockInfo[kMaxConnections];

// The connection's identifying port: usRemotePort in listen mode, else usPort.
uint16_t IdentifyingPort(const ClientSockInfo &s);

// Connected slot (state 2) of an address and port, or null.
ClientSockInfo *FindConnection(uint32_t addr, uint16_t port);

}  // namespace yr

// The record of one terminal connection and the table of 300 of them. The
// features that keep state per connection (transfers, queries) keep it in
// tables of their own, indexed by unSockIndex, and plug in through
// transport/feature.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/net.h"
#include "transport/packet_cutter.h"

namespace yr {

inline constexpr int kMaxConnections = 300;
// The largest packet written on a control connection: header and payload.
inline constexpr size_t kSendTailCapacity = 12 + 1031;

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

    std::atomic<uint32_t> unNetTimeout{5};
    // The fast transfer's control port; its data port is one below.
    std::atomic<uint16_t> usFtpPort{0};
    uint32_t unSockIndex = 0;
    char szLoginId[20] = {};
    std::atomic<uint16_t> usRemotePort{0};

    // Ours: counts the connections this record has carried, so requests
    // queued for an earlier connection never go out on a later one.
    std::atomic<uint32_t> unGeneration{0};
    // Serialises the packets written to the control socket.
    std::mutex send_lock;
    // The end of a packet the socket had no room for: written before any
    // other bytes, so the terminal never finds a packet cut short. Under
    // send_lock; it belongs to send_tail_sock and goes when that closes.
    uint8_t send_tail[kSendTailCapacity];
    uint16_t send_tail_len = 0;
    net::Socket send_tail_sock = net::kInvalidSocket;
    // Held while the socket is read and while it is closed, so a read never
    // meets a descriptor closed (and perhaps reused) under it.
    std::mutex recv_lock;

    // The receive thread's own: the stream cut into packets, and the
    // connection it was cutting for (a new one starts afresh).
    PacketCutter cutter;
    uint32_t cutter_generation = 0;
};

// The table: null entries are empty; a record stays at its index until
// YR_CloseSystem.
extern std::atomic<ClientSockInfo *> gtClientSockInfo[kMaxConnections];

// The connection's identifying port: usRemotePort in listen mode, else usPort.
uint16_t IdentifyingPort(const ClientSockInfo &s);

// Connected slot (state 2) of an address and port, or null.
ClientSockInfo *FindConnection(uint32_t addr, uint16_t port);

}  // namespace yr

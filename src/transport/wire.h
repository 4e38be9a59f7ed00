// Packet framing on the control connection: the magic, the 12-byte data
// header, the 11-byte login header, and the last-error word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/net.h"
#include "transport/command_bytes.h"
#include "transport/packet.h"
#include "transport/sock_info.h"

namespace yr {

inline constexpr uint8_t kMagic[8] = {'_', 'y', 'r', 's', 'c', 'k', 't', 0};
inline constexpr size_t kDataHeaderSize = 12;
inline constexpr size_t kLoginHeaderSize = 11;
inline constexpr uint16_t kMaxSendPayload = 1031;

// Values of the last-error word beside system error numbers.
inline constexpr int32_t YRSK_ECONNRESET = 0x2001;
inline constexpr int32_t YRSK_EWAIT_TIMEOUT = 0x2002;
inline constexpr int32_t YRSK_ESHORT_SEND = 0x2003;
inline constexpr int32_t YRSK_ENO_SOCKET = 0x2005;
inline constexpr int32_t YRSK_ENOT_WRITABLE = 0x2006;

extern std::atomic<int32_t> g_s32ErrorCode;

// Writes magic, cmd, sub, length and payload into out (12 + length bytes).
size_t BuildDataPacket(uint8_t *out, uint8_t cmd, uint8_t sub, uint16_t length,
                       const void *payload);
size_t BuildLoginPacket(uint8_t *out, uint8_t cmd, uint16_t length, const void *payload);

// Sends one 12-byte-layout packet on the slot's control socket: length + 12,
// or -15 no socket, -1 wait failed, -2 not writable in time, -5 reported but
// not writable twice, -3 send failed. *send_error gets the error of this call
// (0 when none). The wait for room lasts wait_us. A packet is never left cut
// short on the stream: what the socket takes only in part is finished by the
// next send, or by FlushSendTail, before any other packet.
int32_t SendPacket1(ClientSockInfo *slot, uint8_t cmd, uint8_t sub, uint16_t length,
                    const void *payload, int *send_error = nullptr, int wait_us = 100);

// Writes what the socket has room for of a packet taken only in part.
void FlushSendTail(ClientSockInfo *slot);

// True when a send error means the terminal's side is gone.
bool IsResetError(int err);

// Reads one 11-byte-layout packet: buffer[0] command, [1..2] length, [3..]
// payload. 3 + length, 0 when the peer closed, -1 on error, on a payload
// longer than capacity - 3, or when nothing arrived for timeout_ms.
int32_t RcvCtrlReply(net::Socket s, uint8_t *buffer, size_t capacity, uint32_t timeout_ms);

int32_t SendLoginPacket(net::Socket s, uint8_t cmd, uint16_t length, const void *payload);
int32_t SendAnswerOk(net::Socket s, uint8_t cmd);
int32_t SendAnswerErr(net::Socket s, uint8_t cmd);

}  // namespace yr

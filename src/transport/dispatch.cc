// Every packet a terminal sends takes effect here, chosen by its command byte.
#include "transport/dispatch.h"

#include <array>
#include <cstring>

#include "core/event_queue.h"
#include "core/log.h"
#include "platform/env.h"
#include "transport/connections.h"
#include "transport/feature_handlers.h"
#include "transport/receive.h"
#include "yrsocket.h"

namespace yr {

namespace {

void Answer(const SockPacket &p) {
    MatchSendPacket(p, 1);
}
void Consume(const SockPacket &p) {
    MatchSendPacket(p, 0);
}

// A terminal's report of a line event: u16 code, u16 channel, u8 length, data.
void OnTerminalEvent(const SockPacket &p) {
    uint16_t len = p.usPktLen > 1024 ? 1024 : p.usPktLen;
    if (len < 5) return;
    uint16_t code = static_cast<uint16_t>(p.ucData[0] | (p.ucData[1] << 8));
    uint16_t channel = static_cast<uint16_t>(p.ucData[2] | (p.ucData[3] << 8));
    uint16_t data_len = p.ucData[4];
    if (data_len > len - 5) data_len = static_cast<uint16_t>(len - 5);
    const ClientSockInfo &s = *p.pSockInfo;
    PutSockMsg(code, channel, data_len, p.ucData + 5, s.szIpAddr, IdentifyingPort(s));
}

void OnHardInfo(const SockPacket &p) {
    LogF(kTagNet, "DoSockDataFunc: Recv YRSOCKET_HARD_INFO, Tick=%d\n",
         static_cast<int>(GetEnv()->TickMs()));
    Answer(p);
}

void OnStartDownFile(const SockPacket &p) {
    Answer(p);
    WriteSockLogEx(kTagNet, "DoSockDataFunc: YRSOCKET_START_DOWN_FILE.\n\n", "DownFile");
}

void OnStartListenFile(const SockPacket &p) {
    Answer(p);
    WriteSockLogEx(kTagNet, "DoSockDataFunc: YRSOCKET_START_LISTEN_FILE.\n\n", "DownFile");
}

// The terminal's refusal of YR_DelFile always records state 2.
void OnDelFileError(const SockPacket &p) {
    SockPacket copy = p;
    copy.ucData[0] = 2;
    if (copy.usPktLen == 0) copy.usPktLen = 1;
    Answer(copy);
}

void OnDelSomeFileAnswer(const SockPacket &p) {
    Consume(p);
    const ClientSockInfo &s = *p.pSockInfo;
    PutSockMsg(0x4019 /* YR_SOCKET_DEL_SOME_FILE_ANSWER */, YR_CHANNEL_TERMINAL, 0, nullptr,
               s.szIpAddr, IdentifyingPort(s));
}

struct RowSpec {
    uint8_t cmd;
    Dispatch action;
    PacketHandler handler;
    const char *name;
};

constexpr uint8_t kAnswered[] = {
    0x07,
    0x19,
    0x24,
    0x1B,
    0x1E,
    0x1F,
    0x20,
    0x21,
    0x22,
    0x26,
    0x28,
    0x2A,
    0x2B,
    0x2E,
    0x30,
    0x31,
    0x2F,
    0x32,
    0x33,
    0x36,
    0x38,
    0x37,
    0x39,
    0x3A,
    0x3B,
    0x3C,
    0x3F,
    0x40,
    0x41,
    0x43,
    0x44,
    0x45,
    0x42,
    0x46,
    0x47,
    0x48,
    0x49,
    0x4A,
    0x4B,
    0x4C,
    0x4D,
    0x4F,
    0x52,
    0x55,
    0x51,
    0x60,
    0x61,
    0x62,
    // Error forms answered as they come.
    0x8E,
    0x99,
    0xA1,
    0xA2,
    0xA4,
    0xA5,
    0xA6,
    0xA8,
    0xAA,
    0xAB,
    0xAE,
    0xB0,
    0xB4,
    0xB6,
    0xB8,
    0xBB,
    0xBC,
    0xBF,
    0xC0,
    0xC1,
    0xC2,
    0xC4,
    0xC6,
    0xC7,
    0xC8,
    0xC9,
    0xCA,
    0xCB,
    0xCC,
    0xD2,
    0xD5,
};

constexpr RowSpec kOwnRows[] = {
    {0x03, Dispatch::kHandler, OnDownloadData, "YRSOCKET_DOWN_FILE"},
    {0x06, Dispatch::kHandler, OnMonitorVoice, "YRSOCKET_RT_VOICE"},
    {0x08, Dispatch::kHandler, OnTerminalEvent, "YRSOCKET_EVENT"},
    {0x0E, Dispatch::kHandler, OnHardInfo, "YRSOCKET_HARD_INFO"},
    {0x1A, Dispatch::kConsume, nullptr, "YRSOCKET_HEART"},
    {0x1C, Dispatch::kHandler, OnUpdateAck, "update block acknowledged"},
    {0x1D, Dispatch::kHandler, OnUpdateClosed, "update push ended"},
    {0x9D, Dispatch::kHandler, OnUpdateClosed, "update push refused"},
    {0x2D, Dispatch::kHandler, OnUpdateFileEnd, "update file end"},
    {0x9B, Dispatch::kHandler, OnUpdateStartRefused, "update start refused"},
    {0x9C, Dispatch::kHandler, OnUpdateBlockRefused, "update block refused"},
    {0xAD, Dispatch::kHandler, OnUpdateBlockRefused, "update end refused"},
    {0x25, Dispatch::kHandler, OnStartDownFile, "YRSOCKET_START_DOWN_FILE"},
    {0x27, Dispatch::kHandler, OnQueryFileNext, "YRSOCKET_QUERY_FILE_NEXT"},
    {0x29, Dispatch::kHandler, OnQueryFileEnd, "YRSOCKET_QUERY_FILE_END"},
    {0xA7, Dispatch::kHandler, OnQueryFileError, "YRSOCKET_QUERY_FILE_NEXT refused"},
    {0x2C, Dispatch::kHandler, OnDelSomeFileAnswer, "YRSOCKET_DEL_SOME_FILE_NEXT"},
    {0xAC, Dispatch::kHandler, OnDelSomeFileError, "YRSOCKET_DEL_SOME_FILE_NEXT refused"},
    {0x34, Dispatch::kHandler, OnStartListenFile, "YRSOCKET_START_LISTEN_FILE"},
    {0x35, Dispatch::kHandler, OnListenFileData, "YRSOCKET_LISTEN_FILE"},
    {0x3D, Dispatch::kHandler, OnQueryNoAnswerNext, "YRSOCKET_QUERY_NO_ANSWER_NEXT"},
    {0x3E, Dispatch::kHandler, OnQueryNoAnswerEnd, "YRSOCKET_QUERY_NO_ANSWER_END"},
    {0xBD, Dispatch::kHandler, OnQueryNoAnswerError, "YRSOCKET_QUERY_NO_ANSWER_NEXT refused"},
    {0x53, Dispatch::kHandler, OnUserDbEnd, "user database result end"},
    {0x54, Dispatch::kHandler, OnUserDbPart, "user database result part"},
    {0xD4, Dispatch::kHandler, OnUserDbError, "user database result refused"},
    {0x83, Dispatch::kHandler, OnDownloadError, "YRSOCKET_DOWN_FILE refused"},
    {0x86, Dispatch::kHandler, OnMonitorVoiceError, "YRSOCKET_RT_VOICE refused"},
    {0x87, Dispatch::kHandler, OnDelFileError, "YR_DelFile refused"},
    {0xB5, Dispatch::kHandler, OnListenFileError, "YRSOCKET_LISTEN_FILE refused"},
};

constexpr std::array<DispatchRow, 256> BuildTable() {
    std::array<DispatchRow, 256> t{};
    for (uint8_t c : kAnswered) t[c] = DispatchRow{Dispatch::kAnswer, nullptr, "answer"};
    for (const RowSpec &r : kOwnRows) t[r.cmd] = DispatchRow{r.action, r.handler, r.name};
    return t;
}

constexpr std::array<DispatchRow, 256> kTable = BuildTable();

}  // namespace

const DispatchRow &DispatchRowOf(uint8_t cmd) {
    return kTable[cmd];
}

int DoSockDataFunc() {
    uint32_t out = gunRcvPacketOut.load(std::memory_order_relaxed);
    if (out == gunRcvPacketIn.load(std::memory_order_acquire)) return 0;
    const SockPacket &p = gtRcvPacketBuf[out];
    const DispatchRow &row = kTable[p.ucCmd];
    switch (row.action) {
        case Dispatch::kIgnore:
            break;
        case Dispatch::kAnswer:
            Answer(p);
            break;
        case Dispatch::kConsume:
            Consume(p);
            break;
        case Dispatch::kHandler:
            row.handler(p);
            break;
    }
    p.pSockInfo->ucHeartCnt.store(0);
    gunRcvPacketOut.store((out + 1) % kRcvPacketBufSize, std::memory_order_release);
    return 1;
}

}  // namespace yr

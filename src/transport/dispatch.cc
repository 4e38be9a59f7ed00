// Every packet a terminal sends takes effect here, chosen by its command byte.
#include "transport/dispatch.h"

#include <array>

#include "core/event_queue.h"
#include "core/log.h"
#include "platform/env.h"
#include "transport/command_bytes.h"
#include "transport/connections.h"
#include "transport/send_queue.h"
#include "yrsocket.h"

namespace yr {

namespace {

// Passing 1 makes MatchSendPacket record the answer as well as complete the pending request; the
// kConsume branch of DoSockDataFunc passes 0 and records nothing. OnTerminalEvent is the one
// handler here that does not come through this function, because its packet is passed on as an
// event.
void RecordAnswer(const SockPacket &p) {
    MatchSendPacket(p, 1);
}

// A terminal's report of a line event: u16 code, u16 channel, u8 length, data.
void OnTerminalEvent(const SockPacket &p) {
    uint16_t len = p.usPktLen > 1024 ? 1024 : p.usPktLen;
    // The five fixed bytes must be present before they are read, and the subtraction of 5 below
    // relies on it. A shorter packet posts no event, yet still counts as a sign of life in
    // DoSockDataFunc.
    if (len < 5) return;
    // Both numbers arrive low byte first: the bytes 0x34 0x12 give 0x1234.
    uint16_t code = static_cast<uint16_t>(p.ucData[0] | (p.ucData[1] << 8));
    uint16_t channel = static_cast<uint16_t>(p.ucData[2] | (p.ucData[3] << 8));
    uint16_t data_len = p.ucData[4];
    // The length byte is cut to what really arrived: with usPktLen 12 and a length byte of 20,
    // data_len becomes 7. Without this the event would take in bytes of ucData that do not belong
    // to this packet.
    if (data_len > len - 5) data_len = static_cast<uint16_t>(len - 5);
    const ClientSockInfo &s = *p.pSockInfo;
    PutSockMsg(code, channel, data_len, p.ucData + 5, s.szIpAddr, IdentifyingPort(s));
}

// Has the effect of a kAnswer row plus a log line with the current tick. Only the plain command
// byte comes here; the refusal of the same command is listed in kAnswered.
void OnHardInfo(const SockPacket &p) {
    LogF(kTagNet, "DoSockDataFunc: Recv YRSOCKET_HARD_INFO, Tick=%d\n",
         static_cast<int>(GetEnv()->TickMs()));
    RecordAnswer(p);
}

// Like a kAnswer row, with a log entry written once the answer is recorded.
void OnStartDownFile(const SockPacket &p) {
    RecordAnswer(p);
    WriteSockLogEx(kTagNet, "DoSockDataFunc: YRSOCKET_START_DOWN_FILE.\n\n", "DownFile");
}

void OnStartListenFile(const SockPacket &p) {
    RecordAnswer(p);
    WriteSockLogEx(kTagNet, "DoSockDataFunc: YRSOCKET_START_LISTEN_FILE.\n\n", "DownFile");
}

// The terminal's refusal of YR_DelFile always records state 2.
void OnDelFileError(const SockPacket &p) {
    // The packet is const and belongs to the caller, so the state byte is overwritten in a copy.
    SockPacket copy = p;
    copy.ucData[0] = +AnswerState::kFailed;
    // A refusal without payload is given length 1, so that the state byte just written counts as
    // part of the answer.
    if (copy.usPktLen == 0) copy.usPktLen = 1;
    RecordAnswer(copy);
}

// Answered although no request of this library carries them.
constexpr uint8_t kNoSender3F = 0x3F;
constexpr uint8_t kNoSender40 = 0x40;

// Answers recorded as they come: the commands' own bytes and the refusals
// that their workers read the reason of.
constexpr uint8_t kAnswered[] = {
    YRSOCKET_DEL_FILE,
    YRSOCKET_STOP_MONITOR,
    YRSOCKET_START_MONITOR,
    YRSOCKET_START_UPDATE_FILE,
    YRSOCKET_REBOOT_DEVICE,
    YRSOCKET_SET_DATE_TIME,
    YRSOCKET_SET_NET_CFG,
    YRSOCKET_GET_CHNL_STATUS,
    YRSOCKET_STOP_DOWN_FILE,
    YRSOCKET_QUERY_FILE,
    YRSOCKET_STOP_QUERY_FILE,
    YRSOCKET_DEL_SOME_FILE,
    YRSOCKET_STOP_DEL_SOME_FILE,
    YRSOCKET_GET_DISK_FREE_SPACE,
    YRSOCKET_GET_CHNL_STATUS2,
    YRSOCKET_GET_LINUX_APP_VERSION,
    YRSOCKET_CLOSE,
    YRSOCKET_SET_HOOKON_TIME,
    YRSOCKET_SET_HOOKOFF_TIME,
    YRSOCKET_GET_GLOBAL_CFG0,
    YRSOCKET_GET_CHANNEL_CFG0,
    YRSOCKET_SET_GLOBAL_CFG0,
    YRSOCKET_SET_CHANNEL_CFG0,
    YRSOCKET_SAVE_INI_FILE,
    YRSOCKET_QUERY_NO_ANSWER_RECORD,
    YRSOCKET_STOP_QUERY_NO_ANSWER_RECORD,
    kNoSender3F,
    kNoSender40,
    YRSOCKET_GET_LINE_VOL,
    YRSOCKET_GET_TERMINAL_TIME,
    YRSOCKET_GET_TERMINAL_ID,
    YRSOCKET_GET_BAK_DISK_FREE_SPACE,
    YRSOCKET_INSERT_NOTE,
    YRSOCKET_ADD_OP_RECORD,
    YRSOCKET_ADD_PHONE_BOOK_RECORD,
    YRSOCKET_DEL_PHONE_BOOK_RECORD,
    YRSOCKET_UPDATE_PHONE_BOOK_RECORD,
    YRSOCKET_ADD_USER_INFO_RECORD,
    YRSOCKET_DEL_USER_INFO_RECORD,
    YRSOCKET_UPDATE_USER_INFO_RECORD,
    YRSOCKET_OPEN_DB,
    YRSOCKET_CLOSE_DB,
    YRSOCKET_QUERY_USER_DB,
    YRSOCKET_STOP_QUERY_USER_DB,
    YRSOCKET_SET_ADMIN_PASSWORD,
    YRSOCKET_SET_NEW2_NET_CFG,
    YRSOCKET_WRITE_NEW2_DEVICE_ID,
    YRSOCKET_READ_NEW2_DEVICE_ID,
    AsRefusal(YRSOCKET_HARD_INFO),
    AsRefusal(YRSOCKET_STOP_MONITOR),
    AsRefusal(YRSOCKET_GET_CHNL_STATUS),
    AsRefusal(YRSOCKET_STOP_DOWN_FILE),
    AsRefusal(YRSOCKET_START_MONITOR),
    AsRefusal(YRSOCKET_START_DOWN_FILE),
    AsRefusal(YRSOCKET_QUERY_FILE),
    AsRefusal(YRSOCKET_STOP_QUERY_FILE),
    AsRefusal(YRSOCKET_DEL_SOME_FILE),
    AsRefusal(YRSOCKET_STOP_DEL_SOME_FILE),
    AsRefusal(YRSOCKET_GET_DISK_FREE_SPACE),
    AsRefusal(YRSOCKET_GET_CHNL_STATUS2),
    AsRefusal(YRSOCKET_START_LISTEN_FILE),
    AsRefusal(YRSOCKET_GET_GLOBAL_CFG0),
    AsRefusal(YRSOCKET_GET_CHANNEL_CFG0),
    AsRefusal(YRSOCKET_QUERY_NO_ANSWER_RECORD),
    AsRefusal(YRSOCKET_STOP_QUERY_NO_ANSWER_RECORD),
    AsRefusal(kNoSender3F),
    AsRefusal(kNoSender40),
    AsRefusal(YRSOCKET_GET_LINE_VOL),
    AsRefusal(YRSOCKET_INSERT_NOTE),
    AsRefusal(YRSOCKET_GET_TERMINAL_ID),
    AsRefusal(YRSOCKET_ADD_OP_RECORD),
    AsRefusal(YRSOCKET_ADD_PHONE_BOOK_RECORD),
    AsRefusal(YRSOCKET_DEL_PHONE_BOOK_RECORD),
    AsRefusal(YRSOCKET_UPDATE_PHONE_BOOK_RECORD),
    AsRefusal(YRSOCKET_ADD_USER_INFO_RECORD),
    AsRefusal(YRSOCKET_DEL_USER_INFO_RECORD),
    AsRefusal(YRSOCKET_UPDATE_USER_INFO_RECORD),
    AsRefusal(YRSOCKET_QUERY_USER_DB),
    AsRefusal(YRSOCKET_STOP_QUERY_USER_DB),
};

// Command bytes that need more than a completed request. A command and its refusal are separate
// bytes and may be treated differently: the plain YRSOCKET_DEL_FILE answer is recorded unchanged
// through kAnswered, while its refusal goes to OnDelFileError.
constexpr PacketRow kOwnRows[] = {
    {.cmd = YRSOCKET_EVENT, .handler = OnTerminalEvent, .name = "YRSOCKET_EVENT"},
    {.cmd = YRSOCKET_HARD_INFO, .handler = OnHardInfo, .name = "YRSOCKET_HARD_INFO"},
    {.cmd = YRSOCKET_START_DOWN_FILE,
     .handler = OnStartDownFile,
     .name = "YRSOCKET_START_DOWN_FILE"},
    {.cmd = YRSOCKET_START_LISTEN_FILE,
     .handler = OnStartListenFile,
     .name = "YRSOCKET_START_LISTEN_FILE"},
    {.cmd = AsRefusal(YRSOCKET_DEL_FILE), .handler = OnDelFileError, .name = "YR_DelFile refused"},
};

// Packets that only complete their request until a feature claims them.
constexpr uint8_t kConsumed[] = {
    YRSOCKET_HEART,
    YRSOCKET_RT_VOICE,
    AsRefusal(YRSOCKET_RT_VOICE),
    YRSOCKET_LISTEN_FILE,
    AsRefusal(YRSOCKET_LISTEN_FILE),
};

// Starts with every row at kIgnore, the default of DispatchRow, so a byte named in none of the
// lists has no effect beyond resetting the heartbeat count. The lists are applied in turn and a
// later one overwrites an earlier one: a byte in both kAnswered and kOwnRows would end up with its
// handler.
constexpr std::array<DispatchRow, 256> BuildTable() {
    std::array<DispatchRow, 256> t{};
    for (uint8_t c : kAnswered) t[c] = DispatchRow{Dispatch::kAnswer, nullptr, "answer"};
    for (uint8_t c : kConsumed) t[c] = DispatchRow{Dispatch::kConsume, nullptr, "consumed"};
    for (const PacketRow &r : kOwnRows)
        t[r.cmd] = DispatchRow{Dispatch::kHandler, r.handler, r.name};
    return t;
}

// Written only while features register, before the threads start.
std::array<DispatchRow, 256> g_table = BuildTable();

}  // namespace

// With 256 rows, any uint8_t is a valid index, so no range check is needed. The reference points
// into the live table and shows a later SetDispatchRow for the same byte.
const DispatchRow &DispatchRowOf(uint8_t cmd) {
    return g_table[cmd];
}

// Overwrites the whole row, whatever its action was, so the last registration for a byte wins. The
// table has no lock, which is why this must not run once packets are being dispatched.
void SetDispatchRow(const PacketRow &row) {
    g_table[row.cmd] = DispatchRow{Dispatch::kHandler, row.handler, row.name};
}

// Runs the chosen effect on the calling thread, so a slow handler delays that thread's next
// packet. A row marked kHandler must carry a non-null handler, as the pointer is called without a
// check.
void DoSockDataFunc(const SockPacket &p) {
    const DispatchRow &row = g_table[p.ucCmd];
    switch (row.action) {
        case Dispatch::kIgnore:
            break;
        case Dispatch::kAnswer:
            RecordAnswer(p);
            break;
        case Dispatch::kConsume:
            MatchSendPacket(p, 0);
            break;
        case Dispatch::kHandler:
            row.handler(p);
            break;
    }
    // Reached after each action, kIgnore included: any packet proves the connection alive, not
    // just YRSOCKET_HEART. pSockInfo must therefore be set even for packets that are otherwise
    // ignored.
    p.pSockInfo->ucHeartCnt.store(0);
}

}  // namespace yr

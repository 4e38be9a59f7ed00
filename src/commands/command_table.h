// Every terminal command of the library is one row of a descriptor table;
// one worker runs them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/sock_info.h"

namespace yr {

// What an entry point was given besides the address, read when it is called.
struct CommandInput {
    int32_t number = 0;               // channel, time, seconds (by the row)
    char *text = nullptr;             // cut in place to the row's text limit
    char *text2 = nullptr;            // the second text of YR_SetAdminPassword
    char *text3 = nullptr;            // the third text of YR_AddOpRecord
    const uint8_t *record = nullptr;  // configuration record of the caller
};

// Inputs of the usual shapes.
inline CommandInput InputNumber(int32_t n) {
    CommandInput in;
    in.number = n;
    return in;
}
inline CommandInput InputText(char *text) {
    CommandInput in;
    in.text = text;
    return in;
}
inline CommandInput InputRecord(const uint8_t *record) {
    CommandInput in;
    in.record = record;
    return in;
}

// What the worker is handed: the sub byte and the request payload.
struct CommandArgs {
    uint8_t channel = 0xFF;
    uint16_t payload_len = 0;
    uint8_t payload[1024] = {};
};

// How the success event's data is formed from the answer.
enum class AnswerUse : uint8_t {
    kNone,   // no data
    kFixed,  // exactly answer_len bytes (zero-padded when the answer is shorter)
    kWhole,  // the answer as it came, with its length
};

// Where the request's sub byte comes from and how the channel is checked.
enum class ChannelRule : uint8_t {
    kNone,      // sub 0xFF, events on channel 0xFFFF
    kBelow16,   // low byte as a signed number; 16 and above: -21 before the lookup
    kZeroTo15,  // low byte 0..15, else -21
};

// Worker shapes: one request, or the two of YR_SetNetTimeout.
enum class WorkerKind : uint8_t { kSingle, kSetNetTimeout };

// The rows of the table, in table order; a command defined beside its
// feature (the download's stop) is kOwnRow.
enum class CommandId : uint8_t {
    kGetHardwareInfo0,
    kGetChnlStatus,
    kGetChnlStatus2,
    kGetDiskFreeSpace,
    kGetBakDiskFreeSpace,
    kGetLinuxAppVersion,
    kGetGlobalCfg0,
    kGetChannelCfg0,
    kGetLineVol,
    kGetTerminalTime,
    kGetTerminalID,
    kRebootDevice,
    kSetDateTime,
    kSetHookoffTime,
    kSetHookonTime,
    kSetGlobalCfg0,
    kSetChannelCfg0,
    kSaveIniFile,
    kSetNetTimeout,
    kSetNew2NetCfg,
    kWriteNew2DeviceID,
    kReadNew2DeviceID,
    kSetNetCfg,
    kSetAdminPassword,
    kAddOpRecord,
    kStopDelSomeFile,
    kStopQueryUserDB,
    kAddPhoneBookRecord,
    kDelPhoneBookRecord,
    kUpdatePhoneBookRecord,
    kAddUserInfoRecord,
    kDelUserInfoRecord,
    kUpdateUserInfoRecord,
    kOpenDB,
    kCloseDB,
    kCount,
    kOwnRow = kCount,
};

// Builds the request payload from the input; returns its length.
using PayloadBuilder = uint16_t (*)(CommandInput &in, uint8_t *out);

struct CommandDesc {
    CommandId id = CommandId::kOwnRow;
    const char *entry = nullptr;   // exported name
    const char *worker = nullptr;  // thread name, used in "Create ... error!"
    uint8_t cmd = 0;
    ChannelRule channel = ChannelRule::kNone;
    PayloadBuilder build = nullptr;  // null: no payload
    AnswerUse answer = AnswerUse::kNone;
    uint16_t answer_len = 0;
    uint16_t fail_event = 0;
    uint16_t ok_event = 0;
    const char *log_prefix = nullptr;  // begins the worker's log lines
    WorkerKind kind = WorkerKind::kSingle;
    bool log_tick = false;  // logs the tick right after queueing
    // Runs in the worker after a plain answer, before the success event.
    void (*on_answer)(ClientSockInfo *slot) = nullptr;
    // Logs answer state 4 as a refusal (YR_ERR_ANSWER_FAILED).
    bool sock_err_as_refusal = false;
};

// Runs one command on a connection: queues the request, waits for the
// answer or the time-out, posts exactly one event (none on shut-down).
// Returns 1 started, -21 the worker could not start.
int32_t StartCommand(const CommandDesc &desc, ClientSockInfo *slot, const CommandArgs &args);

// An entry point from start to finish: log, channel check, lookup, payload,
// worker.
int32_t RunEntryPoint(const CommandDesc &desc, char *address, CommandInput in);
int32_t RunEntryPoint(CommandId id, char *address, CommandInput in);

// A row of the table.
const CommandDesc &Command(CommandId id);
// The whole table (for tests).
const CommandDesc *CommandTable(size_t *count);

}  // namespace yr

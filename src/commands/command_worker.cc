// The one worker of every command: queue, wait, report once.
#include <cstdio>
#include <cstring>
#include <new>

#include "commands/command_table.h"
#include "commands/payloads.h"
#include "commands/worker_exchange.h"
#include "core/event_queue.h"
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "platform/env.h"
#include "transport/connections.h"
#include "transport/send_queue.h"

namespace yr {

namespace {

struct CommandRun {
    const CommandDesc *desc;
    ClientSockInfo *slot;
    CommandArgs args;
};

// One request and its answer. On kAnswered, answer/len hold the payload.
Outcome Exchange(ClientSockInfo *slot, const char *prefix, uint8_t cmd, uint8_t sub,
                 const uint8_t *payload, uint16_t payload_len, bool log_tick, uint8_t *answer,
                 uint16_t *len, bool sock_err_as_refusal = false) {
    SockPacket req;
    PrepareRequest(&req, slot, cmd, sub, payload_len, payload);
    int32_t queued = AddPacketToSendBuf(&req);
    Env *env = GetEnv();
    if (log_tick)
        LogF(kTagNet, "%s: AddPacketToSendBuf() Tick=%d\n", prefix,
             static_cast<int>(env->TickMs()));
    if (queued < 0) {
        LogF(kTagNet, "%s: YR_ERR_WAIT_LAST_CMD_TO_COMPLETE\n", prefix);
        return Outcome::kFailed;
    }
    int64_t start = env->NowSeconds();
    for (;;) {
        uint8_t state = 0;
        if (GetSendPacketStatusMsg(req.usPktId, &state, len, answer) == 1) {
            if (state == 0) {
                LogF(kTagNet, "%s: Continue GetSendPacketStatusMsg\n", prefix);
                continue;
            }
            if (state == 1) return Outcome::kAnswered;
            LogF(kTagNet, "%s: %s\n", prefix,
                 state == 4 && sock_err_as_refusal ? CommonStateName(2) : CommonStateName(state));
            return Outcome::kFailed;
        }
        if (env->NowSeconds() - start > static_cast<int64_t>(slot->unNetTimeout.load())) {
            LogF(kTagNet, "%s: YR_ERR_ANSWER_OVERTIME\n", prefix);
            return Outcome::kFailed;
        }
        env->SleepMs(1);
        if (!gnSysRunning.load()) return Outcome::kShutDown;
    }
}

void CommandWorker(void *arg) {
    CommandRun run = *static_cast<CommandRun *>(arg);
    delete static_cast<CommandRun *>(arg);
    const CommandDesc &d = *run.desc;
    ClientSockInfo *slot = run.slot;
    // Events name the connection as it is now, even if the slot is later reused.
    char address[24];
    std::memcpy(address, slot->szIpAddr, sizeof address);
    uint16_t port = IdentifyingPort(*slot);
    bool per_channel = d.channel != ChannelRule::kNone;
    uint16_t channel = per_channel ? run.args.channel : YR_CHANNEL_TERMINAL;
    uint8_t sub = per_channel ? run.args.channel : 0xFF;
    uint8_t answer[1024];
    uint16_t len = 0;

    Outcome out = Exchange(slot, d.log_prefix, d.cmd, sub, run.args.payload, run.args.payload_len,
                           d.log_tick, answer, &len, d.sock_err_as_refusal);
    if (out == Outcome::kAnswered && d.kind == WorkerKind::kSetNetTimeout) {
        // The terminal's global record with the new time-out written into it.
        uint8_t record[kGlobalCfgSize] = {};
        std::memcpy(record, answer, len < kGlobalCfgSize ? len : kGlobalCfgSize);
        std::snprintf(reinterpret_cast<char *>(record) + kNetTimeoutOffset,
                      kGlobalCfgSize - kNetTimeoutOffset, "%d",
                      static_cast<int32_t>(slot->unNetTimeout.load()));
        out = Exchange(slot, "YR_SetGlobalCfg0", 0x37, 0xFF, record, kGlobalCfgSize, false, answer,
                       &len);
        len = 0;
    }
    if (out == Outcome::kAnswered) {
        if (d.on_answer) d.on_answer(slot);
        uint16_t n = len > 1024 ? 1024 : len;
        switch (d.answer) {
            case AnswerUse::kNone:
                n = 0;
                break;
            case AnswerUse::kFixed:
                if (n < d.answer_len) std::memset(answer + n, 0, d.answer_len - n);
                n = d.answer_len;
                break;
            case AnswerUse::kWhole:
                break;
        }
        PutSockMsg(d.ok_event, channel, n, n ? answer : nullptr, address, port);
    } else if (out == Outcome::kFailed) {
        PutSockMsg(d.fail_event, channel, 0, nullptr, address, port);
    }
    ThreadExit();
}

}  // namespace

int32_t StartCommand(const CommandDesc &desc, ClientSockInfo *slot, const CommandArgs &args) {
    auto *run = new (std::nothrow) CommandRun{&desc, slot, args};
    if (!run || !StartLibraryThread(CommandWorker, run)) {
        delete run;
        LogF(kTagNet, "%s: Create %s error!\n", desc.entry, desc.worker);
        return -21;
    }
    return 1;
}

int32_t RunEntryPoint(const char *entry, char *address, CommandInput in) {
    const CommandDesc &d = *FindCommand(entry);
    LogF(kTagNet, "%s: IP=%s\n", entry, address ? address : "");
    CommandArgs args;
    uint8_t low = static_cast<uint8_t>(in.number & 0xFF);
    if (d.channel == ChannelRule::kBelow16) {
        if (static_cast<int8_t>(low) >= 16) return YR_ERR_OTHER_ERROR;
        args.channel = low;
    } else if (d.channel == ChannelRule::kZeroTo15) {
        if (low > 15) return YR_ERR_OTHER_ERROR;
        args.channel = low;
    }
    uint16_t port = 0;
    uint32_t addr = ParseIpPort(address, &port);
    ClientSockInfo *slot = FindConnection(addr, port);
    if (!slot) {
        LogF(kTagNet, "%s: YR_ERR_SOCKET_NO_CONNECT\n", entry);
        return YR_ERR_SOCKET_NO_CONNECT;
    }
    if (d.kind == WorkerKind::kSetNetTimeout) {
        // The new time-out holds at once, whatever the terminal answers.
        uint32_t seconds = in.number == 0 ? 1 : static_cast<uint32_t>(in.number);
        slot->unNetTimeout.store(seconds);
        gunDefNetTimeout.store(seconds);
    }
    if (d.build) args.payload_len = d.build(in, args.payload);
    return StartCommand(d, slot, args);
}

}  // namespace yr

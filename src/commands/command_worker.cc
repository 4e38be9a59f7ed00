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
#include "transport/command_bytes.h"
#include "transport/connections.h"

namespace yr {

namespace {

// What passes from the calling thread to the worker. The arguments are held by value, since the
// caller's own CommandArgs is gone once the entry point returns; the row and the slot are only
// pointed to.
struct CommandRun {
    const CommandDesc *desc;
    ClientSockInfo *slot;
    CommandArgs args;
};

void CommandWorker(void *arg) {
    // Copied to the worker's stack so that the heap block can be freed at once, and no later path
    // has to remember it.
    CommandRun run = *static_cast<CommandRun *>(arg);
    delete static_cast<CommandRun *>(arg);
    const CommandDesc &d = *run.desc;
    ClientSockInfo *slot = run.slot;
    // Events name the connection as it is now, even if the slot is later reused.
    EventTarget to(*slot);
    bool per_channel = d.channel != ChannelRule::kNone;
    uint16_t channel = per_channel ? run.args.channel : YR_CHANNEL_TERMINAL;
    WaitRules rules;
    rules.sub = per_channel ? run.args.channel : kSubNone;
    rules.log_tick = d.log_tick;
    if (d.sock_err_as_refusal) rules.state_name = ResetAsRefusalStateName;
    Answer answer;

    Outcome out = SendAndWait(slot, d.log_prefix, d.cmd, run.args.payload, run.args.payload_len,
                              rules, &answer);
    // The second request goes out only if the first was answered. Its outcome replaces the first
    // in out, so a failure of either step ends in the same fail event.
    if (out == Outcome::kAnswered && d.kind == WorkerKind::kSetNetTimeout) {
        // The terminal's global record with the new time-out written into it.
        uint8_t record[kGlobalCfgSize] = {};
        std::memcpy(record, answer.data,
                    answer.length < kGlobalCfgSize ? answer.length : kGlobalCfgSize);
        // Writes the time-out as decimal text, 30 as "30" and a NUL, bounded by the record's end.
        // The value is read from the slot now, so a newer YR_SetNetTimeout made during the first
        // wait is the one sent.
        std::snprintf(reinterpret_cast<char *>(record) + kNetTimeoutOffset,
                      kGlobalCfgSize - kNetTimeoutOffset, "%d",
                      static_cast<int32_t>(slot->unNetTimeout.load()));
        out = SendAndWait(slot, "YR_SetGlobalCfg0", YRSOCKET_SET_GLOBAL_CFG0, record,
                          kGlobalCfgSize, WaitRules{}, &answer);
        answer.length = 0;
    }
    if (out == Outcome::kAnswered) {
        // Comes before the event is posted, so whoever receives the event finds the hook's work
        // already done.
        if (d.on_answer) d.on_answer(slot);
        uint16_t n = answer.length > 1024 ? 1024 : answer.length;
        switch (d.answer) {
            case AnswerUse::kNone:
                n = 0;
                break;
            case AnswerUse::kFixed:
                if (n < d.answer_len) std::memset(answer.data + n, 0, d.answer_len - n);
                n = d.answer_len;
                break;
            case AnswerUse::kWhole:
                break;
        }
        PutSockMsg(d.ok_event, channel, n, n ? answer.data : nullptr, to.address, to.port);
    } else if (out == Outcome::kFailed) {
        // An outcome that is neither answered nor failed posts nothing, and the thread just ends.
        PutSockMsg(d.fail_event, channel, 0, nullptr, to.address, to.port);
    }
    ThreadExit();
}

}  // namespace

int32_t StartCommand(const CommandDesc &desc, ClientSockInfo *slot, const CommandArgs &args) {
    auto *run = new (std::nothrow) CommandRun{&desc, slot, args};
    // Ownership of run moves to the worker once the thread starts. It is freed here only when
    // there is no thread to do so; deleting a null run does nothing.
    if (!run || !StartLibraryThread(CommandWorker, run)) {
        delete run;
        LogF(kTagNet, "%s: Create %s error!\n", desc.entry, desc.worker);
        return -21;
    }
    return 1;
}

int32_t RunEntryPoint(CommandId id, char *address, CommandInput in) {
    return RunEntryPoint(Command(id), address, in);
}

int32_t RunEntryPoint(const CommandDesc &d, char *address, CommandInput in) {
    LogF(kTagNet, "%s: IP=%s\n", d.entry, address ? address : "");
    CommandArgs args;
    uint8_t low = static_cast<uint8_t>(in.number & 0xFF);
    if (d.channel == ChannelRule::kBelow16) {
        // Signed comparison: 16 to 127 are refused, while 128 to 255 count as negative and pass.
        // Higher bits are ignored, so 256 is channel 0.
        if (static_cast<int8_t>(low) >= 16) return YR_ERR_OTHER_ERROR;
        args.channel = low;
    } else if (d.channel == ChannelRule::kZeroTo15) {
        if (low > 15) return YR_ERR_OTHER_ERROR;
        args.channel = low;
    }
    // The payload is built only after this lookup, so a call without a connection leaves the
    // caller's text uncut.
    ClientSockInfo *slot = LookUp(d.entry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    if (d.kind == WorkerKind::kSetNetTimeout) {
        // The new time-out holds at once, whatever the terminal answers.
        uint32_t seconds = in.number == 0 ? 1 : static_cast<uint32_t>(in.number);
        slot->unNetTimeout.store(seconds);
        gunDefNetTimeout.store(seconds);
    }
    // Runs on the calling thread, so the caller's buffers need to last only until the entry point
    // returns.
    if (d.build) args.payload_len = d.build(in, args.payload);
    return StartCommand(d, slot, args);
}

}  // namespace yr

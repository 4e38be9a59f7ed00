// The one worker of every command: queue, wait, report once.
#include <cstring>
#include <new>

#include "commands/command_table.h"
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

const char *StatusName(uint8_t state) {
    switch (state) {
        case 2:
            return "YR_ERR_ANSWER_FAILED";
        case 3:
            return "YR_ERR_ANSWER_OVERTIME1";
        case 4:
            return "YR_ERR_SOCKET_ABNORMITY";
        default:
            return "YR_ERR_OTHER_ERROR";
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
    uint16_t channel = d.per_channel ? run.args.channel : YR_CHANNEL_TERMINAL;
    auto fail = [&](const char *status) {
        if (status) LogF(kTagNet, "%s: %s\n", d.entry, status);
        PutSockMsg(d.fail_event, channel, 0, nullptr, address, port);
    };

    SockPacket req;
    PrepareRequest(&req, slot, d.cmd, d.per_channel ? run.args.channel : 0xFF, run.args.payload_len,
                   run.args.payload);
    if (AddPacketToSendBuf(&req) < 0) {
        fail("YR_ERR_WAIT_LAST_CMD_TO_COMPLETE");
        ThreadExit();
        return;
    }
    Env *env = GetEnv();
    int64_t start = env->NowSeconds();
    uint8_t answer[1024];
    for (;;) {
        uint8_t state = 0;
        uint16_t len = 0;
        if (GetSendPacketStatusMsg(req.usPktId, &state, &len, answer) == 1) {
            if (state == 0) {
                LogF(kTagNet, "%s: Continue GetSendPacketStatusMsg\n", d.entry);
                continue;
            }
            if (state == 1) {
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
            } else {
                fail(StatusName(state));
            }
            break;
        }
        if (env->NowSeconds() - start > static_cast<int64_t>(slot->unNetTimeout.load())) {
            fail("YR_ERR_ANSWER_OVERTIME");
            break;
        }
        env->SleepMs(1);
        if (!gnSysRunning.load()) break;  // shut-down: no event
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

}  // namespace yr

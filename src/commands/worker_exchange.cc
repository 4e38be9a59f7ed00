#include "commands/worker_exchange.h"

#include "core/globals.h"
#include "platform/env.h"
#include "transport/send_queue.h"

namespace yr {

const char *CommonStateName(uint8_t state) {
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

Outcome SendAndWait(ClientSockInfo *slot, const char *prefix, uint8_t cmd, const void *payload,
                    uint16_t length, const WaitRules &rules) {
    SockPacket req;
    PrepareRequest(&req, slot, cmd, 0xFF, length, payload);
    if (AddPacketToSendBuf(&req) < 0) {
        if (rules.log_failures) LogF(kTagNet, "%s: YR_ERR_WAIT_LAST_CMD_TO_COMPLETE\n", prefix);
        return Outcome::kFailed;
    }
    uint8_t answer[1024];
    uint16_t answer_len = 0;
    Env *env = GetEnv();
    int64_t start = env->NowSeconds();
    for (;;) {
        uint8_t state = 0;
        if (GetSendPacketStatusMsg(req.usPktId, &state, &answer_len, answer) == 1) {
            if (state == 1) return Outcome::kAnswered;
            if (state == 0) {
                if (rules.log_failures)
                    LogF(kTagNet, "%s: Continue GetSendPacketStatusMsg\n", prefix);
                continue;
            }
            if (state <= rules.last_final_state) {
                if (rules.log_failures) LogF(kTagNet, "%s: %s\n", prefix, rules.state_name(state));
                return Outcome::kFailed;
            }
            // Not final: the request is answered, so only the time-out is left.
        }
        if (env->NowSeconds() - start > static_cast<int64_t>(slot->unNetTimeout.load())) {
            LogF(kTagNet, "%s: YR_ERR_ANSWER_OVERTIME\n", prefix);
            return Outcome::kFailed;
        }
        env->SleepMs(1);
        if (rules.watch_shutdown && !gnSysRunning.load()) return Outcome::kShutDown;
    }
}

ClientSockInfo *LookUp(const char *entry, char *address, bool log) {
    uint16_t port = 0;
    uint32_t addr = ParseIpPort(address, &port);
    ClientSockInfo *slot = FindConnection(addr, port);
    if (!slot && log) LogF(kTagNet, "%s: YR_ERR_SOCKET_NO_CONNECT\n", entry);
    return slot;
}

void TakeText(char *dst, size_t max_chars, char *src) {
    if (!src) {
        dst[0] = '\0';
        return;
    }
    if (std::strlen(src) > max_chars) src[max_chars] = '\0';
    std::memcpy(dst, src, std::strlen(src) + 1);
}

}  // namespace yr

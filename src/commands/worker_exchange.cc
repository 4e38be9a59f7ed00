/*
 * Runs one command from start to finish for a worker: SendAndWait builds a packet, queues it and
 * sleeps until the matching answer, the deadline or a shut-down, then reduces the result to an
 * Outcome. The caller's WaitRules decide what is logged and which answer states end the wait.
 * LookUp finds the connection slot such a request needs, and TakeText makes bounded copies of the
 * caller's texts.
 */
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

const char *ResetAsRefusalStateName(uint8_t state) {
    return CommonStateName(state == +AnswerState::kSockErr ? +AnswerState::kFailed : state);
}

Outcome SendAndWait(ClientSockInfo *slot, const char *prefix, uint8_t cmd, const void *payload,
                    uint16_t length, const WaitRules &rules, Answer *answer) {
    SockPacket req;
    PrepareRequest(&req, slot, cmd, rules.sub, length, payload);
    // Taken once, before queueing, so time spent in the queue and in repeated waits counts against
    // the same limit.
    Deadline deadline = Deadline::AfterSeconds(&slot->unNetTimeout);
    int32_t queued = AddPacketToSendBuf(&req);
    if (rules.log_tick)
        LogF(kTagNet, "%s: AddPacketToSendBuf() Tick=%d\n", prefix,
             static_cast<int>(GetEnv()->TickMs()));
    if (queued < 0) {
        if (rules.log_failures) LogF(kTagNet, "%s: %s\n", prefix, rules.refused_name);
        return Outcome::kFailed;
    }
    Answer local;
    Answer &a = answer ? *answer : local;
    AwaitRules await;
    await.watch_shutdown = rules.watch_shutdown;
    await.continue_prefix = rules.log_failures ? prefix : nullptr;
    for (;;) {
        switch (AwaitAnswer(req.usPktId, deadline, await, &a)) {
            case Awaited::kShutDown:
                return Outcome::kShutDown;
            case Awaited::kTimedOut:
                LogF(kTagNet, "%s: YR_ERR_ANSWER_OVERTIME\n", prefix);
                return Outcome::kFailed;
            case Awaited::kAnswer:
                break;
        }
        if (a.state == +AnswerState::kOk) return Outcome::kAnswered;
        // With last_final_state 3, state 4 fails this test and the loop waits again; with the
        // default 0xFF every state but kOk ends here as kFailed.
        if (a.state <= rules.last_final_state) {
            if (rules.log_failures) LogF(kTagNet, "%s: %s\n", prefix, rules.state_name(a.state));
            return Outcome::kFailed;
        }
        // Not final: the request is answered, so only the time-out is left.
    }
}

ClientSockInfo *LookUp(const char *entry, char *address, bool log) {
    uint16_t port = 0;
    uint32_t addr = ParseIpPort(address, &port);
    ClientSockInfo *slot = FindConnection(addr, port);
    if (!slot && log) LogF(kTagNet, "%s: YR_ERR_SOCKET_NO_CONNECT\n", entry);
    return slot;
}

// dst needs room for max_chars + 1 bytes: with max_chars 3, "12345" becomes "123" in src as well
// and four bytes are copied. A src that is too long must be writable.
void TakeText(char *dst, size_t max_chars, char *src) {
    if (!src) {
        dst[0] = '\0';
        return;
    }
    if (std::strlen(src) > max_chars) src[max_chars] = '\0';
    std::memcpy(dst, src, std::strlen(src) + 1);
}

}  // namespace yr

// The answers recorded for requests, found by packet id, and the one
// request-and-wait step every worker uses: it sleeps until its answer is
// recorded, the send queue gives the request up, its time-out passes or the
// library shuts down.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/packet.h"

namespace yr {

inline constexpr int kAnswerBufSize = 8192;

// Answer states beside the terminal's own reason codes, which are stored as
// they come (the first payload byte of a refusal).
enum class AnswerState : uint8_t {
    kWaitOn = 0,    // a refusal whose reason is 0: the worker waits on
    kOk = 1,        // RCV_ANSWER_STATUS_OK
    kFailed = 2,    // the usual refusal reason
    kOvertime = 3,  // RCV_ANSWER_STATUS_OVERTIME: the send queue gave up
    kSockErr = 4,   // RCV_ANSWER_STATUS_SOCK_ERR: the connection was reset
};
constexpr uint8_t operator+(AnswerState s) {
    return static_cast<uint8_t>(s);
}

struct SendPacketStatusMsg {
    uint32_t dwTick = 0;
    uint16_t usPktId = 0;
    uint8_t ucStatus = 0;
    uint8_t ucUsed = 0;
    uint16_t usPktLen = 0;
    uint8_t ucData[1026] = {};
};

// Records an answer; with all records holding answers nobody took, the
// oldest goes. Wakes the worker waiting for this id.
void SetSendPacketStatusMsg(uint16_t pkt_id, uint8_t state, uint16_t length,
                            const uint8_t *payload);
// 1 and the answer (taken from the table), or -1 when none is recorded yet.
int32_t GetSendPacketStatusMsg(uint16_t pkt_id, uint8_t *state, uint16_t *length, uint8_t *buffer);

// Forgets the answers kept for an id that a new request takes again: ids
// come round every 65534 requests, and an answer nobody took (its worker
// had given up) must not be read as the new request's.
void DropAnswers(uint16_t pkt_id);
// Whether a worker waits for an answer to this id now.
bool IdAwaited(uint16_t pkt_id);

// When a wait ends: in calendar seconds as the workers count them (more than
// `*seconds` whole seconds since the start, read afresh at every look), or a
// number of milliseconds on the tick clock.
class Deadline {
  public:
    static Deadline AfterSeconds(const std::atomic<uint32_t> *seconds);
    static Deadline AfterMs(uint32_t ms);
    bool Passed() const;
    // Milliseconds until Passed() could turn true (at least 1).
    int64_t MsLeft() const;

  private:
    const std::atomic<uint32_t> *seconds_ = nullptr;
    int64_t start_ = 0;  // calendar seconds, or the end tick
};

struct Answer {
    uint8_t state = 0;
    uint16_t length = 0;
    uint8_t data[kMaxRequestPayload] = {};
};

enum class Awaited { kAnswer, kTimedOut, kShutDown };

struct AwaitRules {
    bool watch_shutdown = true;
    // Logged "<prefix>: Continue GetSendPacketStatusMsg" for each answer
    // with state 0; null: waited on silently.
    const char *continue_prefix = nullptr;
};

// Waits for the answer to a queued request. An answer in state 0 does not
// end the wait. A recorded answer wins over the time-out, the time-out over
// a shut-down.
Awaited AwaitAnswer(uint16_t pkt_id, const Deadline &deadline, const AwaitRules &rules,
                    Answer *out);

// Shut-down: every waiting worker looks at the flags again at once.
void WakeAnswerWaiters();

// Start-up: no answer kept.
void ResetAnswers();

}  // namespace yr

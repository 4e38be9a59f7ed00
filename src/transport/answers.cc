// The answer table is found by id through a per-id chain, and a free record
// through a bitmap, so neither a store nor a take scans 8192 records. Each
// waiting worker has its own condition variable: an answer wakes only the
// worker it is for.
#include "transport/answers.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "transport/id_bits.h"

namespace yr {

namespace {

constexpr int kIds = 65536;
constexpr int kWords = kAnswerBufSize / 64;
// Links hold index + 1, so the zeroed tables start out empty.
constexpr uint16_t kNone = 0;

struct Waiter {
    std::condition_variable cv;
    Waiter *prev = nullptr, *next = nullptr;
};

std::mutex g_answer_lock;
SendPacketStatusMsg gtSendPacketStatusMsg[kAnswerBufSize];
uint64_t g_used[kWords];
uint16_t g_next_same_id[kAnswerBufSize];
uint16_t g_first_of_id[kIds];
Waiter *g_waiter_of_id[kIds];
Waiter *g_waiters = nullptr;  // every waiting worker, for the shut-down
IdBits g_awaited_ids;

uint32_t Now() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

int FirstFree() {
    for (int w = 0; w < kWords; ++w)
        if (~g_used[w]) return w * 64 + std::countr_one(g_used[w]);
    return -1;
}

void Unlink(int index) {
    uint16_t id = gtSendPacketStatusMsg[index].usPktId;
    uint16_t *link = &g_first_of_id[id];
    while (*link != kNone && *link != index + 1) link = &g_next_same_id[*link - 1];
    if (*link == index + 1) *link = g_next_same_id[index];
    g_used[index / 64] &= ~(uint64_t{1} << (index % 64));
    SendPacketStatusMsg &a = gtSendPacketStatusMsg[index];
    a.usPktId = 0;
    a.ucUsed = 0;
    a.ucStatus = 0;
}

// Answer lock held.
bool Take(uint16_t id, uint8_t *state, uint16_t *length, uint8_t *buffer) {
    if (g_first_of_id[id] == kNone) return false;
    int index = g_first_of_id[id] - 1;
    const SendPacketStatusMsg &a = gtSendPacketStatusMsg[index];
    if (state) *state = a.ucStatus;
    if (length) *length = a.usPktLen;
    if (buffer) std::memcpy(buffer, a.ucData, std::min<uint16_t>(a.usPktLen, kMaxRequestPayload));
    Unlink(index);
    return true;
}

struct Registered {
    Registered(uint16_t id, Waiter *w) : id_(id), w_(w) {
        g_waiter_of_id[id] = w;
        g_awaited_ids.Set(id, true);
        w->next = g_waiters;
        if (g_waiters) g_waiters->prev = w;
        g_waiters = w;
    }
    ~Registered() {
        if (g_waiter_of_id[id_] == w_) {
            g_waiter_of_id[id_] = nullptr;
            g_awaited_ids.Set(id_, false);
        }
        if (w_->prev) w_->prev->next = w_->next;
        if (w_->next) w_->next->prev = w_->prev;
        if (g_waiters == w_) g_waiters = w_->next;
    }
    uint16_t id_;
    Waiter *w_;
};

}  // namespace

void SetSendPacketStatusMsg(uint16_t pkt_id, uint8_t state, uint16_t length,
                            const uint8_t *payload) {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    int index = FirstFree();
    if (index < 0) {
        // All hold answers nobody took: the oldest goes.
        index = 0;
        for (int i = 1; i < kAnswerBufSize; ++i)
            if (gtSendPacketStatusMsg[i].dwTick < gtSendPacketStatusMsg[index].dwTick) index = i;
        Unlink(index);
    }
    SendPacketStatusMsg &a = gtSendPacketStatusMsg[index];
    a.dwTick = Now();
    a.usPktId = pkt_id;
    a.ucUsed = 1;
    a.ucStatus = state;
    a.usPktLen = length;
    uint16_t n = std::min<uint16_t>(length, kMaxRequestPayload);
    if (n && payload) std::memcpy(a.ucData, payload, n);
    g_used[index / 64] |= uint64_t{1} << (index % 64);
    // Taken in the order they came.
    g_next_same_id[index] = kNone;
    uint16_t *link = &g_first_of_id[pkt_id];
    while (*link != kNone) link = &g_next_same_id[*link - 1];
    *link = static_cast<uint16_t>(index + 1);
    if (Waiter *w = g_waiter_of_id[pkt_id]) w->cv.notify_one();
}

bool IdAwaited(uint16_t pkt_id) {
    return g_awaited_ids.Test(pkt_id);
}

void DropAnswers(uint16_t pkt_id) {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    while (Take(pkt_id, nullptr, nullptr, nullptr)) {
    }
}

int32_t GetSendPacketStatusMsg(uint16_t pkt_id, uint8_t *state, uint16_t *length, uint8_t *buffer) {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    return Take(pkt_id, state, length, buffer) ? 1 : -1;
}

Deadline Deadline::AfterSeconds(const std::atomic<uint32_t> *seconds) {
    Deadline d;
    d.seconds_ = seconds;
    d.start_ = GetEnv()->NowSeconds();
    return d;
}

Deadline Deadline::AfterMs(uint32_t ms) {
    Deadline d;
    d.start_ = static_cast<int64_t>(GetEnv()->TickMs()) + ms;
    return d;
}

bool Deadline::Passed() const {
    Env *env = GetEnv();
    if (!seconds_) return static_cast<int64_t>(env->TickMs()) >= start_;
    return env->NowSeconds() - start_ > static_cast<int64_t>(seconds_->load());
}

int64_t Deadline::MsLeft() const {
    Env *env = GetEnv();
    int64_t left;
    if (!seconds_)
        left = start_ - static_cast<int64_t>(env->TickMs());
    else
        left = (start_ + static_cast<int64_t>(seconds_->load()) + 1) * 1000 - env->NowMs();
    return left < 1 ? 1 : left;
}

Awaited AwaitAnswer(uint16_t pkt_id, const Deadline &deadline, const AwaitRules &rules,
                    Answer *out) {
    // A slice bounds each sleep, so a changed time-out or a test clock that
    // jumps is noticed without a wake-up of its own.
    constexpr int64_t kSliceMs = 250;
    Waiter waiter;
    std::unique_lock<std::mutex> lock(g_answer_lock);
    Registered reg(pkt_id, &waiter);
    for (;;) {
        if (Take(pkt_id, &out->state, &out->length, out->data)) {
            if (out->state != +AnswerState::kWaitOn) return Awaited::kAnswer;
            if (rules.continue_prefix) {
                lock.unlock();
                LogF(kTagNet, "%s: Continue GetSendPacketStatusMsg\n", rules.continue_prefix);
                lock.lock();
            }
            continue;
        }
        if (deadline.Passed()) return Awaited::kTimedOut;
        if (rules.watch_shutdown && !gnSysRunning.load()) return Awaited::kShutDown;
        // A waiter that outlives the shut-down still cannot get an answer once
        // the transport stops: its time-out comes now, not after holding
        // YR_CloseSystem for the connection's whole time-out.
        if (!rules.watch_shutdown && gnSockExit.load() > 0) return Awaited::kTimedOut;
        waiter.cv.wait_for(lock, std::chrono::milliseconds(std::min(deadline.MsLeft(), kSliceMs)));
    }
}

void WakeAnswerWaiters() {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    for (Waiter *w = g_waiters; w; w = w->next) w->cv.notify_one();
}

void ResetAnswers() {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    // Only the records in use are linked from an id or read (the rest are
    // read only when every record is in use), so only they are cleared.
    for (int w = 0; w < kWords; ++w) {
        for (uint64_t bits = g_used[w]; bits; bits &= bits - 1) {
            SendPacketStatusMsg &a = gtSendPacketStatusMsg[w * 64 + std::countr_zero(bits)];
            g_first_of_id[a.usPktId] = kNone;
            a = SendPacketStatusMsg{};
        }
    }
    std::fill(std::begin(g_used), std::end(g_used), 0);
}

}  // namespace yr

// The request table is guarded by the request lock, which is never held
// across a socket call: a request is copied out, marked sent and written
// after the lock is let go. Free records come from a bitmap (first in index
// order) and each connection keeps the list of its pending requests, so
// neither queueing nor matching an answer scans the table. The answer lock
// is taken inside the request lock, never the other way.
#include "transport/send_queue.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "transport/connections.h"
#include "transport/file_thread.h"
#include "transport/id_bits.h"
#include "transport/wire.h"

namespace yr {

namespace {

constexpr int kWords = kSendBufSize / 64;
// Links hold index + 1, so zeroed tables start out empty.
constexpr uint16_t kNone = 0;
constexpr uint8_t kGiveUpCount = 6;

std::mutex g_request_lock;
SockPacket gtSendBuf[kSendBufSize];
uint64_t g_used[kWords];
uint16_t g_next_of_slot[kSendBufSize];
uint16_t g_first_of_slot[kMaxConnections];
int g_send_used = 0;
std::atomic<bool> g_any_pending{false};
// Ids of the pending requests, so a new request never takes the id of one
// still pending (ids come round every 65534 requests).
IdBits g_pending_ids;
std::atomic<uint16_t> gusPktId{0};

// The send thread sleeps long only after a quiet second; a request that
// comes then wakes it. While requests come and go it looks every 20 ms, so
// they need not wake it one by one.
std::condition_variable g_send_cv;
bool g_send_asleep = false;

uint32_t Now() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

int SlotIndex(const ClientSockInfo *slot) {
    return static_cast<int>(slot->unSockIndex % kMaxConnections);
}

// Request lock held, as for everything below up to Transmit.
int FirstFree() {
    for (int w = 0; w < kWords; ++w)
        if (~g_used[w]) return w * 64 + std::countr_one(g_used[w]);
    return -1;
}

void Free(int index) {
    SockPacket &r = gtSendBuf[index];
    uint16_t *link = &g_first_of_slot[SlotIndex(r.pSockInfo)];
    while (*link != kNone && *link != index + 1) link = &g_next_of_slot[*link - 1];
    if (*link == index + 1) *link = g_next_of_slot[index];
    g_used[index / 64] &= ~(uint64_t{1} << (index % 64));
    g_pending_ids.Set(r.usPktId, false);
    r.pSockInfo = nullptr;
    if (--g_send_used == 0) g_any_pending.store(false, std::memory_order_relaxed);
}

bool Holds(int index, const ClientSockInfo *slot, uint16_t id) {
    const SockPacket &r = gtSendBuf[index];
    return r.pSockInfo && r.pSockInfo == slot && r.usPktId == id;
}

// Writes one request. A connection found reset answers it with state 4 and
// is closed; any other failure counts as sent and ends as a time-out.
void Transmit(const SockPacket &o, int index) {
    ClientSockInfo *slot = o.pSockInfo;
    int err = 0;
    int32_t rc = -15;
    // A request of an earlier connection of this slot is never sent on a
    // later one: it waits out its budget like a failed send.
    if (slot->unGeneration.load() == o.unGeneration && slot->ucConnState.load() == kConnConnected)
        rc = SendPacket1(slot, o.ucCmd, o.ucSub, o.usPktLen, o.ucData, &err);
    if (rc >= 0 || err == YRSK_ENO_SOCKET || !IsResetError(err)) return;
    {
        std::lock_guard<std::mutex> lock(g_request_lock);
        if (Holds(index, slot, o.usPktId)) {
            Free(index);
            SetSendPacketStatusMsg(o.usPktId, RCV_ANSWER_STATUS_SOCK_ERR, 0, nullptr);
        }
    }
    WakeFileThread();
    YR_CloseSocket1(slot);
    LogF(kTagNet,
         "YrSendSockThread: SendPacket1() return %d, g_s32ErrorCode == YRSK_ECONNRESET, close "
         "socket\n",
         rc);
}

// Counts the seconds of sent requests and gives up after the fifth.
// Request lock held; true when something was given up.
bool CountSeconds() {
    bool gave_up = false;
    uint32_t now = Now();
    for (int w = 0; w < kWords; ++w) {
        for (uint64_t bits = g_used[w]; bits; bits &= bits - 1) {
            int i = w * 64 + std::countr_zero(bits);
            SockPacket &r = gtSendBuf[i];
            if (r.ucSendState != kSendWaiting) continue;
            if (r.ucTryCnt >= kGiveUpCount) {
                r.ucSendState = kSendGivenUp;
                uint16_t id = r.usPktId;
                Free(i);
                SetSendPacketStatusMsg(id, RCV_ANSWER_STATUS_OVERTIME, 0, nullptr);
                gave_up = true;
            } else if (now - r.dwTick > 1000) {
                r.dwTick = now;
                ++r.ucTryCnt;
            }
        }
    }
    return gave_up;
}

}  // namespace

uint16_t GetSendPacketId(SockPacket *request) {
    uint16_t cur = gusPktId.load(), next;
    for (int tries = 0;; ++tries) {
        next = static_cast<uint16_t>(cur + 1);
        if (next == 65535 || next == 0) next = 1;
        if (!gusPktId.compare_exchange_weak(cur, next)) continue;
        // An id still pending or waited for is passed over: its answer would
        // reach the wrong worker.
        if (tries < 65534 && (g_pending_ids.Test(next) || IdAwaited(next))) {
            cur = next;
            continue;
        }
        break;
    }
    if (request) request->usPktId = next;
    return next;
}

void PrepareRequest(SockPacket *request, ClientSockInfo *slot, uint8_t cmd, uint8_t sub,
                    uint16_t length, const void *payload) {
    request->pSockInfo = slot;
    request->unGeneration = slot->unGeneration.load();
    request->ucCmd = cmd;
    request->ucSub = sub;
    if (length > kMaxRequestPayload) length = kMaxRequestPayload;
    request->usPktLen = length;
    if (length && payload) std::memcpy(request->ucData, payload, length);
    GetSendPacketId(request);
}

// The request is written by the thread that queues it, after the lock is
// let go: no thread hop on the way out, and a terminal whose socket has no
// room holds up only its own callers, for at most the send's short wait.
int32_t AddPacketToSendBuf(SockPacket *request) {
    ClientSockInfo *slot = request->pSockInfo;
    if (!slot) return -2;
    if (request->usPktLen > kMaxRequestPayload) request->usPktLen = kMaxRequestPayload;
    // Written from a copy, since the record may be answered and reused as
    // soon as the lock is let go.
    SockPacket out;
    int index;
    {
        std::lock_guard<std::mutex> lock(g_request_lock);
        int si = SlotIndex(slot);
        for (uint16_t k = g_first_of_slot[si]; k != kNone; k = g_next_of_slot[k - 1]) {
            const SockPacket &r = gtSendBuf[k - 1];
            if (r.pSockInfo == slot && r.ucCmd == request->ucCmd && r.ucSub == request->ucSub)
                return -1;
        }
        index = FirstFree();
        if (index < 0) return -2;
        SockPacket &r = gtSendBuf[index];
        r.pSockInfo = slot;
        r.unGeneration = request->unGeneration ? request->unGeneration : slot->unGeneration.load();
        r.ucCmd = request->ucCmd;
        r.ucSub = request->ucSub;
        r.usPktLen = request->usPktLen;
        std::memcpy(r.ucData, request->ucData, request->usPktLen);
        r.usPktId = request->usPktId;
        // Sent from here on: the seconds count from now.
        r.ucSendState = kSendWaiting;
        r.dwTick = Now();
        r.ucTryCnt = 1;
        g_used[index / 64] |= uint64_t{1} << (index % 64);
        g_next_of_slot[index] = g_first_of_slot[si];
        g_first_of_slot[si] = static_cast<uint16_t>(index + 1);
        ++g_send_used;
        g_any_pending.store(true, std::memory_order_relaxed);
        g_pending_ids.Set(r.usPktId, true);
        DropAnswers(r.usPktId);
        // The send thread counts the seconds of pending requests from now on.
        if (g_send_asleep) {
            g_send_asleep = false;
            g_send_cv.notify_one();
        }
        out = r;
    }
    Transmit(out, index);
    return index;
}

void MatchSendPacket(const SockPacket &packet, uint8_t store) {
    if (!packet.pSockInfo) return;
    std::lock_guard<std::mutex> lock(g_request_lock);
    int best = -1;
    for (uint16_t k = g_first_of_slot[SlotIndex(packet.pSockInfo)]; k != kNone;
         k = g_next_of_slot[k - 1]) {
        const SockPacket &r = gtSendBuf[k - 1];
        if (r.pSockInfo != packet.pSockInfo || r.ucSub != packet.ucSub) continue;
        if (r.ucCmd != packet.ucCmd && packet.ucCmd != (r.ucCmd | 0x80)) continue;
        if (r.ucSendState == kSendAnswered) continue;
        if (best < 0 || k - 1 < best) best = k - 1;
    }
    if (best < 0) return;
    SockPacket &r = gtSendBuf[best];
    uint8_t state = packet.ucCmd == r.ucCmd ? RCV_ANSWER_STATUS_OK : packet.ucData[0];
    uint16_t id = r.usPktId;
    r.ucSendState = kSendAnswered;
    Free(best);
    if (store > 0) SetSendPacketStatusMsg(id, state, packet.usPktLen, packet.ucData);
}

void DropPendingRequest(ClientSockInfo *slot, uint8_t cmd, uint8_t sub) {
    SockPacket p;
    p.pSockInfo = slot;
    p.ucCmd = cmd;
    p.ucSub = sub;
    MatchSendPacket(p, 0);
}

bool RequestsPending() {
    return g_any_pending.load(std::memory_order_relaxed);
}

int PendingRequestCount() {
    std::lock_guard<std::mutex> lock(g_request_lock);
    return g_send_used;
}

void ResetSendQueue() {
    std::lock_guard<std::mutex> lock(g_request_lock);
    // A record is read only while its bit is set, so only those left pending
    // by the last run are cleared: the rest of the table stays untouched.
    for (int w = 0; w < kWords; ++w) {
        for (uint64_t bits = g_used[w]; bits; bits &= bits - 1) {
            SockPacket &r = gtSendBuf[w * 64 + std::countr_zero(bits)];
            r.pSockInfo = nullptr;
            r.ucSendState = 0;
        }
    }
    std::fill(std::begin(g_used), std::end(g_used), 0);
    std::fill(std::begin(g_first_of_slot), std::end(g_first_of_slot), kNone);
    g_pending_ids.ClearAll();
    g_send_used = 0;
    g_any_pending.store(false);
    gusPktId.store(0);
    ResetAnswers();
}

void WakeSendThread() {
    std::lock_guard<std::mutex> lock(g_request_lock);
    g_send_asleep = false;
    g_send_cv.notify_all();
}

// Counts the seconds of pending requests: every 20 ms while any is pending,
// asleep otherwise.
void YrSendSockThread(void *) {
    SetCurrentThreadName("YrSendSockThread");
    LogF(kTagNet, "YrSendSockThread start.\n");
    std::unique_lock<std::mutex> lock(g_request_lock);
    uint32_t last_busy = Now();
    while (!gnSockExit.load()) {
        if (g_send_used > 0) last_busy = Now();
        if (Now() - last_busy > 1000) {
            g_send_asleep = true;
            g_send_cv.wait_for(lock, std::chrono::seconds(1), [] { return !g_send_asleep; });
            g_send_asleep = false;
            last_busy = Now();
            continue;
        }
        if (CountSeconds()) {
            lock.unlock();
            WakeFileThread();
            lock.lock();
        }
        g_send_cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    g_send_asleep = false;
    lock.unlock();
    ThreadExit();
}

}  // namespace yr

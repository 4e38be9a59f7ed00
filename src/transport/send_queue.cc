// The request table is scanned in index order under the request lock; the
// answer table under the answer lock, taken inside it and never the other way.
#include "transport/send_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "transport/connections.h"
#include "transport/wire.h"

namespace yr {

namespace {

SockPacket gtSendBuf[kSendBufSize];
SendPacketStatusMsg gtSendPacketStatusMsg[kAnswerBufSize];
std::mutex g_request_lock;
std::mutex g_answer_lock;
std::atomic<uint16_t> gusPktId{0};

// Bookkeeping of ours: records in use and one past the highest used index,
// so idle passes cost nothing; a wake-up when a request is queued.
int g_send_used = 0;
int g_send_high = 0;
int g_answers_used = 0;
std::condition_variable g_send_cv;
bool g_send_kick = false;

uint32_t Now() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

}  // namespace

uint16_t GetSendPacketId(SockPacket *request) {
    uint16_t cur = gusPktId.load(), next;
    do {
        next = static_cast<uint16_t>(cur + 1);
        if (next == 65535 || next == 0) next = 1;
    } while (!gusPktId.compare_exchange_weak(cur, next));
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

int32_t AddPacketToSendBuf(SockPacket *request) {
    std::lock_guard<std::mutex> lock(g_request_lock);
    int free_index = -1;
    for (int i = 0; i < g_send_high; ++i) {
        const SockPacket &r = gtSendBuf[i];
        if (!r.pSockInfo) {
            if (free_index < 0) free_index = i;
            continue;
        }
        if (r.pSockInfo == request->pSockInfo && r.ucCmd == request->ucCmd &&
            r.ucSub == request->ucSub)
            return -1;
    }
    if (free_index < 0) {
        if (g_send_high >= kSendBufSize) return -2;
        free_index = g_send_high++;
    }
    SockPacket &r = gtSendBuf[free_index];
    if (request->usPktLen > kMaxRequestPayload) request->usPktLen = kMaxRequestPayload;
    r.pSockInfo = request->pSockInfo;
    r.unGeneration = request->pSockInfo ? request->pSockInfo->unGeneration.load() : 0;
    if (request->unGeneration) r.unGeneration = request->unGeneration;
    r.ucCmd = request->ucCmd;
    r.ucSub = request->ucSub;
    r.usPktLen = request->usPktLen;
    std::memcpy(r.ucData, request->ucData, request->usPktLen);
    r.usPktId = request->usPktId;
    r.ucSendState = kSendQueued;
    r.ucTryCnt = 0;
    ++g_send_used;
    g_send_kick = true;
    g_send_cv.notify_one();
    return free_index;
}

void SetSendPacketStatusMsg(uint16_t pkt_id, uint8_t state, uint16_t length,
                            const uint8_t *payload) {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    SendPacketStatusMsg *rec = nullptr;
    for (auto &a : gtSendPacketStatusMsg) {
        if (!a.ucUsed) {
            rec = &a;
            break;
        }
    }
    if (!rec) {
        // All hold answers nobody took: the oldest goes.
        rec = &gtSendPacketStatusMsg[0];
        for (auto &a : gtSendPacketStatusMsg)
            if (a.dwTick < rec->dwTick) rec = &a;
    } else {
        ++g_answers_used;
    }
    rec->dwTick = Now();
    rec->usPktId = pkt_id;
    rec->ucUsed = 1;
    rec->ucStatus = state;
    rec->usPktLen = length;
    uint16_t n = std::min<uint16_t>(length, kMaxRequestPayload);
    if (n && payload) std::memcpy(rec->ucData, payload, n);
}

int32_t GetSendPacketStatusMsg(uint16_t pkt_id, uint8_t *state, uint16_t *length, uint8_t *buffer) {
    std::lock_guard<std::mutex> lock(g_answer_lock);
    if (g_answers_used == 0) return -1;
    for (auto &a : gtSendPacketStatusMsg) {
        if (a.ucUsed != 1 || a.usPktId != pkt_id) continue;
        if (state) *state = a.ucStatus;
        if (length) *length = a.usPktLen;
        if (buffer)
            std::memcpy(buffer, a.ucData, std::min<uint16_t>(a.usPktLen, kMaxRequestPayload));
        a.usPktId = 0;
        a.ucUsed = 0;
        a.ucStatus = 0;
        --g_answers_used;
        return 1;
    }
    return -1;
}

void MatchSendPacket(const SockPacket &packet, uint8_t store) {
    std::lock_guard<std::mutex> lock(g_request_lock);
    for (int i = 0; i < g_send_high; ++i) {
        SockPacket &r = gtSendBuf[i];
        if (!r.pSockInfo || r.pSockInfo != packet.pSockInfo || r.ucSub != packet.ucSub) continue;
        if (r.ucCmd != packet.ucCmd && packet.ucCmd != (r.ucCmd | 0x80)) continue;
        if (r.ucSendState == kSendAnswered) continue;
        r.pSockInfo = nullptr;
        r.ucSendState = kSendAnswered;
        --g_send_used;
        if (store > 0) {
            uint8_t state = packet.ucCmd == r.ucCmd ? RCV_ANSWER_STATUS_OK : packet.ucData[0];
            SetSendPacketStatusMsg(r.usPktId, state, packet.usPktLen, packet.ucData);
        }
        return;
    }
}

int PendingRequestCount() {
    std::lock_guard<std::mutex> lock(g_request_lock);
    return g_send_used;
}

void ResetSendQueue() {
    std::lock_guard<std::mutex> lock(g_request_lock);
    for (auto &r : gtSendBuf) {
        r.pSockInfo = nullptr;
        r.ucSendState = 0;
    }
    g_send_used = g_send_high = 0;
    std::lock_guard<std::mutex> alock(g_answer_lock);
    for (auto &a : gtSendPacketStatusMsg) a = SendPacketStatusMsg{};
    g_answers_used = 0;
    gusPktId.store(0);
}

void YrSendSockThread(void *) {
    SetCurrentThreadName("YrSendSockThread");
    std::printf("YrSendSockThread start.\n");
    while (!gnSockExit.load()) {
        bool queued_left = false;
        std::unique_lock<std::mutex> lock(g_request_lock);
        for (int i = 0; i < g_send_high && !gnSockExit.load(); ++i) {
            SockPacket &r = gtSendBuf[i];
            if (!r.pSockInfo) continue;
            if (r.ucSendState == kSendQueued) {
                ClientSockInfo *slot = r.pSockInfo;
                int err = 0;
                int32_t rc = -15;
                // A request of an earlier connection of this slot is never sent
                // on a later one: it waits out its budget like a failed send.
                if (slot->unGeneration.load() == r.unGeneration &&
                    slot->ucConnState.load() == kConnConnected)
                    rc = SendPacket1(slot, r.ucCmd, r.ucSub, r.usPktLen, r.ucData, &err);
                if (rc < 0 && err != YRSK_ENO_SOCKET && IsResetError(err)) {
                    uint16_t id = r.usPktId;
                    r.pSockInfo = nullptr;
                    --g_send_used;
                    SetSendPacketStatusMsg(id, RCV_ANSWER_STATUS_SOCK_ERR, 0, nullptr);
                    CloseSockInfo(slot->unSockIndex);
                    LogF(kTagNet,
                         "YrSendSockThread: SendPacket1() return %d, g_s32ErrorCode == "
                         "YRSK_ECONNRESET, close socket\n",
                         rc);
                }
                r.ucSendState = kSendWaiting;
                r.dwTick = Now();
                r.ucTryCnt = 1;
                // Let answers be matched between two sends.
                lock.unlock();
                lock.lock();
            } else if (r.ucSendState == kSendWaiting) {
                if (r.ucTryCnt >= 6) {
                    r.ucSendState = kSendGivenUp;
                    r.pSockInfo = nullptr;
                    --g_send_used;
                    SetSendPacketStatusMsg(r.usPktId, RCV_ANSWER_STATUS_OVERTIME, 0, nullptr);
                } else if (Now() - r.dwTick > 1000) {
                    r.dwTick = Now();
                    ++r.ucTryCnt;
                }
            }
            if (r.pSockInfo && r.ucSendState == kSendQueued) queued_left = true;
        }
        while (g_send_high > 0 && !gtSendBuf[g_send_high - 1].pSockInfo) --g_send_high;
        if (!queued_left && !g_send_kick) {
            // Nothing to send: wake for a new request, or to count seconds.
            g_send_cv.wait_for(lock, std::chrono::milliseconds(g_send_used ? 20 : 50));
        }
        g_send_kick = false;
    }
    ThreadExit();
}

}  // namespace yr

// Two threads: RcvSockDataThread waits for readable sockets and moves their
// bytes into the rings; YrRcvSockThread cuts packets, dispatches them in
// arrival order, sends heartbeats and closes dead connections. Instead of
// sleeping per slot, each waits for the other or for its own timer.
#include "transport/receive.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "platform/net.h"
#include "transport/connections.h"
#include "transport/dispatch.h"
#include "transport/wire.h"
#include "yrsocket.h"

namespace yr {

SockPacket gtRcvPacketBuf[kRcvPacketBufSize];
std::atomic<uint32_t> gunRcvPacketIn{0};
std::atomic<uint32_t> gunRcvPacketOut{0};
std::atomic<uint32_t> gunSockBufSum{0};

namespace {

constexpr uint32_t kRecvChunk = 8000;
constexpr int kMaxPerPass = 2000;

net::Waker &ReceiverWaker() {
    static net::Waker w;
    return w;
}

// The parser's wake-up: bytes arrived somewhere.
std::mutex g_parse_mu;
std::condition_variable g_parse_cv;
bool g_parse_due = false;

void WakeParser() {
    {
        std::lock_guard<std::mutex> lock(g_parse_mu);
        g_parse_due = true;
    }
    g_parse_cv.notify_one();
}

uint32_t Used(uint32_t wr, uint32_t rd) {
    return (wr + kRcvRingSize - rd) % kRcvRingSize;
}
uint32_t Room(const ClientSockInfo *s) {
    return kRcvRingSize - 1 -
           Used(s->unRcvWritePos.load(std::memory_order_acquire),
                s->unRcvReadPos.load(std::memory_order_acquire));
}

void TakeBytes(ClientSockInfo *s, uint32_t &rd, uint8_t *dst, uint32_t n) {
    uint32_t first = kRcvRingSize - rd < n ? kRcvRingSize - rd : n;
    std::memcpy(dst, s->ucRcvBuf + rd, first);
    if (n > first) std::memcpy(dst + first, s->ucRcvBuf, n - first);
    rd = (rd + n) % kRcvRingSize;
}

bool Served(const ClientSockInfo *s) {
    return s && s->ucConnState.load() == kConnConnected;
}

}  // namespace

void WakeReceivers() {
    ReceiverWaker().Wake();
    WakeParser();
}

int32_t RcvSockData(ClientSockInfo *slot) {
    std::lock_guard<std::mutex> lock(slot->ring_lock);
    net::Socket s = slot->skCtrlSock.load();
    if (s == net::kInvalidSocket) {
        g_s32ErrorCode = YRSK_ENO_SOCKET;
        return -1;
    }
    uint32_t room = Room(slot);
    if (room == 0) return 0;  // unparsed bytes are never overwritten
    uint8_t buf[kRecvChunk];
    long r = net::Recv(s, buf, room < kRecvChunk ? room : kRecvChunk);
    if (r < 0) {
        int err = net::LastError();
        if (err == EAGAIN || err == EWOULDBLOCK) return 0;
        g_s32ErrorCode = err;
        return -6;
    }
    if (r == 0) {
        g_s32ErrorCode = YRSK_ECONNRESET;
        return -7;
    }
    uint32_t wr = slot->unRcvWritePos.load(std::memory_order_relaxed);
    uint32_t n = static_cast<uint32_t>(r);
    uint32_t first = kRcvRingSize - wr < n ? kRcvRingSize - wr : n;
    std::memcpy(slot->ucRcvBuf + wr, buf, first);
    if (n > first) std::memcpy(slot->ucRcvBuf, buf + first, n - first);
    slot->unRcvWritePos.store((wr + n) % kRcvRingSize, std::memory_order_release);
    return static_cast<int32_t>(r);
}

int32_t RcvPacket11(ClientSockInfo *slot) {
    std::lock_guard<std::mutex> lock(slot->ring_lock);
    uint32_t rd = slot->unRcvReadPos.load(std::memory_order_relaxed);
    const uint32_t wr = slot->unRcvWritePos.load(std::memory_order_acquire);
    auto publish = [&](int32_t result) {
        slot->unRcvReadPos.store(rd, std::memory_order_release);
        return result;
    };
    for (;;) {
        if (slot->unRcvState == 3) {
            // An oversized packet: its payload goes by unstored.
            uint32_t n = Used(wr, rd) < slot->unRcvSkip ? Used(wr, rd) : slot->unRcvSkip;
            rd = (rd + n) % kRcvRingSize;
            slot->unRcvSkip -= n;
            if (slot->unRcvSkip > 0) return publish(-2);
            slot->unRcvState = 0;
        }
        if (slot->unRcvState == 0) {
            for (;;) {
                if (Used(wr, rd) == 0) return publish(0);
                uint8_t b = slot->ucRcvBuf[rd];
                rd = (rd + 1) % kRcvRingSize;
                if (b == kMagic[slot->unMagicMatch]) {
                    if (++slot->unMagicMatch == 8) {
                        slot->unRcvState = 1;
                        slot->unMagicMatch = 0;
                        break;
                    }
                } else {
                    slot->unMagicMatch = 0;  // the breaking byte is not compared again
                }
            }
        }
        if (slot->unRcvState == 1) {
            if (Used(wr, rd) < 4) return publish(-1);
            uint8_t h[4];
            TakeBytes(slot, rd, h, 4);
            slot->ucRcvCmd = h[0];
            slot->ucRcvSub = h[1];
            slot->usRcvLen = static_cast<uint16_t>(h[2] | (h[3] << 8));
            if (slot->usRcvLen > kMaxRcvPayload) {
                slot->unRcvState = 3;
                slot->unRcvSkip = slot->usRcvLen;
                continue;
            }
            slot->unRcvState = slot->usRcvLen ? 2 : 4;
        }
        break;
    }
    uint32_t in = gunRcvPacketIn.load(std::memory_order_relaxed);
    SockPacket &rec = gtRcvPacketBuf[in];
    if (slot->unRcvState == 2) {
        if (Used(wr, rd) < slot->usRcvLen) return publish(-2);
        TakeBytes(slot, rd, rec.ucData, slot->usRcvLen);
    }
    // The header is kept per connection until the packet is whole, so a
    // packet of another connection cut meanwhile cannot overwrite it.
    rec.pSockInfo = slot;
    rec.ucCmd = slot->ucRcvCmd;
    rec.ucSub = slot->ucRcvSub;
    rec.usPktLen = slot->usRcvLen;
    slot->ucHeartCnt.store(0);
    gunRcvPacketIn.store((in + 1) % kRcvPacketBufSize, std::memory_order_release);
    uint32_t sum = gunSockBufSum.fetch_add(1) + 1;
    slot->unRcvState = 0;
    if (rec.usPktLen == 0 && GetEnv()->NowSeconds() % 10 == 0)
        LogF(kTagRecvStats, "RcvPacket11: gunSockBufSum=%u", sum);
    return publish(4 + rec.usPktLen);
}

void RcvSockDataThread(void *) {
    SetCurrentThreadName("RcvSockDataThread");
    std::printf("RcvSockDataThread start.\n");
    // The kernel keeps the watched set, so a wait does not cost a pass over
    // every connection; the set follows the slots before each wait.
    net::ReadySet ready;
    constexpr uint64_t kWakerTag = kMaxConnections;
    ready.Add(ReceiverWaker().fd(), kWakerTag);
    net::Socket watched[kMaxConnections];
    uint32_t watched_gen[kMaxConnections] = {};
    for (auto &w : watched) w = net::kInvalidSocket;
    uint64_t tags[64];
    while (!gnSockExit.load()) {
        for (int i = 0; i < kMaxConnections; ++i) {
            ClientSockInfo *s = gtClientSockInfo[i].load(std::memory_order_acquire);
            net::Socket want = net::kInvalidSocket;
            uint32_t gen = 0;
            // A full ring is not drained: TCP holds the rest until there is room.
            if (Served(s) && !s->ucPeerClosed.load() && Room(s) > 0) {
                want = s->skCtrlSock.load();
                gen = s->unGeneration.load();
            }
            if (!s || (want == watched[i] && gen == watched_gen[i])) continue;
            // Under the ring lock, which the close holds: a closed socket has
            // left the set by itself, and its number may be another's by now.
            std::lock_guard<std::mutex> lock(s->ring_lock);
            if (watched[i] != net::kInvalidSocket && s->skCtrlSock.load() == watched[i])
                ready.Remove(watched[i]);
            watched[i] = net::kInvalidSocket;
            if (want == net::kInvalidSocket || s->skCtrlSock.load() != want) continue;
            for (auto &w : watched)
                if (w == want) w = net::kInvalidSocket;
            if (ready.Add(want, static_cast<uint64_t>(i))) {
                watched[i] = want;
                watched_gen[i] = gen;
            }
        }
        // New connections and rings with room again wake this wait early.
        int n = ready.Wait(tags, 64, 100);
        if (n <= 0) continue;
        bool stored = false;
        for (int k = 0; k < n; ++k) {
            if (tags[k] == kWakerTag) {
                ReceiverWaker().Drain();
                continue;
            }
            ClientSockInfo *s = gtClientSockInfo[tags[k]].load(std::memory_order_acquire);
            if (!s) continue;
            for (int r = 0; r < kMaxPerPass && Served(s); ++r) {
                int32_t got = RcvSockData(s);
                if (got > 0) {
                    stored = true;
                    s->ucRcvPending.store(1, std::memory_order_release);
                    continue;
                }
                if (got == -7 || got == -6) {
                    s->ucPeerClosed.store(1);
                    s->ucRcvPending.store(1, std::memory_order_release);
                    stored = true;  // the parser closes it
                }
                break;
            }
        }
        if (stored) WakeParser();
    }
    ThreadExit();
}

void YrRcvSockThread(void *) {
    SetCurrentThreadName("YrRcvSockThread");
    std::printf("YrRcvSockThread start.\n");
    Env *env = GetEnv();
    while (!gnSockExit.load()) {
        bool more = false;
        uint32_t now = static_cast<uint32_t>(env->TickMs());
        for (auto &entry : gtClientSockInfo) {
            ClientSockInfo *s = entry.load(std::memory_order_acquire);
            if (!Served(s)) continue;
            // Only rings that received something are cut.
            int k = 0;
            if (s->ucRcvPending.exchange(0, std::memory_order_acq_rel)) {
                bool was_full = Room(s) == 0;
                for (; k < kMaxPerPass; ++k) {
                    if (RcvPacket11(s) <= 0) break;
                    DoSockDataFunc();
                }
                if (k == kMaxPerPass) {
                    more = true;
                    s->ucRcvPending.store(1, std::memory_order_release);
                }
                if (was_full && Room(s) > 0) ReceiverWaker().Wake();
            }
            if (s->ucPeerClosed.load() && k < kMaxPerPass) {
                // The terminal closed its side: what it sent before is handled.
                CloseSockInfo(s->unSockIndex);
                continue;
            }
            if (gucOpenHeartPkt.load() && now - s->dwHeartTick.load() > 1000) {
                s->dwHeartTick.store(now);
                SendPacket1(s, YRSOCKET_HEART, kSubNone, 0, nullptr);
                uint8_t cnt = static_cast<uint8_t>(s->ucHeartCnt.load() + 1);
                s->ucHeartCnt.store(cnt);
                uint32_t limit = s->unNetTimeout.load() + 5;
                if (cnt > limit) {
                    LogF(kTagNet,
                         "YrRcvSockThread: ucHeartCnt = %d,  unNetTimeout = %u, close socket\n",
                         cnt, limit);
                    CloseSockInfo(s->unSockIndex);
                    continue;
                }
            }
            RunReceiveChecks(s);
        }
        if (more) continue;
        std::unique_lock<std::mutex> lock(g_parse_mu);
        g_parse_cv.wait_for(lock, std::chrono::milliseconds(10), [] { return g_parse_due; });
        g_parse_due = false;
    }
    ThreadExit();
}

void ResetReceivePath() {
    gunRcvPacketIn.store(0);
    gunRcvPacketOut.store(0);
}

}  // namespace yr

extern "C" YR_API int32_t YR_SetOpenHeartPkt(int32_t flag) {
    yr::gucOpenHeartPkt.store(static_cast<uint8_t>(flag & 0xFF));
    return 1;
}

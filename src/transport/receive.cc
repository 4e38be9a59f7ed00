// RcvSockDataThread reads, cuts and dispatches on one thread, so a packet
// goes from the socket to its handler without a hand-over; YrRcvSockThread
// only keeps time (heartbeats, dead connections, the features' checks).
#include "transport/receive.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "platform/env.h"
#include "platform/net.h"
#include "transport/command_bytes.h"
#include "transport/connections.h"
#include "transport/dispatch.h"
#include "transport/feature.h"
#include "transport/send_queue.h"
#include "transport/wire.h"
#include "yrsocket.h"

namespace yr {

std::atomic<uint32_t> gunSockBufSum{0};

namespace {

// Reads of one socket per wake-up, so a busy terminal cannot starve the others.
constexpr int kReadsPerWake = 16;
// YrRcvSockThread's waits: heartbeats are due once a second per connection;
// checks run at least this often while any connection is up.
constexpr int64_t kMinTimerMs = 10;
constexpr int64_t kMaxTimerMs = 100;

// At most this many threads read the connections; each waker exists while
// its thread runs, so no descriptor of it outlives YR_CloseSystem.
constexpr int kMaxShards = 8;
std::mutex g_waker_mu;
net::Waker *g_data_wakers[kMaxShards];
// Each reader's buffer, written only once its connections send: a reader
// then allocates nothing, and gets no heap of its own from the C library.
uint8_t g_read_bufs[kMaxShards][kRecvChunk];

std::mutex g_timer_mu;
std::condition_variable g_timer_cv;
bool g_timer_due = false;

// How long the data thread keeps looking for the next packet after one came.
constexpr uint64_t kSpinUs = 100;

uint64_t MonotonicUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool Served(const ClientSockInfo *s) {
    return s && s->ucConnState.load() == kConnConnected;
}

}  // namespace

void WakeReceivers() {
    {
        std::lock_guard<std::mutex> lock(g_waker_mu);
        for (net::Waker *w : g_data_wakers)
            if (w) w->Wake();
    }
    {
        std::lock_guard<std::mutex> lock(g_timer_mu);
        g_timer_due = true;
    }
    g_timer_cv.notify_one();
}

int32_t RcvSockData(ClientSockInfo *slot, uint8_t *buf, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(slot->recv_lock);
    net::Socket s = slot->skCtrlSock.load();
    if (s == net::kInvalidSocket) {
        g_s32ErrorCode = YRSK_ENO_SOCKET;
        return -1;
    }
    long r = net::Recv(s, buf, capacity);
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
    return static_cast<int32_t>(r);
}

void ReceiveBytes(ClientSockInfo *slot, const uint8_t *data, size_t n) {
    uint32_t generation = slot->unGeneration.load();
    if (slot->cutter_generation != generation) {
        slot->cutter.Reset();
        slot->cutter_generation = generation;
    }
    // A handler may close the connection: what follows is no longer its.
    for (size_t at = 0; at < n && slot->ucConnState.load() == kConnConnected;) {
        bool whole = false;
        at += slot->cutter.Feed(data + at, n - at, &whole);
        if (!whole) break;
        // The packet is handed over as the cutter holds it: no copy, no queue.
        SockPacket &p = slot->cutter.packet();
        p.pSockInfo = slot;
        slot->ucHeartCnt.store(0);
        uint32_t sum = gunSockBufSum.fetch_add(1) + 1;
        if (p.usPktLen == 0 && GetEnv()->NowSeconds() % 10 == 0)
            LogF(kTagRecvStats, "RcvPacket11: gunSockBufSum=%u", sum);
        DoSockDataFunc(p);
    }
}

namespace {

// Readers of a share of the connections each: slot i belongs to shard
// i % count. Every connection is read, cut and dispatched by one thread.
void ReadShard(int shard, int count, const bool *also_mine = nullptr) {
    net::Waker waker;
    {
        std::lock_guard<std::mutex> lock(g_waker_mu);
        g_data_wakers[shard] = &waker;
    }
    // The kernel keeps the watched set, so a wait does not cost a pass over
    // every connection; the set follows the slots before each wait.
    net::ReadySet ready;
    constexpr uint64_t kWakerTag = kMaxConnections;
    ready.Add(waker.fd(), kWakerTag);
    net::Socket watched[kMaxConnections];
    uint32_t watched_gen[kMaxConnections] = {};
    for (auto &w : watched) w = net::kInvalidSocket;
    uint64_t tags[64];
    uint8_t *const buf = g_read_bufs[shard];
    bool busy = false;
    while (!gnSockExit.load()) {
        for (int i = 0; i < kMaxConnections; ++i) {
            if (i % count != shard && !(also_mine && also_mine[i % count])) continue;
            ClientSockInfo *s = gtClientSockInfo[i].load(std::memory_order_acquire);
            net::Socket want = net::kInvalidSocket;
            uint32_t gen = 0;
            if (Served(s)) {
                want = s->skCtrlSock.load();
                gen = s->unGeneration.load();
            }
            if (!s || (want == watched[i] && gen == watched_gen[i])) continue;
            // Under the receive lock, which the close holds: a closed socket
            // has left the set by itself, and its number may be another's.
            std::lock_guard<std::mutex> lock(s->recv_lock);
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
        // Right after traffic the next packet is usually an answer already on
        // its way: looking again for a few tens of microseconds costs less
        // than falling asleep and being woken. Otherwise the thread sleeps;
        // new connections and the shut-down wake it early.
        int n = 0;
        if (busy) {
            uint64_t until = MonotonicUs() + kSpinUs;
            do {
                n = ready.Wait(tags, 64, 0);
            } while (n == 0 && MonotonicUs() < until);
        }
        if (n == 0) n = ready.Wait(tags, 64, 1000);
        // Only for one busy connection while requests wait for answers: with
        // several, the next wait finds work anyway; an idle library sleeps.
        busy = n == 1 && tags[0] != kWakerTag && RequestsPending();
        for (int k = 0; k < n; ++k) {
            if (tags[k] == kWakerTag) {
                waker.Drain();
                continue;
            }
            ClientSockInfo *s = gtClientSockInfo[tags[k]].load(std::memory_order_acquire);
            for (int r = 0; r < kReadsPerWake && Served(s); ++r) {
                int32_t got = RcvSockData(s, buf, kRecvChunk);
                if (got > 0) {
                    ReceiveBytes(s, buf, static_cast<size_t>(got));
                    // A short read emptied the socket.
                    if (static_cast<uint32_t>(got) < kRecvChunk) break;
                    continue;
                }
                // The terminal closed its side, after what it sent before was handled.
                if (got == -7 || got == -6) CloseSockInfo(s->unSockIndex);
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(g_waker_mu);
    g_data_wakers[shard] = nullptr;
}

std::atomic<int> g_shard_count{1};
bool g_shard_failed[kMaxShards];

void ShardThread(void *arg) {
    int shard = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    char name[16];
    std::snprintf(name, sizeof name, "RcvSockData%d", shard);
    SetCurrentThreadName(name);
    ReadShard(shard, g_shard_count.load());
    ThreadExit();
}

// How many threads read the connections: a third of the cores, 1 to 8.
int ReceiveShardCount() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores / 3), 1, kMaxShards);
}

}  // namespace

void RcvSockDataThread(void *) {
    SetCurrentThreadName("RcvSockDataThread");
    LogF(kTagNet, "RcvSockDataThread start.\n");
    int count = ReceiveShardCount();
    g_shard_count.store(count);
    // A share whose thread cannot start is read here.
    for (int k = 1; k < count; ++k)
        g_shard_failed[k] =
            !StartLibraryThread(ShardThread, reinterpret_cast<void *>(static_cast<intptr_t>(k)));
    ReadShard(0, count, g_shard_failed);
    ThreadExit();
}

void YrRcvSockThread(void *) {
    SetCurrentThreadName("YrRcvSockThread");
    LogF(kTagNet, "YrRcvSockThread start.\n");
    Env *env = GetEnv();
    while (!gnSockExit.load()) {
        uint32_t now = static_cast<uint32_t>(env->TickMs());
        bool any = false;
        int64_t next_ms = kMaxTimerMs;
        for (auto &entry : gtClientSockInfo) {
            ClientSockInfo *s = entry.load(std::memory_order_acquire);
            if (!Served(s)) continue;
            any = true;
            // Without heartbeats nothing else might finish a packet cut short.
            FlushSendTail(s);
            if (gucOpenHeartPkt.load()) {
                uint32_t since = now - s->dwHeartTick.load();
                if (since > 1000) {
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
                    since = 0;
                }
                next_ms = std::min<int64_t>(next_ms, 1001 - static_cast<int64_t>(since));
            }
            CheckFeatures(s);
        }
        int64_t wait_ms = any ? std::clamp(next_ms, kMinTimerMs, kMaxTimerMs) : 1000;
        std::unique_lock<std::mutex> lock(g_timer_mu);
        g_timer_cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [] { return g_timer_due; });
        g_timer_due = false;
    }
    ThreadExit();
}

void ResetReceivePath() {
    gunSockBufSum.store(0);
    std::lock_guard<std::mutex> lock(g_timer_mu);
    g_timer_due = false;
}

}  // namespace yr

extern "C" YR_API int32_t YR_SetOpenHeartPkt(int32_t flag) {
    yr::gucOpenHeartPkt.store(static_cast<uint8_t>(flag & 0xFF));
    return 1;
}

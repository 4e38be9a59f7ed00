#include "transport/wire.h"

#include <cerrno>
#include <cstring>

#include "core/globals.h"
#include "platform/env.h"

namespace yr {

std::atomic<int32_t> g_s32ErrorCode{0};

size_t BuildDataPacket(uint8_t *out, uint8_t cmd, uint8_t sub, uint16_t length,
                       const void *payload) {
    std::memcpy(out, kMagic, 8);
    out[8] = cmd;
    out[9] = sub;
    out[10] = static_cast<uint8_t>(length & 0xFF);
    out[11] = static_cast<uint8_t>(length >> 8);
    if (length && payload) std::memcpy(out + kDataHeaderSize, payload, length);
    return kDataHeaderSize + length;
}

size_t BuildLoginPacket(uint8_t *out, uint8_t cmd, uint16_t length, const void *payload) {
    std::memcpy(out, kMagic, 8);
    out[8] = cmd;
    out[9] = static_cast<uint8_t>(length & 0xFF);
    out[10] = static_cast<uint8_t>(length >> 8);
    if (length && payload) std::memcpy(out + kLoginHeaderSize, payload, length);
    return kLoginHeaderSize + length;
}

bool IsResetError(int err) {
    return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ECONNABORTED ||
           err == YRSK_ENO_SOCKET;
}

namespace {

// Once any byte of a packet is on the stream the rest must follow before
// anything else, or the terminal would read the next packet as part of this
// one. Both below run with send_lock held; errno tells an error.
enum class Push { kDone, kNoRoom, kError };

// The kept end of an earlier packet, as far as the socket takes it.
Push PushTail(ClientSockInfo *slot, net::Socket s) {
    if (slot->send_tail_sock != s) slot->send_tail_len = 0;
    if (!slot->send_tail_len) return Push::kDone;
    long w = net::SendOnce(s, slot->send_tail, slot->send_tail_len);
    if (w < 0) return errno == EAGAIN ? Push::kNoRoom : Push::kError;
    size_t left = slot->send_tail_len - static_cast<size_t>(w);
    std::memmove(slot->send_tail, slot->send_tail + w, left);
    slot->send_tail_len = static_cast<uint16_t>(left);
    return left ? Push::kNoRoom : Push::kDone;
}

// That end first, then the packet; what the socket does not take of the
// packet is kept to go first next time.
Push PushPacket(ClientSockInfo *slot, net::Socket s, const uint8_t *packet, size_t n) {
    if (Push p = PushTail(slot, s); p != Push::kDone) return p;
    long w = net::SendOnce(s, packet, n);
    if (w < 0) return errno == EAGAIN ? Push::kNoRoom : Push::kError;
    size_t left = n - static_cast<size_t>(w);
    if (left) {
        std::memcpy(slot->send_tail, packet + w, left);
        slot->send_tail_len = static_cast<uint16_t>(left);
        slot->send_tail_sock = s;
    }
    return Push::kDone;
}

}  // namespace

int32_t SendPacket1(ClientSockInfo *slot, uint8_t cmd, uint8_t sub, uint16_t length,
                    const void *payload, int *send_error, int wait_us) {
    int dummy;
    int &err = send_error ? *send_error : dummy;
    err = 0;
    if (length > kMaxSendPayload) length = kMaxSendPayload;
    std::lock_guard<std::mutex> lock(slot->send_lock);
    net::Socket s = slot->skCtrlSock.load();
    if (s == net::kInvalidSocket) {
        err = YRSK_ENO_SOCKET;
        g_s32ErrorCode = YRSK_ENO_SOCKET;
        return -15;
    }
    uint8_t packet[kDataHeaderSize + kMaxSendPayload];
    size_t n = BuildDataPacket(packet, cmd, sub, length, payload);
    // A socket with room takes the packet at once, as it would after the
    // wait below; only one without room, or with an error, goes the long way
    // (the failed attempt sent nothing of this packet).
    if (PushPacket(slot, s, packet, n) == Push::kDone) return static_cast<int32_t>(n);
    for (int attempt = 0;; ++attempt) {
        bool sock_error = false;
        int rc = net::WaitWritable(s, wait_us, &sock_error);
        if (rc < 0) {
            err = net::LastError();
            g_s32ErrorCode = err;
            return -1;
        }
        if (rc == 0) {
            err = YRSK_EWAIT_TIMEOUT;
            g_s32ErrorCode = YRSK_EWAIT_TIMEOUT;
            return -2;
        }
        if (!sock_error) break;
        // Reported but not writable: the socket holds an error.
        if (attempt == 1) {
            int pending = net::PendingError(s);
            err = pending ? pending : YRSK_ENOT_WRITABLE;
            g_s32ErrorCode = YRSK_ENOT_WRITABLE;
            return -5;
        }
        GetEnv()->SleepMs(1);
    }
    // One more try: a terminal whose socket has no room never holds up the
    // sending thread beyond the wait above. A packet the socket takes only
    // in part counts as sent: its end goes out before the next one.
    switch (PushPacket(slot, s, packet, n)) {
        case Push::kDone:
            return static_cast<int32_t>(n);
        case Push::kNoRoom:
            errno = EAGAIN;
            break;
        case Push::kError:
            break;
    }
    err = net::LastError();
    g_s32ErrorCode = err;
    return -3;
}

void FlushSendTail(ClientSockInfo *slot) {
    std::lock_guard<std::mutex> lock(slot->send_lock);
    net::Socket s = slot->skCtrlSock.load();
    if (s != net::kInvalidSocket) PushTail(slot, s);
}

namespace {

// Receives exactly n bytes, each wait bounded by what is left of the
// deadline and cut short by a shut-down. n, 0 closed, -1 error or time-out.
long RecvExact(net::Socket s, uint8_t *buf, size_t n, uint64_t deadline) {
    Env *env = GetEnv();
    size_t done = 0;
    while (done < n) {
        if (gnSockExit.load() > 0) return -1;
        uint64_t now = env->TickMs();
        if (now >= deadline) return -1;
        uint64_t left = deadline - now;
        int rc = net::WaitReadable(s, static_cast<int>((left > 50 ? 50 : left) * 1000));
        if (rc < 0) return -1;
        if (rc == 0) continue;
        long r = net::Recv(s, buf + done, n - done);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EAGAIN) continue;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(n);
}

}  // namespace

int32_t RcvCtrlReply(net::Socket s, uint8_t *buffer, size_t capacity, uint32_t timeout_ms) {
    uint64_t deadline = GetEnv()->TickMs() + timeout_ms;
    unsigned matched = 0;
    while (matched < 8) {
        uint8_t b;
        long r = RecvExact(s, &b, 1, deadline);
        if (r <= 0) return static_cast<int32_t>(r);
        // A byte that breaks a partial match restarts it and is not compared again.
        matched = (b == kMagic[matched]) ? matched + 1 : 0;
    }
    long r = RecvExact(s, buffer, 3, deadline);
    if (r <= 0) return static_cast<int32_t>(r);
    uint16_t len = static_cast<uint16_t>(buffer[1] | (buffer[2] << 8));
    if (len == 0) return 3;
    if (capacity < 3 || len > capacity - 3) return -1;  // would not fit: refuse
    r = RecvExact(s, buffer + 3, len, deadline);
    if (r <= 0) return static_cast<int32_t>(r);
    return 3 + len;
}

int32_t SendLoginPacket(net::Socket s, uint8_t cmd, uint16_t length, const void *payload) {
    uint8_t packet[kLoginHeaderSize + 256];
    if (length > 256) return -1;
    size_t n = BuildLoginPacket(packet, cmd, length, payload);
    return static_cast<int32_t>(net::Send(s, packet, n));
}

int32_t SendAnswerOk(net::Socket s, uint8_t cmd) {
    return SendLoginPacket(s, cmd | 0x40, 0, nullptr);
}

int32_t SendAnswerErr(net::Socket s, uint8_t cmd) {
    return SendLoginPacket(s, cmd | 0x80, 0, nullptr);
}

}  // namespace yr

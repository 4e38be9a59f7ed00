#include "transport/accept.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>

#include "core/event_queue.h"
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/wakeup.h"
#include "platform/env.h"
#include "platform/net.h"
#include "transport/command_bytes.h"
#include "transport/connections.h"
#include "transport/login_payload.h"
#include "transport/receive.h"
#include "transport/wire.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr size_t kIdentityChars = kLoginIdentityChars;
constexpr uint64_t kCtrlTag = 1, kFtpTag = 2, kWakeTag = 3;

// Ends the thread's waits: idle (accepting off) and on the listeners.
// The thread's waker, published under a lock so a wake never meets one
// already gone.
Wakeup g_wake;
std::mutex g_waker_mu;
net::Waker *g_waker = nullptr;

// A pairing or a give-up ends the wait of a slot's login worker.
std::mutex g_pair_mu;
std::condition_variable g_pair_cv;

struct Accepted {
    net::Socket sock;
    uint32_t addr;  // network order
    uint16_t port;  // source port
    char text[24];  // dotted address
};

uint32_t LoginTimeoutMs() {
    uint32_t s = gunDefNetTimeout.load();
    return (s ? s : 1) * 1000;
}

// Reads one login packet; false (socket closed) when it did not come.
bool ReadLogin(Accepted &a, uint8_t cmd, uint8_t *reply, size_t size, int32_t *n) {
    *n = RcvCtrlReply(a.sock, reply, size, LoginTimeoutMs());
    if (*n <= 0) {
        net::Close(a.sock);
        LogF(kTagCore, "YrAcceptSockThread: %s:%d Disconnected", a.text, a.port);
        return false;
    }
    if (reply[0] != cmd) {
        net::Close(a.sock);
        return false;
    }
    return true;
}

bool Refuse(Accepted &a, uint8_t cmd, const char *why) {
    WriteSockLog(kTagCore, why);
    SendAnswerErr(a.sock, cmd);
    net::Close(a.sock);
    return false;
}

// Closes a record's control socket under its receive lock, as the close of a
// connection does: the readers compare the socket with the one they watch
// under that lock, and must never see the number of a descriptor being
// closed (and perhaps reused). Table lock held.
void CloseControl(ClientSockInfo *s) {
    std::lock_guard<std::mutex> recv(s->recv_lock);
    CloseSocketField(s->skCtrlSock);
}

// The record this login takes: table lock held. A record of the same address
// and source port is taken again when it waits for its pairing, and the login
// refused while that terminal is served; a closed record is taken before a
// new one is made.
ClientSockInfo *TakeSlot(const Accepted &a, bool *refused) {
    int present = 0, free_index = -1;
    for (int i = 0; i < kMaxConnections; ++i) {
        ClientSockInfo *s = gtClientSockInfo[i].load();
        if (!s) {
            if (free_index < 0) free_index = i;
            continue;
        }
        ++present;
        if (s->unIpAddr.load() == a.addr && s->usRemotePort.load() == a.port) {
            if (s->ucConnState.load() != kConnClosed) {
                *refused = true;
                return nullptr;
            }
            CloseControl(s);
            return s;
        }
        if (free_index < 0 && s->unIpAddr.load() == 0 && s->ucConnState.load() == kConnClosed &&
            s->skCtrlSock.load() == net::kInvalidSocket)
            free_index = i;
    }
    if (free_index < 0) {
        if (present >= kMaxConnections)
            LogF(kTagNet, "YrAcceptSockThread: YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX\n");
        return nullptr;
    }
    ClientSockInfo *s = gtClientSockInfo[free_index].load();
    if (!s) {
        s = new (std::nothrow) ClientSockInfo();
        if (!s) {
            LogF(kTagNet, "YrAcceptSockThread: malloc error!\n");
            return nullptr;
        }
        s->unSockIndex = static_cast<uint32_t>(free_index);
        gtClientSockInfo[free_index].store(s, std::memory_order_release);
    }
    return s;
}

// Files the logged-in terminal in a record, in state 0 until its
// file-transfer connection comes. The record, or null (the socket is the
// caller's to close then).
ClientSockInfo *File(Accepted &a, const std::string &identity, const char *user,
                     const char *password) {
    std::lock_guard<std::mutex> lock(ConnectionTableLock());
    bool refused = false;
    ClientSockInfo *s = TakeSlot(a, &refused);
    if (!s) return nullptr;
    InitSockInfo(s);
    std::memcpy(s->szIpAddr, a.text, sizeof s->szIpAddr);
    s->unIpAddr.store(a.addr);
    s->usPort.store(gusDefPort.load());
    s->usRemotePort.store(a.port);
    std::memcpy(s->szLoginId, identity.data(), kIdentityChars);
    std::snprintf(s->szUserName, sizeof s->szUserName, "%s", user);
    std::snprintf(s->szPassword, sizeof s->szPassword, "%s", password);
    s->skCtrlSock.store(a.sock);
    // A worker still waiting for this record's earlier pairing lets go.
    g_pair_cv.notify_all();
    return s;
}

// Closes a record whose file-transfer connection never came, silently: the
// terminal was never announced. Unless the record has moved on meanwhile.
void GiveUpUnpaired(ClientSockInfo *s, uint32_t generation) {
    std::lock_guard<std::mutex> lock(ConnectionTableLock());
    if (s->unGeneration.load() != generation || s->ucConnState.load() != kConnClosed) return;
    CloseControl(s);
    s->unIpAddr.store(0);
    s->usRemotePort.store(0);
}

void ServeLogin(Accepted &a) {
    LogF(kTagCore, "YrAcceptSockThread: accept %s:%d successful.", a.text, a.port);
    WriteSockLog(kTagCore, "YrAcceptSockThread: Begining to receive socket user......\n");
    char user[33], password[33];
    ListenLogin(user, password);
    uint8_t reply[3 + 300];
    int32_t n = 0;
    if (!ReadLogin(a, YRSOCKET_USER, reply, sizeof reply, &n)) return;
    WriteSockLog(kTagCore, "YrAcceptSockThread: Begining to compare user name......\n");
    if (PayloadText(reply, n) != user) {
        Refuse(a, YRSOCKET_USER, "user name is error 0!\n");
        return;
    }
    if (SendAnswerOk(a.sock, YRSOCKET_USER) <= 0) {
        net::Close(a.sock);
        return;
    }
    WriteSockLog(kTagCore, "YrAcceptSockThread: user name is OK!\n");
    if (!ReadLogin(a, YRSOCKET_PASSWORD, reply, sizeof reply, &n)) return;
    WriteSockLog(kTagCore, "YrAcceptSockThread: Begining to compare password......\n");
    std::string identity;
    if (!IdentityBehind(reply, n, password, &identity)) {
        Refuse(a, YRSOCKET_PASSWORD, "YrAcceptSockThread: password is error 0!\n");
        return;
    }
    // Filed before the acceptance goes out: the terminal dials its
    // file-transfer connection as soon as it has the answer, and that
    // connection's worker must find the record, however late this one goes on.
    ClientSockInfo *s = File(a, identity, user, password);
    uint32_t generation = s ? s->unGeneration.load() : 0;
    bool accepted = SendAnswerOk(a.sock, YRSOCKET_PASSWORD) > 0;
    if (!s) {
        net::Close(a.sock);
        return;
    }
    if (!accepted) {
        GiveUpUnpaired(s, generation);
        return;
    }
    WriteSockLog(kTagCore, "YrAcceptSockThread: password is OK!\n");
    // The record waits this long for its file-transfer connection.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LoginTimeoutMs());
    std::unique_lock<std::mutex> lock(g_pair_mu);
    g_pair_cv.wait_until(lock, until, [&] {
        return s->ucConnState.load() != kConnClosed || s->unGeneration.load() != generation ||
               gnSockExit.load() > 0;
    });
    lock.unlock();
    GiveUpUnpaired(s, generation);
}

// The file-transfer connection names its terminal by the identity.
void ServePairing(Accepted &a) {
    uint8_t reply[3 + 300];
    int32_t n = 0;
    if (!ReadLogin(a, YRSOCKET_FTP_LOGIN, reply, sizeof reply, &n)) return;
    std::string identity = PairingIdentity(reply, n);
    ClientSockInfo *paired = nullptr;
    {
        std::lock_guard<std::mutex> lock(ConnectionTableLock());
        for (auto &entry : gtClientSockInfo) {
            ClientSockInfo *s = entry.load(std::memory_order_acquire);
            if (!s || s->skFtpCtrlSock.load() != net::kInvalidSocket ||
                s->skCtrlSock.load() == net::kInvalidSocket || s->unIpAddr.load() != a.addr ||
                s->ucConnState.load() != kConnClosed ||
                std::strncmp(s->szLoginId, identity.c_str(), kIdentityChars) != 0)
                continue;
            s->skFtpCtrlSock.store(a.sock);
            s->usFtpPort.store(static_cast<uint16_t>(gusDefPort.load() + 2));
            // From here the receive thread reads the control socket without
            // blocking.
            net::SetNonBlocking(s->skCtrlSock.load(), true);
            s->dwHeartTick.store(static_cast<uint32_t>(GetEnv()->TickMs()));
            s->ucHeartCnt.store(0);
            s->ucConnState.store(kConnConnected);
            paired = s;
            break;
        }
    }
    if (!paired) {
        net::Close(a.sock);
        return;
    }
    { std::lock_guard<std::mutex> lock(g_pair_mu); }
    g_pair_cv.notify_all();
    // Announced before its readers take it up: the terminal's first events
    // follow its connect event.
    PutSockMsg(YR_SOCKET_ON_CONNECT, YR_CHANNEL_TERMINAL, sizeof paired->szLoginId,
               paired->szLoginId, paired->szIpAddr, paired->usRemotePort.load());
    WakeReceivers();
}

template <void (*Serve)(Accepted &)>
void Worker(void *arg) {
    {
        std::unique_ptr<Accepted> a(static_cast<Accepted *>(arg));
        Serve(*a);
    }
    ThreadExit();
}

// Takes one waiting connection and hands it to its worker.
void AcceptOne(net::Socket listener, bool control) {
    auto a = std::make_unique<Accepted>();
    uint16_t port_net = 0;
    a->sock = net::Accept(listener, &a->addr, &port_net);
    if (a->sock == net::kInvalidSocket) {
        int err = net::LastError();
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        g_s32ErrorCode.store(err);
        if (control)
            LogF(kTagCore, "YrAcceptSockThread:  Accept error, error code = %d.", err);
        else
            LogF(kTagCore, "AcceptSocketWork: gnListenFtp Accept Error:%s\n", net::ErrorText(err));
        return;
    }
    // The source port as a number (the socket address holds it in network order).
    const auto *b = reinterpret_cast<const uint8_t *>(&port_net);
    a->port = static_cast<uint16_t>(b[0] << 8 | b[1]);
    std::string text = net::AddressText(a->addr);
    std::snprintf(a->text, sizeof a->text, "%s", text.c_str());
    net::Socket s = a->sock;
    Accepted *raw = a.release();
    bool started = control ? StartLibraryThread(Worker<ServeLogin>, raw)
                           : StartLibraryThread(Worker<ServePairing>, raw);
    if (!started) {
        delete raw;
        net::Close(s);
    }
}

}  // namespace

void WakeAcceptThread() {
    g_wake.Notify();
    {
        std::lock_guard<std::mutex> lock(g_waker_mu);
        if (g_waker) g_waker->Wake();
    }
    // Login workers waiting for their pairing look at the flags too.
    { std::lock_guard<std::mutex> lock(g_pair_mu); }
    g_pair_cv.notify_all();
}

void YrAcceptSockThread(void *) {
    SetCurrentThreadName("YrAcceptSock");
    WriteSockLog(kTagCore, "YrAcceptSockThread: Enter.");
    net::ReadySet ready;
    net::Waker waker;
    ready.Add(waker.fd(), kWakeTag);
    {
        std::lock_guard<std::mutex> lock(g_waker_mu);
        g_waker = &waker;
    }
    net::Socket watched_ctrl = net::kInvalidSocket, watched_ftp = net::kInvalidSocket;
    while (!gnSockExit.load()) {
        if (!gucListenMode.load() || !gucAcceptOn.load()) {
            g_wake.Wait(std::chrono::milliseconds(1000));
            continue;
        }
        net::Socket ctrl = ListenCtrlSocket(), ftp = ListenFtpSocket();
        if (ctrl != watched_ctrl && ctrl != net::kInvalidSocket) {
            net::SetNonBlocking(ctrl, true);
            ready.Add(ctrl, kCtrlTag);
            watched_ctrl = ctrl;
        }
        if (ftp != watched_ftp && ftp != net::kInvalidSocket) {
            net::SetNonBlocking(ftp, true);
            ready.Add(ftp, kFtpTag);
            watched_ftp = ftp;
        }
        uint64_t tags[3];
        int n = ready.Wait(tags, 3, 1000);
        if (n < 0) {
            int err = net::LastError();
            if (err == EINTR) continue;
            g_s32ErrorCode.store(err);
            LogF(kTagCore, "YrAcceptSockThread:  select error, error code = %d.", err);
            g_wake.Wait(std::chrono::milliseconds(10));
            continue;
        }
        if (n == 0) {
            g_s32ErrorCode.store(YRSK_EWAIT_TIMEOUT);
            LogF(kTagCore, "YrAcceptSockThread:  select timeout, error code = %d.",
                 YRSK_EWAIT_TIMEOUT);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (tags[i] != kWakeTag && (!gucAcceptOn.load() || gnSockExit.load())) continue;
            if (tags[i] == kWakeTag)
                waker.Drain();
            else
                AcceptOne(tags[i] == kCtrlTag ? ctrl : ftp, tags[i] == kCtrlTag);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_waker_mu);
        g_waker = nullptr;
    }
    ThreadExit();
}

}  // namespace yr

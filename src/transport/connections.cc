/*
 * Keeps the table of terminal connections and decides whether the library dials out or listens.
 * YR_Connect picks the mode under the table lock; when dialling out it also picks a record, gives
 * it a socket and starts YrConnectThread, which connects and logs in through SockConnect and then
 * announces the outcome. YR_CloseSocket1 ends a connection under the record's own locks but leaves
 * the record in the table for a later connect. ReleaseConnections deletes the records without
 * taking those locks, so the threads that use them must have ended before it runs.
 */
#include "transport/connections.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/event_queue.h"
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "platform/env.h"
#include "platform/net.h"
#include "transport/accept.h"
#include "transport/connect_wait.h"
#include "transport/feature.h"
#include "transport/receive.h"
#include "transport/wire.h"
#include "yrsocket.h"

namespace yr {

// An entry is null until its first connection. YR_Connect stores the pointer after the record is
// filled, and closing leaves it in place, so a reader has to look at ucConnState and not just at
// the pointer.
std::atomic<ClientSockInfo *> gtClientSockInfo[kMaxConnections];
// Set once YR_Connect has settled the mode. From then on a call in listen mode just switches
// accepting on again, and a call in dial-out mode needs an IP address.
std::atomic<uint8_t> gucModeSet{0};
std::atomic<uint8_t> gucListenMode{0};
std::atomic<uint8_t> gucAcceptOn{0};

namespace {

// Room for 32 characters and the terminator. Written by YR_Connect and copied out by ListenLogin,
// both under g_table_mu.
char gszListenUser[33];
char gszListenPassword[33];
std::atomic<net::Socket> gListenCtrl{net::kInvalidSocket};
std::atomic<net::Socket> gListenFtp{net::kInvalidSocket};

// Connect and close run on different threads; one lock keeps the table's
// allocation and reuse decisions consistent.
std::mutex g_table_mu;

// Keeps the low 32 bits of the tick, which wrap after about 49.7 days; take the difference of two
// ticks in unsigned arithmetic.
uint32_t Now() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

// Writes into the caller's own buffer, but only when the text is too long; a text that fits is
// left untouched, and null is ignored.
void CutInPlace(char *text, size_t max_chars) {
    if (text && std::strlen(text) > max_chars) text[max_chars] = '\0';
}

// A null source gives an empty string. size must be at least 1, as the terminator is written in
// every case; bytes after it keep their old contents.
void CopyText(char *dst, size_t size, const char *src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Takes a record in state kConnConnecting, with its socket made and its address and login filled
// in by YR_Connect, and moves it to connected or closed. SockConnect leaves its socket open on
// failure, so closing it falls to this thread.
void YrConnectThread(void *arg) {
    auto *slot = static_cast<ClientSockInfo *>(arg);
    int32_t rc =
        SockConnect(slot, slot->szUserName, slot->szPassword, slot->szIpAddr, slot->usPort);
    if (rc < 0) {
        CloseSocketField(slot->skCtrlSock);
        CloseSocketField(slot->skFtpCtrlSock);
        slot->ucConnState.store(kConnClosed);
        PutSockMsg(YR_SOCKET_DIS_CONNECT, YR_CHANNEL_TERMINAL, 0, nullptr, slot->szIpAddr,
                   slot->usPort);
        LogF(kTagNet, "YrConnectThread: send YR_SOCKET_DIS_CONNECT, SockConnect error, nRet = %d\n",
             rc);
    } else {
        // From here the receive thread reads the socket without blocking.
        net::SetNonBlocking(slot->skCtrlSock.load(), true);
        // The heartbeat values are fresh before the state turns to connected, so whoever finds the
        // record connected does not see those from before the login.
        slot->dwHeartTick.store(Now());
        slot->ucHeartCnt.store(0);
        slot->ucConnState.store(kConnConnected);
        // Announced before its readers take it up: the terminal's first
        // events follow its connect event.
        PutSockMsg(YR_SOCKET_ON_CONNECT, YR_CHANNEL_TERMINAL, 0, nullptr, slot->szIpAddr,
                   slot->usPort);
        WakeReceivers();
    }
    ThreadExit();
}

// Opens one listening socket; the log text names it on a bind failure.
net::Socket OpenListener(uint16_t port, const char *name) {
    net::Socket s = net::CreateTcp();
    if (s == net::kInvalidSocket) return s;
    // Has to come before the bind, which is the step it affects.
    net::SetReuseAddress(s);
    if (!net::Bind(s, port)) {
        LogF(kTagNet, "YR_Connect: %s Bind Error:%s\n", name, net::ErrorText(net::LastError()));
        net::Close(s);
        return net::kInvalidSocket;
    }
    if (!net::Listen(s, 100)) {
        net::Close(s);
        return net::kInvalidSocket;
    }
    return s;
}

}  // namespace

// The exchange hands the descriptor to exactly one caller, so two threads closing the same field
// cannot close it twice. An empty field is left alone.
void CloseSocketField(std::atomic<net::Socket> &field) {
    net::Socket s = field.exchange(net::kInvalidSocket);
    if (s != net::kInvalidSocket) net::Close(s);
}

net::Socket ListenCtrlSocket() {
    return gListenCtrl.load();
}

net::Socket ListenFtpSocket() {
    return gListenFtp.load();
}

// Copies all 33 bytes of each text, so both buffers must be that large. The lock keeps the user
// name and password from the same YR_Connect call.
void ListenLogin(char user[33], char password[33]) {
    std::lock_guard<std::mutex> lock(g_table_mu);
    std::memcpy(user, gszListenUser, sizeof gszListenUser);
    std::memcpy(password, gszListenPassword, sizeof gszListenPassword);
}

// Resets the flags alone; the listening sockets and the stored login stay as they are.
void ResetModeForTesting() {
    gucModeSet.store(0);
    gucListenMode.store(0);
    gucAcceptOn.store(0);
}

std::mutex &ConnectionTableLock() {
    return g_table_mu;
}

// When dialling out, the port that was dialled tells connections apart; in listen mode it is the
// terminal's own remote port, since the terminals all arrive at the same local one.
uint16_t IdentifyingPort(const ClientSockInfo &s) {
    return gucListenMode.load() ? s.usRemotePort.load() : s.usPort.load();
}

// Works on the atomics without the table lock, so the result is a snapshot: the record may be
// closed right after it is returned. Null when no connected record matches.
ClientSockInfo *FindConnection(uint32_t addr, uint16_t port) {
    for (auto &entry : gtClientSockInfo) {
        ClientSockInfo *s = entry.load(std::memory_order_acquire);
        if (s && s->unIpAddr.load() == addr && IdentifyingPort(*s) == port &&
            s->ucConnState.load() == kConnConnected)
            return s;
    }
    return nullptr;
}

int ConnectedCount() {
    int n = 0;
    for (auto &entry : gtClientSockInfo) {
        ClientSockInfo *s = entry.load(std::memory_order_acquire);
        if (s && s->ucConnState.load() == kConnConnected) ++n;
    }
    return n;
}

// "a.b.c.d:6000" gives the address and port 6000; without a colon the port is gusDefPort, which is
// stored first and so is set even when the text is null or no address. All ones means failure. A
// text over 35 characters is cut in the caller's buffer, but the colon is overwritten only in the
// copy.
uint32_t ParseIpPort(char *text, uint16_t *port) {
    if (port) *port = gusDefPort.load();
    if (!text) return 0xFFFFFFFFu;
    CutInPlace(text, 35);
    char copy[36];
    CopyText(copy, sizeof copy, text);
    if (char *colon = std::strchr(copy, ':')) {
        if (port) *port = static_cast<uint16_t>(std::atoi(colon + 1));
        *colon = '\0';
    }
    uint32_t addr;
    return net::ParseAddress(copy, &addr) ? addr : 0xFFFFFFFFu;
}

// Only for a record whose connection is over: the socket fields are overwritten, not closed. The
// index and the IP address are left to the caller, and the port is zeroed, so YR_Connect fills it
// in afterwards.
void InitSockInfo(ClientSockInfo *slot) {
    slot->skCtrlSock.store(net::kInvalidSocket);
    slot->skSpareSock.store(net::kInvalidSocket);
    slot->skFtpCtrlSock.store(net::kInvalidSocket);
    slot->skFtpDataSock.store(net::kInvalidSocket);
    slot->usPort.store(0);
    slot->ucConnState.store(kConnClosed);
    slot->dwHeartTick.store(Now());
    slot->dwDownCheckTick.store(Now());
    slot->ucHeartCnt.store(0);
    slot->unNetTimeout.store(gunDefNetTimeout.load());
    slot->usRemotePort.store(0);
    std::memset(slot->szLoginId, 0, sizeof slot->szLoginId);
    PrepareFeatures(slot);
    // The receive thread's cutter starts afresh for the new connection.
    slot->unGeneration.fetch_add(1);
}

// An index out of range or an entry without a record is ignored.
void CloseSockInfo(uint32_t index) {
    if (index >= kMaxConnections) return;
    ClientSockInfo *slot = gtClientSockInfo[index].load();
    if (slot) YR_CloseSocket1(slot);
}

// Can be called again on a closed record: the exchange then yields no socket, and no second
// disconnect is announced. The receive lock is taken before the send lock; code that needs both
// must keep this order or risk a deadlock.
void YR_CloseSocket1(ClientSockInfo *slot) {
    bool was_open;
    // Who is announced, taken while the record is still this connection's:
    // once it is closed another connect may take it and rewrite them.
    char address[sizeof slot->szIpAddr];
    char identity[sizeof slot->szLoginId];
    uint16_t port;
    {
        // Readers hold the receive lock and senders the send lock while they
        // use the socket, so none uses a descriptor closed (and perhaps
        // reused) under it.
        std::lock_guard<std::mutex> recv(slot->recv_lock);
        net::Socket ctrl;
        {
            // Held just long enough to take the socket out of the record. A sender that gets the
            // lock later finds no socket, and the next connection starts without a tail left from
            // this one.
            std::lock_guard<std::mutex> send(slot->send_lock);
            ctrl = slot->skCtrlSock.exchange(net::kInvalidSocket);
            slot->send_tail_len = 0;
        }
        was_open = ctrl != net::kInvalidSocket;
        if (was_open) net::Close(ctrl);
        CloseSocketField(slot->skSpareSock);
        CloseSocketField(slot->skFtpCtrlSock);
        CloseSocketField(slot->skFtpDataSock);
        slot->dwHeartTick.store(Now());
        slot->dwDownCheckTick.store(Now());
        slot->ucHeartCnt.store(0);
        std::memcpy(address, slot->szIpAddr, sizeof address);
        std::memcpy(identity, slot->szLoginId, sizeof identity);
        port = IdentifyingPort(*slot);
        slot->unIpAddr.store(0);
        slot->ucConnState.store(kConnClosed);
    }
    // Outside the receive lock: the features take their own locks.
    CloseFeatures(slot);
    if (!was_open) return;
    // In listen mode the message also carries the login id, at the full size of its buffer, next
    // to the address and remote port.
    if (gucListenMode.load())
        PutSockMsg(YR_SOCKET_DIS_CONNECT, YR_CHANNEL_TERMINAL, sizeof identity, identity, address,
                   port);
    else
        PutSockMsg(YR_SOCKET_DIS_CONNECT, YR_CHANNEL_TERMINAL, 0, nullptr, address, port);
}

// Returns 1 once both login steps are accepted. A negative result names the step that failed: -1
// mode switch, -2 connect, -11 shut-down, -3 and -7 sending the user name or password, -5 and -9
// no reply to them, -6 and -10 a reply with another byte.
int32_t SockConnect(ClientSockInfo *slot, const char *user, const char *password,
                    const char *address, uint16_t port) {
    net::Socket s = slot->skCtrlSock.load();
    uint32_t addr = 0;
    net::ParseAddress(address, &addr);
    // The time-out in seconds becomes 1 ms steps: 5 gives 5000.
    switch (ConnectWithin(s, addr, port, slot->unNetTimeout.load() * 1000, "SockConnect")) {
        case Connected::kYes:
            break;
        case Connected::kNoSwitch:
            return -1;
        case Connected::kShutDown:
            return -11;
        case Connected::kFailed:
            LogF(kTagConnect, "SockConnect: control connect fail!\n");
            return -2;
    }
    net::SetNoDelay(s);
    LogF(kTagConnect, "Connected!\n");

    uint32_t timeout_ms = slot->unNetTimeout.load() * 1000;
    // A time-out of 0 still leaves each login reply one second.
    if (timeout_ms == 0) timeout_ms = 1000;
    uint8_t reply[3 + 64];
    // The terminator is sent and counted, so a name of 5 characters has length 6. YR_Connect cuts
    // names to 63 characters, which makes 64 the most, and the mask drops nothing.
    size_t ulen = std::strlen(user) + 1;
    if (SendLoginPacket(s, YRSOCKET_USER, static_cast<uint16_t>(ulen & 0xFF), user) !=
        static_cast<int32_t>(kLoginHeaderSize + ulen))
        return -3;
    int32_t r = RcvCtrlReply(s, reply, sizeof reply, timeout_ms);
    if (r <= 0) return -5;
    if (reply[0] != (YRSOCKET_USER | 0x40)) return -6;
    size_t plen = std::strlen(password) + 1;
    if (SendLoginPacket(s, YRSOCKET_PASSWORD, static_cast<uint16_t>(plen & 0xFF), password) !=
        static_cast<int32_t>(kLoginHeaderSize + plen))
        return -7;
    r = RcvCtrlReply(s, reply, sizeof reply, timeout_ms);
    if (r <= 0) return -9;
    return reply[0] == (YRSOCKET_PASSWORD | 0x40) ? 1 : -10;
}

void ReleaseConnections() {
    // Each entry is emptied before its record is deleted, so a later look at the table finds null
    // and not a dangling pointer.
    for (auto &entry : gtClientSockInfo) {
        ClientSockInfo *s = entry.exchange(nullptr);
        if (!s) continue;
        // The features' files and buffers go with the record, silently.
        CloseFeatures(s);
        CloseSocketField(s->skCtrlSock);
        CloseSocketField(s->skSpareSock);
        CloseSocketField(s->skFtpCtrlSock);
        CloseSocketField(s->skFtpDataSock);
        delete s;
    }
    CloseSocketField(gListenCtrl);
    CloseSocketField(gListenFtp);
}

}  // namespace yr

using namespace yr;

// When dialling out, 1 means that the connect was started or already stands; the outcome comes
// later as YR_SOCKET_ON_CONNECT or YR_SOCKET_DIS_CONNECT. -30 means a connect to the same address
// and port is still under way. Overlong user and password texts are cut in the caller's buffers.
extern "C" YR_API int32_t YR_Connect(char *user, char *password, char *address, int32_t port_arg) {
    LogF(kTagNet, "YR_Connect: IP=%s\n", address ? address : "");
    if (gnSockExit.load() > 0 || !LibraryIsStarted()) return -1;
    uint16_t port = static_cast<uint16_t>(port_arg & 0xFFFF);
    uint32_t addr = 0;
    bool is_ip = net::ParseAddress(address, &addr) && addr != 0xFFFFFFFFu;

    // Held to the end, so two calls for one terminal cannot both miss its record and take two.
    std::lock_guard<std::mutex> lock(g_table_mu);
    if (gucModeSet.load() && gucListenMode.load()) {
        gucAcceptOn.store(1);
        WakeAcceptThread();
        return 1;
    }
    // A first call without an IP address chooses listen mode. The mode is set only after both
    // sockets are open, so a failed attempt leaves the choice open for the next call.
    if (!gucModeSet.load() && !is_ip) {
        net::Socket ctrl = OpenListener(port, "gListenCtrl");
        if (ctrl == net::kInvalidSocket) return -1;
        // The file-transfer listener sits two ports above the control one: 6000 goes with 6002.
        net::Socket ftp = OpenListener(static_cast<uint16_t>(port + 2), "gListenFtp");
        if (ftp == net::kInvalidSocket) {
            net::Close(ctrl);
            return -1;
        }
        // Sockets and login are in place before the flags go up, so a thread that sees accepting
        // switched on finds them ready.
        gListenCtrl.store(ctrl);
        gListenFtp.store(ftp);
        CutInPlace(user, 32);
        CutInPlace(password, 32);
        CopyText(gszListenUser, sizeof gszListenUser, user);
        CopyText(gszListenPassword, sizeof gszListenPassword, password);
        gusDefPort.store(port);
        gucModeSet.store(1);
        gucAcceptOn.store(1);
        gucListenMode.store(1);
        WakeAcceptThread();
        return 1;
    }
    gucModeSet.store(1);
    gucListenMode.store(0);
    gusDefPort.store(port);
    if (!is_ip) return -1;

    int present = 0, first_free = -1, reuse = -1;
    for (int i = 0; i < kMaxConnections; ++i) {
        ClientSockInfo *s = gtClientSockInfo[i].load();
        if (!s) {
            if (first_free < 0) first_free = i;
            continue;
        }
        ++present;
        uint8_t state = s->ucConnState.load();
        // A failed connect leaves its address in the record, so a retry finds the same record
        // here. YR_CloseSocket1 zeroes the address, and such a record is picked up by the test for
        // closed ones below.
        if (s->unIpAddr.load() == addr && s->usPort.load() == port) {
            if (state == kConnConnecting) return -30;
            if (state == kConnConnected) return 1;
            if (state == kConnClosed) {
                reuse = i;
                break;
            }
            return -1;
        }
        // A closed record is taken again before a new one is made.
        if (state == kConnClosed && s->skCtrlSock.load() == net::kInvalidSocket && first_free < 0 &&
            reuse < 0)
            first_free = i;
    }
    ClientSockInfo *slot = nullptr;
    int index = reuse;
    if (index < 0) {
        // first_free is still -1 only if no entry was empty; present then equals kMaxConnections
        // and the call returns, so index is never -1 below.
        if (first_free < 0) {
            if (present >= kMaxConnections) {
                LogF(kTagNet, "YR_Connect: YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX\n");
                return YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX;
            }
        }
        index = first_free;
    }
    bool fresh = false;
    slot = gtClientSockInfo[index].load();
    if (!slot) {
        slot = new (std::nothrow) ClientSockInfo();
        if (!slot) {
            LogF(kTagNet, "YR_Connect: malloc error!\n");
            return -31;
        }
        fresh = true;
    }
    // A record keeps its index for good; the features find their state by
    // it, so it is set before they prepare theirs (else they would clear
    // the state of the connection at index 0).
    if (fresh) slot->unSockIndex = static_cast<uint32_t>(index);
    InitSockInfo(slot);
    CopyText(slot->szIpAddr, sizeof slot->szIpAddr, address);
    slot->unIpAddr.store(addr);
    slot->usPort.store(port);
    CutInPlace(user, 63);
    CutInPlace(password, 63);
    CopyText(slot->szUserName, sizeof slot->szUserName, user);
    CopyText(slot->szPassword, sizeof slot->szPassword, password);
    net::Socket s = net::CreateTcp();
    if (s == net::kInvalidSocket) {
        // A fresh record is not in the table yet and can be deleted. A reused one stays, as others
        // may hold its pointer; zeroing its address ends the match with this terminal.
        if (fresh)
            delete slot;
        else
            slot->unIpAddr.store(0);
        LogF(kTagNet, "YR_Connect: create socket error!\n");
        return YR_ERR_OTHER_ERROR;
    }
    slot->skCtrlSock.store(s);
    // Set before the thread starts, since the thread stores the final state and a later store here
    // could overwrite it.
    slot->ucConnState.store(kConnConnecting);
    // The release store pairs with the acquire loads in FindConnection and ConnectedCount: whoever
    // sees the pointer also sees the filled record.
    if (fresh) gtClientSockInfo[index].store(slot, std::memory_order_release);
    if (!StartLibraryThread(YrConnectThread, slot)) {
        CloseSocketField(slot->skCtrlSock);
        slot->ucConnState.store(kConnClosed);
        slot->unIpAddr.store(0);
        // The record stays in the table (closed): no thread can hold a freed one.
        LogF(kTagNet, "YR_Connect: Create YrConnectThread error!\n");
        return YR_ERR_OTHER_ERROR;
    }
    return 1;
}

// Blocks while the name is resolved. result needs room for the address text and its terminator, 16
// bytes for the longest dotted IPv4 address; with null the call only tells whether the name
// resolves.
extern "C" YR_API int32_t YR_GetIPByName(char *host, char *result) {
    uint32_t addr;
    if (!net::Resolve(host, &addr)) {
        LogF(kTagNet, "YR_GetIPByName: gethostbyname error.\n");
        return -1;
    }
    std::string text = net::AddressText(addr);
    if (text.empty()) {
        LogF(kTagNet, "YR_GetIPByName: IP address is empty.\n");
        return -2;
    }
    if (result) std::memcpy(result, text.c_str(), text.size() + 1);
    return 1;
}

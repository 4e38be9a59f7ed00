// The fast transfer's control lines and data connections.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "transfer/fast_transfer.h"
#include "transport/connect_wait.h"

namespace yr {

namespace {

// In listen mode every terminal dials the same data port: one transfer at a
// time listens on it; the others wait their turn within their time-out.
class PortTurn {
  public:
    explicit PortTurn(uint32_t timeout_s) {
        std::unique_lock<std::mutex> lock(mu_);
        // With a predicate, wait_for returns whether the port was free at the end, also after a
        // time-out. Test and claim happen under one lock, so two waiting transfers cannot both
        // take it.
        held_ = cv_.wait_for(lock, std::chrono::seconds(timeout_s), [] { return !busy_; });
        if (held_) busy_ = true;
    }
    ~PortTurn() {
        // A turn that timed out never owned the mark and must not clear it for the transfer that
        // does.
        if (!held_) return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            busy_ = false;
        }
        cv_.notify_one();
    }
    bool held() const { return held_; }

  private:
    static inline std::mutex mu_;
    static inline std::condition_variable cv_;
    static inline bool busy_ = false;
    bool held_ = false;
};

// Waits in 1 ms steps for a connection from the terminal's address.
net::Socket AcceptNoBlock(net::Socket listener, uint32_t addr, uint32_t steps) {
    // Every pass uses up a step, including one that closes a connection from another address, so
    // such connections cannot stretch the wait without end. A time-out of 30 s arrives here as
    // 30000 steps.
    for (uint32_t i = 0; i < steps; ++i) {
        if (gnSockExit.load() > 0) return net::kInvalidSocket;
        int w = net::WaitReadable(listener, 1000);
        if (w < 0) {
            LogF(kTagCore, "accept_noblock:  select error, error code = %d.", net::LastError());
            return net::kInvalidSocket;
        }
        if (w == 0) continue;
        uint32_t from = 0;
        uint16_t port = 0;
        net::Socket s = net::Accept(listener, &from, &port);
        if (s == net::kInvalidSocket) {
            // The waiting connection can be gone again before it is accepted. The listener is
            // non-blocking, so Accept then returns at once and the wait goes on.
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            LogF(kTagCore, "accept_noblock:  Accept error, error code = %d.", net::LastError());
            return net::kInvalidSocket;
        }
        // Only the terminal of this transfer may bring its data.
        if (from == addr) return s;
        net::Close(s);
    }
    WriteSockLog(kTagCore, "accept_noblock:  select timeout");
    return net::kInvalidSocket;
}

}  // namespace

bool FtpDialogue::SendLine(const std::string &text) const {
    std::string line = text + "\r\n";
    // A line that went out only in part counts as not sent.
    return net::Send(ctrl, line.data(), line.size()) == static_cast<long>(line.size());
}

int32_t FtpDialogue::ReadReply(std::string *line) {
    int32_t r = fast->reply.Read(ctrl, timeout_s);
    if (r != 1) return r;
    *line = fast->reply.Line();
    fast->reply.Take();
    return 1;
}

// Folds each failure of ReadReply into -3. Only results below -1 are logged here.
int32_t FtpDialogue::ReadAnswer(std::string *line) {
    int32_t r = ReadReply(line);
    if (r == 1) return 1;
    if (r < -1) LogF(kTagNet, "%s: RcvFtpReply() error, nRet = %d!\n", name, r);
    return -3;
}

// Get::Receive calls this between pieces, so the control connection is polled no more than once a
// millisecond. Only an err08 line is taken; another reply stays in the reader for the next
// ReadReply.
bool FtpDialogue::TerminalReportsError() {
    auto now = std::chrono::steady_clock::now();
    if (now < next_look) return false;
    next_look = now + std::chrono::milliseconds(1);
    if (fast->reply.Poll(ctrl) != 1 || ReplyWord(fast->reply.Line()) != "err08") return false;
    fast->reply.Take();
    return true;
}

void FtpDialogue::CloseData() {
    if (data != net::kInvalidSocket) net::Close(data);
    // Marks the socket as closed, so calling this again, or with no connection made, does nothing.
    data = net::kInvalidSocket;
}

void FtpDialogue::Log(const char *fmt, const char *arg) const {
    char text[400];
    std::snprintf(text, sizeof text, fmt, arg);
    LogF(kTagNet, "%s: %s", name, text);
}

// Returns 1 or a negative code. The caller picks the codes for a socket that cannot be made or
// connected, while -33 to -35 are fixed. A socket made before a failure stays in d.data for the
// caller to close.
int32_t DialData(FtpDialogue &d, const char *data_line, const char *reply_prefix,
                 int32_t create_failed, int32_t connect_failed) {
    if (!d.SendLine(data_line)) return connect_failed;
    d.data = net::CreateTcp();
    if (d.data == net::kInvalidSocket) return create_failed;
    // The data port is one below usFtpPort: 2121 gives 2120.
    uint16_t port = static_cast<uint16_t>(d.slot->usFtpPort.load() - 1);
    if (ConnectWithin(d.data, d.slot->unIpAddr.load(), port, d.timeout_s * 1000,
                      "connect_noblock") != Connected::kYes) {
        LogF(kTagConnect, "Cannot Connect the server!\n");
        return connect_failed;
    }
    std::string line;
    if (d.ReadReply(&line) != 1) return -33;
    if (ReplyPrefix(line) != reply_prefix) {
        d.Log("Have not receive ok4!\n");
        return -35;
    }
    if (ReplyWord(line) != "ok04") {
        d.Log("There is not ok4!\n");
        return -34;
    }
    return 1;
}

DataLink AcceptData(FtpDialogue &d, const char *data_line, int backlog) {
    // Declared before the listener's Closer and so destroyed after it: the port is closed before
    // the next transfer gets its turn. The turn ends when this function returns, not with the
    // transfer.
    PortTurn turn(d.timeout_s);
    if (!turn.held()) {
        LogF(kTagNet, "%s: skFtpDataSock Bind Error:%s\n", d.name, "the data port stays busy");
        return DataLink::kBindFailed;
    }
    net::Socket listener = net::CreateTcp();
    if (listener == net::kInvalidSocket) return DataLink::kCreateFailed;
    struct Closer {
        net::Socket s;
        ~Closer() { net::Close(s); }
    } closer{listener};
    net::SetReuseAddress(listener);
    uint16_t port = static_cast<uint16_t>(d.slot->usFtpPort.load() - 1);
    if (!net::Bind(listener, port)) {
        LogF(kTagNet, "%s: skFtpDataSock Bind Error:%s\n", d.name,
             net::ErrorText(net::LastError()));
        return DataLink::kBindFailed;
    }
    if (!net::SetNonBlocking(listener, true)) {
        LogF(kTagNet, "%s: ioctlsocket error! errno=%d\n", d.name, net::LastError());
        return DataLink::kSwitchFailed;
    }
    if (!net::Listen(listener, backlog)) {
        LogF(kTagNet, "%s: skFtpDataSock Listen Error:%s\n", d.name,
             net::ErrorText(net::LastError()));
        return DataLink::kListenFailed;
    }
    // Sent only once the port is listening, because the terminal may dial as soon as it has read
    // the line.
    if (!d.SendLine(data_line)) {
        LogF(kTagNet, "%s: send %s Error:%s\n", d.name,
             data_line[4] == 'g' ? "YR_FTP_GET1" : "YR_FTP_PUT1", net::ErrorText(net::LastError()));
        return DataLink::kSendFailed;
    }
    d.data = AcceptNoBlock(listener, d.slot->unIpAddr.load(), d.timeout_s * 1000);
    if (d.data == net::kInvalidSocket) {
        LogF(kTagNet, "%s: accept_noblock error! errno=%d\n", d.name, net::LastError());
        return DataLink::kAcceptFailed;
    }
    return DataLink::kOk;
}

}  // namespace yr

// A bare TCP peer for the simulator's own tests: plays the library's side
// with blocking sockets and time-outs, so those tests depend on nothing but
// the bytes on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

inline Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

inline Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The eight magic bytes, written out.
inline Bytes Magic() {
    return B({0x5F, 0x79, 0x72, 0x73, 0x63, 0x6B, 0x74, 0x00});
}

// The tests' own encoders, written from the layouts rather than taken from
// the simulator.
inline Bytes LoginPkt(int cmd, const Bytes &payload) {
    return Cat(Cat(Magic(), B({cmd, static_cast<int>(payload.size() & 0xFF),
                               static_cast<int>(payload.size() >> 8)})),
               payload);
}

inline Bytes Pkt(int cmd, int sub, const Bytes &payload = {}) {
    return Cat(Cat(Magic(), B({cmd, sub, static_cast<int>(payload.size() & 0xFF),
                               static_cast<int>(payload.size() >> 8)})),
               payload);
}

inline Bytes Z(const std::string &s) {
    return Cat(Text(s), B({0}));
}

// Payload of a block request: u32 offset, u16 length.
inline Bytes BlockRequest(uint32_t offset, uint16_t length) {
    return B({static_cast<int>(offset & 0xFF), static_cast<int>((offset >> 8) & 0xFF),
              static_cast<int>((offset >> 16) & 0xFF), static_cast<int>(offset >> 24),
              length & 0xFF, length >> 8});
}

inline sockaddr_in Addr(const std::string &ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

class Peer {
  public:
    explicit Peer(int fd = -1) : fd_(fd) {}
    Peer(Peer &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Peer &operator=(Peer &&o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Peer() {
        if (fd_ >= 0) close(fd_);
    }

    static Peer Connect(const std::string &ip, uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Addr(ip, port);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return Peer();
        }
        return Peer(fd);
    }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool Send(const Bytes &b) {
        return fd_ >= 0 &&
               send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }

    // Up to n bytes, as many as arrive before the time-out.
    Bytes Read(size_t n, Millis timeout = Millis(2000)) {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n && Wait(end)) {
            uint8_t buf[4096];
            ssize_t got = recv(fd_, buf, std::min(n - out.size(), sizeof buf), 0);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // One CR LF line without its end; nothing when no whole line arrives
    // before the time-out or the close. Byte by byte, so that what follows
    // the line stays unread.
    std::optional<std::string> ReadLine(Millis timeout = Millis(2000)) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (line.size() < 65536 && Wait(end)) {
            char c;
            if (recv(fd_, &c, 1, 0) != 1) break;
            line += c;
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                line.resize(line.size() - 2);
                return line;
            }
        }
        return std::nullopt;
    }

    // Bounds every later Send, so that a peer that stops reading cannot hold a test.
    void SetSendTimeout(Millis timeout) {
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    // True when nothing arrives (and the peer does not close) for this long.
    bool Quiet(Millis span) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(span.count())) == 0;
    }

    // Waits for the other side to close: 0 for an orderly close, ECONNRESET
    // for a reset, -1 when it stays open (or sends data) until the time-out.
    int WaitClosed(Millis timeout = Millis(2000)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (Wait(end)) {
            uint8_t buf[4096];
            ssize_t got = recv(fd_, buf, sizeof buf, 0);
            if (got == 0) return 0;
            if (got < 0) return errno;
        }
        return -1;
    }

  private:
    bool Wait(std::chrono::steady_clock::time_point end) {
        auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    int fd_;
};

// One packet of the 12-byte layout; cmd -1 when none arrives.
struct Answer {
    int cmd = -1;
    int sub = -1;
    Bytes payload;
};

inline Answer ReadAnswer(Peer &p, Millis timeout = Millis(2000)) {
    Answer a;
    Bytes h = p.Read(12, timeout);
    if (h.size() != 12 || !std::equal(h.begin(), h.begin() + 8, Magic().begin())) return a;
    a.cmd = h[8];
    a.sub = h[9];
    a.payload = p.Read(static_cast<size_t>(h[10] | (h[11] << 8)), timeout);
    return a;
}

// Connects and logs in; an empty Peer when the login is not accepted.
inline Peer LogIn(const std::string &ip, uint16_t port, const std::string &user = "admin",
                  const std::string &password = "admin") {
    Peer p = Peer::Connect(ip, port);
    if (!p.ok()) return p;
    p.Send(LoginPkt(0x0F, Z(user)));
    if (p.Read(11) != Cat(Magic(), B({0x4F, 0, 0}))) return Peer();
    p.Send(LoginPkt(0x10, Z(password)));
    if (p.Read(11) != Cat(Magic(), B({0x50, 0, 0}))) return Peer();
    return p;
}

// A listening socket on 127.0.0.1 for tests where the terminal dials.
class Listener {
  public:
    explicit Listener(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = Addr("127.0.0.1", port);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

    // The next connection and its source address, or an empty Peer.
    Peer Accept(Millis timeout = Millis(2000), sockaddr_in *from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return Peer();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int fd = accept(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        if (from) *from = a;
        return Peer(fd);
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Listeners on n free ports in a row, P to P + n - 1; empty when none are found.
inline std::vector<std::unique_ptr<Listener>> ListenersInARow(int n) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<std::unique_ptr<Listener>> run;
        run.push_back(std::make_unique<Listener>());
        const int first = run[0]->ok() ? run[0]->port() : 65535;
        for (int i = 1; i < n && first + i <= 65535; ++i) {
            auto l = std::make_unique<Listener>(static_cast<uint16_t>(first + i));
            if (!l->ok()) break;
            run.push_back(std::move(l));
        }
        if (static_cast<int>(run.size()) == n) return run;
    }
    return {};
}

}  // namespace simtest

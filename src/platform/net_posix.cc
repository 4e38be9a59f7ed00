// The POSIX implementation of Net, and the address and error texts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"

namespace yr::net {

namespace {

// Gives 1 when poll reports anything at all, 0 on timeout and -1 with errno set on failure. Zero
// or negative timeouts only look and return. 1500000 us splits into 1 s and 500000000 ns, keeping
// tv_nsec below the 1000000000 that ppoll accepts.
int WaitFor(Socket s, short events, int timeout_us, short *revents) {
    pollfd p{s, events, 0};
    // ppoll keeps microseconds: a send's 100 us wait stays 100 us.
    timespec ts{timeout_us <= 0 ? 0 : timeout_us / 1000000,
                timeout_us <= 0 ? 0 : (timeout_us % 1000000) * 1000L};
    int rc;
    do {
        rc = ppoll(&p, 1, &ts, nullptr);
    } while (rc < 0 && errno == EINTR);
    if (revents) *revents = p.revents;
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
}

// With error given, a hang-up without POLLOUT returns 1 and sets *error. Without it the same case
// returns 0, so Send can take 1 to mean there is room. When POLLOUT and POLLERR arrive together
// *error stays false, and only PendingError tells the failure.
int WaitWritableFor(Socket s, int timeout_us, bool *error) {
    short rev = 0;
    int rc = WaitFor(s, POLLOUT, timeout_us, &rev);
    // Reported (an error or hang-up) but not writable.
    if (error) *error = rc == 1 && !(rev & POLLOUT);
    if (rc == 1 && !(rev & POLLOUT) && !error) return 0;
    return rc;
}

// Level-triggered: a socket is reported on every wait while it stays ready.
bool Watch(int set, int op, Socket s, uint64_t tag, Interest interest) {
    epoll_event ev{};
    // One direction at a time: a modify replaces the earlier interest. The kernel reports EPOLLERR
    // and EPOLLHUP without being asked.
    ev.events = interest == Interest::kWrite ? EPOLLOUT : EPOLLIN;
    ev.data.u64 = tag;
    return epoll_ctl(set, op, s, &ev) == 0;
}

// Holds no state of its own, so one instance serves all callers. IPv4 addresses pass through in
// network byte order, while StartConnect and Bind take the port in host order.
class PosixNetImpl final : public Net {
  public:
    Socket CreateTcp() override { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

    void Close(Socket s) override {
        if (s >= 0) close(s);
    }

    bool SetNonBlocking(Socket s, bool on) override {
        int flags = fcntl(s, F_GETFL, 0);
        if (flags < 0) return false;
        flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, flags) == 0;
    }

    void SetNoDelay(Socket s) override {
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    bool SetReuseAddress(Socket s) override {
        int one = 1;
        return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
    }

    // Returns 1 when connected at once, 0 while the attempt is under way and -1 on failure. After
    // 0, wait for writability and then ask PendingError for the outcome.
    int StartConnect(Socket s, uint32_t addr, uint16_t port) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = addr;
        sa.sin_port = htons(port);
        if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return 1;
        // An interrupted connect carries on in the background like EINPROGRESS, so it must not be
        // reported as failed.
        return (errno == EINPROGRESS || errno == EINTR) ? 0 : -1;
    }

    // Reading SO_ERROR also clears it, so a second call can give 0 for the same failure.
    int PendingError(Socket s) override {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }

    int WaitWritable(Socket s, int timeout_us, bool *error) override {
        return WaitWritableFor(s, timeout_us, error);
    }

    int WaitReadable(Socket s, int timeout_us) override {
        return WaitFor(s, POLLIN, timeout_us, nullptr);
    }

    // Loops until all n bytes are taken, even on a non-blocking socket. Each stall may last one
    // second. If 2000 of 3000 bytes went out before such a stall the result is 2000; -1 means
    // nothing was sent.
    long Send(Socket s, const void *buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end
            // the process.
            ssize_t w = send(s, static_cast<const char *>(buf) + done, n - done, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN && WaitWritableFor(s, 1000000, nullptr) == 1) continue;
                return done ? static_cast<long>(done) : -1;
            }
            done += static_cast<size_t>(w);
        }
        return static_cast<long>(done);
    }

    long SendOnce(Socket s, const void *buf, size_t n) override {
        ssize_t w;
        do {
            // MSG_DONTWAIT keeps this one call from blocking whatever the socket's mode, so the
            // count may be short, or -1 with EAGAIN when the buffer is full.
            w = send(s, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (w < 0 && errno == EINTR);
        return static_cast<long>(w);
    }

    long Recv(Socket s, void *buf, size_t n) override {
        ssize_t r;
        do {
            r = recv(s, buf, n, 0);
        } while (r < 0 && errno == EINTR);
        return static_cast<long>(r);
    }

    bool Bind(Socket s, uint16_t port) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(port);
        return bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }

    bool Listen(Socket s, int backlog) override { return listen(s, backlog) == 0; }

    // The address and port go out in network order and stay untouched on failure. On Linux the new
    // socket doesn't inherit O_NONBLOCK from the listener.
    Socket Accept(Socket s, uint32_t *addr, uint16_t *port_net) override {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        Socket c = accept4(s, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC);
        if (c >= 0) {
            if (addr) *addr = sa.sin_addr.s_addr;
            if (port_net) *port_net = sa.sin_port;
        }
        return c;
    }

    bool Resolve(const char *host, uint32_t *addr) override {
        addrinfo hints{};
        // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid; only the
        // first result is used.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        if (!host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
        *addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        return true;
    }

    int CreateReadySet() override { return epoll_create1(EPOLL_CLOEXEC); }

    bool ReadySetAdd(int set, Socket s, uint64_t tag, Interest interest) override {
        if (Watch(set, EPOLL_CTL_ADD, s, tag, interest)) return true;
        // A socket already in the set gets the new tag and interest, so adding twice succeeds.
        return errno == EEXIST && Watch(set, EPOLL_CTL_MOD, s, tag, interest);
    }

    bool ReadySetModify(int set, Socket s, uint64_t tag, Interest interest) override {
        return Watch(set, EPOLL_CTL_MOD, s, tag, interest);
    }

    void ReadySetRemove(int set, Socket s) override { epoll_ctl(set, EPOLL_CTL_DEL, s, nullptr); }

    int ReadySetWait(int set, uint64_t *tags, int max, int timeout_ms) override {
        epoll_event evs[64];
        // Matches the size of evs. Sockets beyond the 64 are not lost, since level triggering
        // reports them on a later wait.
        if (max > 64) max = 64;
        int rc;
        do {
            rc = epoll_wait(set, evs, max, timeout_ms);
        } while (rc < 0 && errno == EINTR);
        for (int i = 0; i < rc; ++i) tags[i] = evs[i].data.u64;
        return rc;
    }

    void DestroyReadySet(int set) override {
        if (set >= 0) close(set);
    }

    // Several Wake calls before a Drain add up in one counter and show as a single readiness.
    Socket CreateWaker() override { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

    void Wake(Socket w) override {
        uint64_t one = 1;
        if (write(w, &one, sizeof one) < 0) {
            // Already signalled: the counter is saturated, which is just as good.
        }
    }

    void Drain(Socket w) override {
        uint64_t v;
        // The first read resets the counter to 0 and the next fails with EAGAIN, ending the loop.
        // This relies on EFD_NONBLOCK; a blocking waker would hang here.
        while (read(w, &v, sizeof v) > 0) {
        }
    }

    void CloseWaker(Socket w) override {
        if (w >= 0) close(w);
    }
};

}  // namespace

Net *PosixNet() {
    // Never destroyed: a static Waker or ReadySet may still close through it at exit.
    static Net *const net = new PosixNetImpl;
    return net;
}

std::string AddressText(uint32_t addr) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

bool ParseAddress(const char *text, uint32_t *addr) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
    *addr = a.s_addr;
    return true;
}

// Ask straight after the failing call, as any later library call may change errno.
int LastError() {
    return errno;
}

const char *ErrorText(int err) {
    return std::strerror(err);
}

}  // namespace yr::net

// The plain bound of the scaling bench: the same event packets at the same
// rate over `count` TCP connections on 127.0.0.1, written by one thread and
// read by one epoll thread that only cuts the fixed-size packets and takes
// the time stamp out of each. No login, no heartbeats, no queue to an
// application. What the reader costs and how late it sees a packet is the
// least any client of this protocol could do.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/wire.h"
#include "sim_child.h"
#include "yrsocket.h"

namespace yrbench {

struct PlainReaderResult {
    bool ok = false;
    uint64_t sent = 0;
    std::vector<double> latency_ms;
    double reader_cpu_s = 0;  // user + system of the reader thread
    double wall_s = 0;        // of the sending
};

namespace plain_detail {

inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// `count` connected pairs: [i].first written, [i].second read.
inline bool Pairs(int count, std::vector<std::pair<int, int>> *out) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 512) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (l >= 0) close(l);
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        int w = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = w >= 0 && connect(w, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        int r = ok ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ok = ok && r >= 0;
        if (!ok) {
            if (w >= 0) close(w);
            break;
        }
        int one = 1;
        setsockopt(w, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        out->emplace_back(w, r);
    }
    close(l);
    return ok;
}

}  // namespace plain_detail

inline PlainReaderResult PlainEventReader(int count, double per_terminal, double seconds) {
    PlainReaderResult res;
    std::vector<std::pair<int, int>> pairs;
    const bool made = plain_detail::Pairs(count, &pairs);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    // One packet as the terminal sends it, time stamp at the end.
    const yrsim::Bytes shape =
        yrsim::wire::EncodeData(yrsim::wire::cmd::kEvent, yrsim::wire::kWholeTerminal,
                                yrsim::wire::EventPayload(YR_SOCKET_ON_DTMF, 1, yrsim::Bytes(8)));
    const size_t packet = shape.size(), stamp_at = packet - 8;
    struct Conn {
        int fd;
        std::vector<uint8_t> buf;
    };
    std::vector<Conn> conns;
    conns.reserve(pairs.size());
    for (auto &[w, r] : pairs) conns.push_back({r, {}});
    for (size_t i = 0; ep >= 0 && i < conns.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    }
    if (made && ep >= 0) {
        std::atomic<bool> sending{true};
        res.latency_ms.reserve(static_cast<size_t>(per_terminal * count * seconds) + 16);
        std::thread reader([&] {
            const double cpu0 = plain_detail::ThreadCpuSeconds();
            uint8_t chunk[4096];
            epoll_event evs[64];
            auto quiet_since = std::chrono::steady_clock::now();
            while (sending || std::chrono::steady_clock::now() - quiet_since <
                                  std::chrono::milliseconds(500)) {
                const int n = epoll_wait(ep, evs, 64, 10);
                for (int e = 0; e < n; ++e) {
                    Conn &c = conns[evs[e].data.u64];
                    const ssize_t k = recv(c.fd, chunk, sizeof chunk, 0);
                    if (k <= 0) continue;
                    c.buf.insert(c.buf.end(), chunk, chunk + k);
                    size_t at = 0;
                    for (; c.buf.size() - at >= packet; at += packet) {
                        int64_t ts;
                        std::memcpy(&ts, c.buf.data() + at + stamp_at, 8);
                        res.latency_ms.push_back(static_cast<double>(SteadyNs() - ts) / 1e6);
                    }
                    c.buf.erase(c.buf.begin(), c.buf.begin() + static_cast<long>(at));
                    quiet_since = std::chrono::steady_clock::now();
                }
            }
            res.reader_cpu_s = plain_detail::ThreadCpuSeconds() - cpu0;
        });
        // The writer, paced as the simulator paces its terminals.
        const auto start = std::chrono::steady_clock::now();
        yrsim::Bytes p = shape;
        size_t k = 0;
        bool failed = false;
        res.sent = Paced(per_terminal * count, seconds, [&] {
            const int64_t ts = SteadyNs();
            std::memcpy(p.data() + stamp_at, &ts, 8);
            failed = send(pairs[k].first, p.data(), p.size(), MSG_NOSIGNAL) !=
                     static_cast<ssize_t>(p.size());
            k = (k + 1) % pairs.size();
            return !failed;
        });
        res.wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sending = false;
        reader.join();
        res.ok = !failed && res.latency_ms.size() == res.sent;
    }
    if (ep >= 0) close(ep);
    for (auto &[w, r] : pairs) {
        close(w);
        close(r);
    }
    return res;
}

}  // namespace yrbench

// The plain bound the transport benchmarks are measured against: a request
// of N bytes answered by M bytes over TCP on 127.0.0.1, blocking sockets,
// TCP_NODELAY, one round trip outstanding at a time. No protocol on top of
// such a connection can be faster.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace yrbench {

struct PingPongResult {
    bool ok = false;
    std::vector<double> rtt_us;  // every round trip, in order
    double seconds = 0;          // wall time of all of them
    double round_trips_per_s = 0;
    double answer_bytes_per_s = 0;
};

namespace pingpong_detail {

inline bool SendAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline bool RecvAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline constexpr int kWarmUpRounds = 100;

// One client and one server thread; the client stops after `rounds` round
// trips or `max_seconds`, whichever comes first.
inline PingPongResult RunPair(size_t request, size_t answer, int rounds, double max_seconds,
                              bool keep_rtts) {
    PingPongResult r;
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(lfd, 1) != 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (lfd >= 0) close(lfd);
        return r;
    }
    std::thread server([lfd, request, answer] {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        NoDelay(fd);
        std::vector<uint8_t> in(request), out(answer, 0xA5);
        while (RecvAll(fd, in.data(), in.size()) && SendAll(fd, out.data(), out.size())) {
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (connected) {
        NoDelay(fd);
        std::vector<uint8_t> out(request, 0x5A), in(answer);
        if (keep_rtts) r.rtt_us.reserve(static_cast<size_t>(rounds));
        using Clock = std::chrono::steady_clock;
        // Untimed, as the benches warm the library up too.
        for (int i = 0; i < kWarmUpRounds; ++i)
            if (!SendAll(fd, out.data(), out.size()) || !RecvAll(fd, in.data(), in.size())) break;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(max_seconds);
        int done = 0;
        r.ok = true;
        while (done < rounds) {
            const auto t0 = Clock::now();
            if (t0 >= end) break;
            if (!SendAll(fd, out.data(), out.size()) || !RecvAll(fd, in.data(), in.size())) {
                r.ok = false;
                break;
            }
            if (keep_rtts)
                r.rtt_us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            ++done;
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.seconds > 0) {
            r.round_trips_per_s = done / r.seconds;
            r.answer_bytes_per_s = r.round_trips_per_s * static_cast<double>(answer);
        }
    }
    if (fd >= 0) close(fd);  // ends the server's loop
    if (!connected) shutdown(lfd, SHUT_RDWR);
    server.join();
    close(lfd);
    return r;
}

}  // namespace pingpong_detail

// `rounds` round trips on one connection, each one timed.
inline PingPongResult PingPong(size_t request, size_t answer, int rounds) {
    return pingpong_detail::RunPair(request, answer, rounds, 60.0, true);
}

// `pairs` connections at once, each for `seconds`, their rates summed; the
// best of `tries` such runs, so that a moment of other load on the machine
// does not lower the bound.
inline PingPongResult ParallelPingPong(size_t request, size_t answer, int pairs, double seconds,
                                       int tries = 3) {
    PingPongResult best;
    for (int t = 0; t < tries; ++t) {
        std::vector<PingPongResult> each(static_cast<size_t>(pairs));
        std::vector<std::thread> threads;
        for (int i = 0; i < pairs; ++i)
            threads.emplace_back([&, i] {
                each[static_cast<size_t>(i)] =
                    pingpong_detail::RunPair(request, answer, 1 << 30, seconds, false);
            });
        for (auto &th : threads) th.join();
        PingPongResult sum;
        sum.ok = true;
        for (const auto &r : each) {
            sum.ok = sum.ok && r.ok;
            sum.seconds = std::max(sum.seconds, r.seconds);
            sum.round_trips_per_s += r.round_trips_per_s;
            sum.answer_bytes_per_s += r.answer_bytes_per_s;
        }
        if (!sum.ok) return sum;
        if (sum.round_trips_per_s > best.round_trips_per_s) best = sum;
    }
    return best;
}

}  // namespace yrbench

// Listen mode: 300 simulated terminals dial the library at once, with one
// silent connection among them, against a plain accept loop taking the same
// number of TCP connections on loopback in the same run.
//
//   accept_rate_bench [terminals] [runs]     (default 300, 3)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_session.h"
#include "transport/connections.h"

namespace {

using yrbench::Clock;

// Times how long a burst of simulated terminals dialling into the library takes to be announced,
// and sets it beside the same number of bare TCP connects and accepts. Each run initialises the
// library, finds a free port pair, connects in listen mode, parks one mute connection on the port,
// then adds the fleet and counts connect events until all are in or 10 seconds pass. The plain TCP
// figure is taken once that polling has ended. The closing verdict holds only if every run met the
// target.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Port 0 in the zeroed address lets the kernel choose one, and getsockname reads back which. The
// caller owns the returned descriptor.
int Listener(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 512) != 0)
        return -1;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The bound: n connects and n accepts of plain TCP, no login.
double PlainAcceptMs(int n) {
    uint16_t port = 0;
    int l = Listener(&port);
    if (l < 0) return -1;
    auto t0 = Clock::now();
    std::thread accepter([&] {
        for (int i = 0; i < n; ++i) {
            int s = accept(l, nullptr, nullptr);
            if (s >= 0) close(s);
        }
    });
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) fds.push_back(ConnectTo(port));
    // The clock is read after the join because a connect can complete while still queued in the
    // backlog; the time must cover the last accept.
    accepter.join();
    double ms = Ms(Clock::now() - t0);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    close(l);
    return ms;
}

// Control on P, file transfer on P + 2: both free a moment ago.
uint16_t FreePorts() {
    for (int i = 0; i < 50; ++i) {
        uint16_t p = 0;
        int a = Listener(&p);
        // Keeps p + 2 within 16 bits: 65530 gives 65532, while 65534 would wrap to 0.
        if (a < 0 || p > 65530) continue;
        // Released before returning, since the library has to bind this port itself.
        close(a);
        int b = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(p + 2));
        bool ok = bind(b, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        close(b);
        if (ok) return p;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 300;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    YR_SetBugMsg(0);

    std::printf("%d terminals dial in at once, one silent connection among them\n", n);
    std::printf("%-4s %14s %14s %12s %8s\n", "run", "announced", "all in (ms)", "plain (ms)",
                "ratio");
    bool met = true;
    for (int run = 0; run < runs; ++run) {
        yr::ResetModeForTesting();
        if (YR_InitializeSystem() != 0) return 1;
        uint16_t port = FreePorts();
        std::string user = "admin", pass = "admin", mode = "listen";
        if (!port || YR_Connect(user.data(), pass.data(), mode.data(), port) != 1) return 1;

        // Connected ahead of the fleet and never written to, so it is already waiting on the port
        // when the terminals dial.
        int silent = ConnectTo(port);
        yrsim::Fleet fleet(yrbench::SimLoopThreads());
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            yrsim::TerminalConfig c;
            c.address = "127.0.1." + std::to_string(1 + i % 250);
            c.dial = true;
            c.dial_address = "127.0.0.1";
            c.dial_port = port;
            fleet.Add(c);
        }
        int announced = 0;
        yrbench::PollUntil(
            [&](const MsgInfo &m) {
                if (m.usMsgCode == YR_SOCKET_ON_CONNECT) ++announced;
                return announced == n;
            },
            std::chrono::seconds(10));
        // After a timeout this is about 10,000 ms, so the run misses the target on both counts.
        double ms = Ms(Clock::now() - t0);
        double plain = PlainAcceptMs(n);
        met = met && announced == n && ms < 2000;
        std::printf("%-4d %10d/%-3d %14.1f %12.1f %7.1fx\n", run + 1, announced, n, ms, plain,
                    plain > 0 ? ms / plain : 0);
        if (silent >= 0) close(silent);
        YR_CloseSystem();
    }
    std::printf("target: all %d announced within 2 s: %s\n", n, met ? "met" : "NOT met");
    yr::ResetModeForTesting();
    return 0;
}

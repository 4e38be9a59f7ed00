// One command's round trip through the library: YR_GetTerminalID on one
// simulated terminal, timed from the call to its YR_SOCKET_GET_TERMINAL_ID_OK
// (YR_GetMessageForWindows polled in a tight loop), beside plain TCP
// ping-pongs on 127.0.0.1 measured in the same run.
//
//   command_latency_bench [calls=2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib_session.h"
#include "percentiles.h"
#include "ping_pong.h"
#include "sim/fleet.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;
using yrbench::Clock;

struct Calls {
    std::vector<double> us;
    int failed = 0, lost = 0, refused = 0;
};

// Each call waits for its own event before the next one starts.
Calls Measure(std::string ep, int calls) {
    Calls c;
    c.us.reserve(static_cast<size_t>(calls));
    MsgInfo m;
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        if (YR_GetTerminalID(ep.data(), 0) != 1) {
            ++c.refused;
            continue;
        }
        const auto give_up = t0 + 10s;
        bool done = false;
        while (!done && Clock::now() < give_up) {
            if (YR_GetMessageForWindows(0, &m) != 0) continue;
            if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_OK) {
                c.us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                done = true;
            } else if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_FAILED) {
                ++c.failed;
                done = true;
            }
        }
        if (!done) ++c.lost;
    }
    return c;
}

void Row(const char *what, const yrbench::Spread &s) {
    std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", what, s.count, s.p50, s.p99, s.max);
}

}  // namespace

int main(int argc, char **argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    YR_SetBugMsg(0);  // the disk log is not what is measured
    if (YR_InitializeSystem() != 0) return 1;
    Calls lib;
    {
        yrsim::Fleet fleet(1);
        yrsim::Terminal &t = fleet.Add({});
        if (yrbench::ConnectAll({&t}, 10s) != 1) {
            std::fprintf(stderr, "terminal did not connect\n");
            return 1;
        }
        Measure(t.endpoint(), 50);  // warm-up
        lib = Measure(t.endpoint(), calls);
    }
    YR_CloseSystem();

    // The library's request is a 12-byte header; the identity answer 12 + 20.
    const auto big = yrbench::PingPong(20, 1020, calls);
    const auto own = yrbench::PingPong(12, 32, calls);
    if (!big.ok || !own.ok) return 1;
    const auto s = yrbench::SpreadOf(lib.us);
    const auto b = yrbench::SpreadOf(big.rtt_us);
    const auto o = yrbench::SpreadOf(own.rtt_us);

    std::printf("YR_GetTerminalID round trips, one at a time, log off (times in us)\n\n");
    std::printf("| what | round trips | p50 | p99 | max |\n|---|---|---|---|---|\n");
    Row("library: call to YR_SOCKET_GET_TERMINAL_ID_OK", s);
    Row("plain TCP, 20-byte request, 1020-byte answer", b);
    Row("plain TCP, 12-byte request, 32-byte answer", o);
    std::printf("\nfailed events %d, no event in 10 s %d, call refused %d\n\n", lib.failed,
                lib.lost, lib.refused);
    std::printf("| ratio library / plain | p50 | p99 | target |\n|---|---|---|---|\n");
    const double r50 = s.p50 / b.p50, r99 = s.p99 / b.p99;
    std::printf("| against 20 -> 1020 bytes | %.1fx | %.1fx | p50 <= 4x (%s), p99 <= 10x (%s) |\n",
                r50, r99, r50 <= 4 ? "met" : "not met", r99 <= 10 ? "met" : "not met");
    std::printf("| against 12 -> 32 bytes | %.1fx | %.1fx | |\n", s.p50 / o.p50, s.p99 / o.p99);
    return lib.us.empty() ? 1 : 0;
}

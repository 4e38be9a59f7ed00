// What a terminal that stops reading costs the others: ten simulated
// terminals answer YR_GetTerminalID, each with one call outstanding at a
// time, first while an eleventh reads normally and then while it has stopped
// reading and the library keeps sending it requests until its TCP window is
// full.
//
//   stuck_terminal_bench [seconds per phase=8] [stuck terminal's TCP_MAXSEG=88]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heartbeat_gaps.h"
#include "identity_rounds.h"
#include "lib_session.h"
#include "percentiles.h"
#include "sim/fleet.h"
#include "stuck_feeder.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;
using yrbench::Clock;

struct Phase {
    yrbench::IdentityRounds rounds;
    double heartbeat_gap_ms = 0;  // the longest, over the answering terminals
};

// The stuck terminal's events go to its feeder.
Phase Measure(const std::vector<yrsim::Terminal *> &terms, double seconds,
              yrbench::StuckFeeder *feeder) {
    Phase p;
    const auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    p.rounds = yrbench::RunIdentityRounds(terms, span, 30s, [&](const MsgInfo &m) {
        if (feeder) feeder->Take(m.usMsgCode);
    });
    p.heartbeat_gap_ms = yrbench::LongestHeartbeatGapMs(terms, p.rounds.from, p.rounds.to);
    return p;
}

void Row(const char *what, const Phase &p) {
    const auto s = yrbench::SpreadOf(p.rounds.ms);
    const double secs = std::chrono::duration<double>(p.rounds.to - p.rounds.from).count();
    std::printf(
        "| %s | %zu ok, %d failed, %d refused, %zu open, in %.2f s | %.3f | %.3f | %.3f | "
        "%.0f |\n",
        what, s.count, p.rounds.failed, p.rounds.refused, p.rounds.open, secs, s.p50, s.p99, s.max,
        p.heartbeat_gap_ms);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    const int mss = argc > 2 ? std::atoi(argv[2]) : 88;
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    YR_SetBugMsg(0);
    if (YR_InitializeSystem() != 0) return 1;
    int rc = 0;
    {
        yrsim::Fleet fleet(yrbench::SimLoopThreads());
        auto answering = fleet.AddMany(10, {.address = "127.0.0.2"}, true);
        // Small buffers, so that its window and the library's send buffer to it
        // fill after a few kilobytes.
        yrsim::Terminal &stuck = fleet.Add({.address = yrsim::LoopbackAddress("127.0.0.2", 10),
                                            .receive_buffer = 4096,
                                            .max_segment = mss});
        auto all = answering;
        all.push_back(&stuck);
        if (yrbench::ConnectAll(all, 30s) != static_cast<int>(all.size())) {
            std::fprintf(stderr, "not every terminal connected\n");
            return 1;
        }
        const std::string stuck_ep = stuck.endpoint();
        // Its unanswered heartbeats would close it after the time-out + 5 s; keep it open.
        std::string ep = stuck_ep;
        YR_SetNetTimeout(ep.data(), 120);
        yrbench::PollUntil(
            [](const MsgInfo &m) {
                return m.usMsgCode == YR_SOCKET_SET_NET_TIMEOUT_OK ||
                       m.usMsgCode == YR_SOCKET_SET_NET_TIMEOUT_FAILED;
            },
            5s);

        const Phase alone = Measure(answering, seconds, nullptr);

        stuck.SetReading(false);
        yrbench::StuckFeeder feeder(stuck_ep, 50ms);
        const auto t0 = Clock::now();
        feeder.Start();
        const bool full = yrbench::WaitWindowFull(stuck, 500ms, 30000ms, [&](const MsgInfo &m) {
            if (yrbench::EndpointOf(m) == stuck_ep) feeder.Take(m.usMsgCode);
        });
        const double fill_s = std::chrono::duration<double>(Clock::now() - t0).count();
        const size_t backlog0 = stuck.PeerBacklog(), unread0 = stuck.UnreadBytes();

        const Phase beside = Measure(answering, seconds, &feeder);
        const size_t backlog1 = stuck.PeerBacklog();
        feeder.Stop();
        stuck.SetReading(true);

        std::printf(
            "10 terminals, YR_GetTerminalID with one call outstanding each, %.0f s per "
            "phase, log off (times in ms)\n\n",
            seconds);
        std::printf(
            "stuck terminal (receive buffer 4096, segment size %d): window %s %.2f s after "
            "it stopped reading; the library's unacknowledged bytes to it %zu then, %zu "
            "after the phase; %zu bytes unread in its receive buffer; %d feeding rounds\n\n",
            mss, full ? "full" : "NOT full", fill_s, backlog0, backlog1, unread0, feeder.rounds());
        std::printf(
            "| phase | round trips | p50 | p99 | max | longest heartbeat gap of the 10 "
            "|\n|---|---|---|---|---|---|\n");
        Row("11th terminal reading", alone);
        Row("11th terminal stuck, window full", beside);
        const auto a = yrbench::SpreadOf(alone.rounds.ms), b = yrbench::SpreadOf(beside.rounds.ms);
        const double r50 = a.p50 > 0 ? b.p50 / a.p50 : 0, r99 = a.p99 > 0 ? b.p99 / a.p99 : 0;
        std::printf(
            "\n| ratio stuck / reading | p50 %.2fx | p99 %.2fx | target p99 within 2x: %s "
            "|\n",
            r50, r99, r99 > 0 && r99 <= 2 ? "met" : "not met");
        if (!full || alone.rounds.ms.empty()) rc = 1;
    }
    YR_CloseSystem();
    return rc;
}

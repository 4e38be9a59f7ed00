// What a terminal that stops reading costs the others: ten simulated
// terminals answer YR_GetTerminalID, each with one call outstanding at a
// time, first alone and then while an eleventh has stopped reading and the
// library keeps sending it requests until its TCP window is full.
//
//   stuck_terminal_bench [seconds per phase=8] [stuck terminal's TCP_MAXSEG=88]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lib_session.h"
#include "percentiles.h"
#include "sim/fleet.h"
#include "stuck_feeder.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;
using yrbench::Clock;

struct Phase {
    std::vector<double> ms;
    int failed = 0;
    double seconds = 0;
    double heartbeat_gap_ms = 0;  // the longest, over the answering terminals
};

double LongestHeartbeatGapMs(const std::vector<yrsim::Terminal *> &terms, Clock::time_point from,
                             Clock::time_point to) {
    double longest = 0;
    for (auto *t : terms) {
        Clock::time_point last = from;
        for (const auto &p : t->PacketsWith(0x1A)) {
            if (p.at < from || p.at > to) continue;
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(p.at - last).count());
            last = p.at;
        }
        longest = std::max(longest, std::chrono::duration<double, std::milli>(to - last).count());
    }
    return longest;
}

// Round trips for `seconds`, each terminal keeping one call going; the stuck
// terminal's events go to its feeder.
Phase Measure(const std::vector<yrsim::Terminal *> &terms, double seconds,
              yrbench::StuckFeeder *feeder, const std::string &stuck_ep) {
    Phase p;
    std::map<std::string, size_t> index;
    std::vector<std::string> eps;
    std::vector<Clock::time_point> since(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) {
        eps.push_back(terms[i]->endpoint());
        index[eps.back()] = i;
    }
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds), give_up = stop + 30s;
    size_t going = 0;
    auto issue = [&](size_t i) {
        if (Clock::now() >= stop) return;
        since[i] = Clock::now();
        if (YR_GetTerminalID(eps[i].data(), 0) == 1)
            ++going;
        else
            ++p.failed;
    };
    for (size_t i = 0; i < terms.size(); ++i) issue(i);
    MsgInfo m;
    while (going > 0 && Clock::now() < give_up) {
        if (YR_GetMessageForWindows(0, &m) != 0) continue;
        const std::string ep = yrbench::EndpointOf(m);
        if (ep == stuck_ep) {
            if (feeder) feeder->Take(m.usMsgCode);
            continue;
        }
        auto it = index.find(ep);
        if (it == index.end()) continue;
        if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_OK) {
            p.ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - since[it->second])
                    .count());
        } else if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_FAILED) {
            ++p.failed;
        } else {
            continue;
        }
        --going;
        issue(it->second);
    }
    p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p.heartbeat_gap_ms = LongestHeartbeatGapMs(terms, start, Clock::now());
    return p;
}

void Row(const char *what, const Phase &p) {
    const auto s = yrbench::SpreadOf(p.ms);
    std::printf("| %s | %zu ok, %d failed in %.2f s | %.3f | %.3f | %.3f | %.0f |\n", what, s.count,
                p.failed, p.seconds, s.p50, s.p99, s.max, p.heartbeat_gap_ms);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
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
        const int mss = argc > 2 ? std::atoi(argv[2]) : 88;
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

        Phase alone = Measure(answering, seconds, nullptr, stuck_ep);

        stuck.SetReading(false);
        yrbench::StuckFeeder feeder(stuck_ep, 50ms);
        const auto t0 = Clock::now();
        feeder.Start();
        const bool full = yrbench::WaitWindowFull(stuck, 500ms, 30000ms, [&](const MsgInfo &m) {
            if (yrbench::EndpointOf(m) == stuck_ep) feeder.Take(m.usMsgCode);
        });
        const double fill_s = std::chrono::duration<double>(Clock::now() - t0).count();
        const size_t backlog0 = stuck.PeerBacklog(), unread0 = stuck.UnreadBytes();

        Phase beside = Measure(answering, seconds, &feeder, stuck_ep);
        const size_t backlog1 = stuck.PeerBacklog();
        feeder.Stop();
        stuck.SetReading(true);

        std::printf(
            "10 terminals, YR_GetTerminalID with one call outstanding each, %.0f s per "
            "phase, log off (times in ms)\n\n",
            seconds);
        std::printf(
            "stuck terminal: window %s %.2f s after it stopped reading; library's "
            "unacknowledged bytes to it %zu then, %zu after the phase; %zu bytes unread "
            "in its receive buffer; %d feeding rounds\n\n",
            full ? "full" : "NOT full", fill_s, backlog0, backlog1, unread0, feeder.rounds());
        std::printf(
            "| phase | round trips | p50 | p99 | max | longest heartbeat gap of the 10 "
            "|\n|---|---|---|---|---|---|\n");
        Row("11th terminal reading", alone);
        Row("11th terminal stuck, window full", beside);
        const auto a = yrbench::SpreadOf(alone.ms), b = yrbench::SpreadOf(beside.ms);
        const double r50 = a.p50 > 0 ? b.p50 / a.p50 : 0, r99 = a.p99 > 0 ? b.p99 / a.p99 : 0;
        std::printf(
            "\n| ratio beside / alone | p50 %.2fx | p99 %.2fx | target p99 within 2x: %s |\n", r50,
            r99, r99 > 0 && r99 <= 2 ? "met" : "not met");
        if (!full || alone.ms.empty()) rc = 1;
    }
    YR_CloseSystem();
    return rc;
}

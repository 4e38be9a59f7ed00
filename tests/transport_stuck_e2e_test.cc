// A terminal that stops reading while the library keeps sending it requests
// must cost the other terminals nothing noticeable, and its own commands
// must still end. Public calls only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../bench/heartbeat_gaps.h"
#include "../bench/identity_rounds.h"
#include "../bench/lib_session.h"
#include "../bench/stuck_feeder.h"
#include "sim/fleet.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sanitizer builds run everything several times slower; the latency bounds
// scale with them so that they still tell a stall from a slow build.
#if defined(__SANITIZE_THREAD__)
constexpr double kSlower = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSlower = 3;
#else
constexpr double kSlower = 1;
#endif

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST(TransportStuck, OthersKeepTheirPace) {
    constexpr uint32_t kTimeout = 5;  // seconds, the stuck terminal's
    yrtest::TempRoot root;
    YR_SetBugMsg(0);
    YR_SetOpenHeartPkt(1);
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    struct Closer {
        ~Closer() { YR_CloseSystem(); }
    } closer;
    yrsim::Fleet fleet(2);
    auto answering = fleet.AddMany(10, {}, false);
    // Small buffers: its window, and the library's send buffer to it, fill after a few KB.
    yrsim::Terminal &stuck = fleet.Add({.receive_buffer = 4096, .max_segment = 88});
    auto all = answering;
    all.push_back(&stuck);
    ASSERT_EQ(yrbench::ConnectAll(all, 10s), static_cast<int>(all.size()));
    std::string stuck_ep = stuck.endpoint();
    ASSERT_EQ(YR_SetNetTimeout(stuck_ep.data(), kTimeout), 1);
    ASSERT_TRUE(yrbench::PollUntil(
        [](const MsgInfo &m) { return m.usMsgCode == YR_SOCKET_SET_NET_TIMEOUT_OK; }, 3s));

    // The stuck terminal's events end the feeder's calls: how long each took.
    yrbench::StuckFeeder feeder(stuck_ep, 50ms);
    double longest_stuck_call_ms = 0;
    int stuck_answers = 0;
    auto take_stuck = [&](const MsgInfo &m) {
        Clock::time_point at;
        bool failed = true;
        if (yrbench::EndpointOf(m) != stuck_ep || !feeder.Take(m.usMsgCode, &at, &failed)) return;
        longest_stuck_call_ms = std::max(longest_stuck_call_ms, Ms(Clock::now() - at));
        if (!failed) ++stuck_answers;
    };

    stuck.SetReading(false);
    feeder.Start();
    ASSERT_TRUE(yrbench::WaitWindowFull(stuck, 300ms, 10000ms, take_stuck))
        << "the stuck terminal's window never filled";

    auto r = yrbench::RunIdentityRounds(answering, 4s, 5s, take_stuck);
    EXPECT_EQ(r.open, 0u) << "round trips that never ended";
    EXPECT_EQ(r.refused, 0);
    EXPECT_EQ(r.failed, 0);
    ASSERT_GE(r.ms.size(), static_cast<size_t>(10 / kSlower) * answering.size());
    std::sort(r.ms.begin(), r.ms.end());
    EXPECT_LT(r.ms.back(), 500.0 * kSlower) << "slowest of " << r.ms.size();
    EXPECT_LT(r.ms[r.ms.size() * 99 / 100], 100.0 * kSlower) << "p99 of " << r.ms.size();
    // Heartbeats go out about once a second.
    for (auto *t : answering)
        EXPECT_LT(yrbench::LongestHeartbeatGapMs({t}, r.from, r.to), 2500.0) << t->endpoint();

    // The stuck terminal's own calls all end, by its time-out and a few seconds.
    feeder.Stop();
    const auto bound = std::chrono::seconds(kTimeout) + 3s;
    const auto oldest = feeder.OldestOutstanding();
    if (oldest != Clock::time_point::max()) {
        yrbench::PollUntil(
            [&](const MsgInfo &m) {
                take_stuck(m);
                return feeder.Outstanding() == 0;
            },
            oldest + bound + 1s - Clock::now());
    }
    EXPECT_EQ(feeder.Outstanding(), 0u) << "calls to the stuck terminal that never ended";
    EXPECT_LE(longest_stuck_call_ms, Ms(bound));
    EXPECT_EQ(stuck_answers, 0);  // it read nothing, so it answered nothing
    EXPECT_GE(feeder.rounds(), 1);
}

}  // namespace

// The simulator's random faults: schedules drawn from a seed, and what each
// fault puts on the wire, seen by a bare peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "sim/chaos.h"
#include "sim/fleet.h"
#include "sim_peer.h"

namespace {

using simtest::B;
using simtest::Bytes;
using simtest::Cat;
using simtest::Magic;
using simtest::Peer;
using simtest::Pkt;
using yrsim::FaultEvent;
using yrsim::FaultKind;
using namespace std::chrono_literals;

// The four-iterator std::equal also compares the lengths, so a plan that is only the beginning of
// the other one does not count as equal.
bool SameEvents(const std::vector<FaultEvent> &a, const std::vector<FaultEvent> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FaultEvent &x, const FaultEvent &y) {
                          return x.at == y.at && x.kind == y.kind && x.param == y.param &&
                                 x.cmd == y.cmd && x.terminal == y.terminal;
                      });
}

TEST(SimChaos, SchedulesComeFromTheSeedAndKeepTheirRules) {
    yrsim::FaultMix mix;
    mix.per_minute = 20;
    const auto span = std::chrono::duration_cast<yrsim::Millis>(30min);
    auto plan = yrsim::DrawFaults(7, 3, span, mix);
    EXPECT_TRUE(SameEvents(plan, yrsim::DrawFaults(7, 3, span, mix)));
    EXPECT_FALSE(SameEvents(plan, yrsim::DrawFaults(8, 3, span, mix)));
    EXPECT_FALSE(SameEvents(plan, yrsim::DrawFaults(7, 4, span, mix)));
    // Stops here when the plan is short, because the count of kinds after the loop relies on a
    // plan long enough for every kind to turn up.
    ASSERT_GT(plan.size(), 300u);

    std::set<FaultKind> kinds;
    for (size_t i = 0; i < plan.size(); ++i) {
        const FaultEvent &f = plan[i];
        kinds.insert(f.kind);
        EXPECT_GE(f.at, mix.quiet_start);
        if (i > 0) {
            EXPECT_GE(f.at, plan[i - 1].at);
        }
        switch (f.kind) {
            case FaultKind::kSilence:
                // Its wake comes next, after the silence; nothing falls inside.
                ASSERT_LT(i + 1, plan.size());
                // Being the very next entry rules out any event between the two, whichever
                // terminal it names.
                EXPECT_EQ(plan[i + 1].kind, FaultKind::kWake);
                // The parameter is the length in milliseconds: a silence at 60000 with parameter
                // 5000 must have its wake at exactly 65000.
                EXPECT_EQ(plan[i + 1].at, f.at + yrsim::Millis(f.param));
                EXPECT_GE(f.param, static_cast<uint32_t>(mix.silence_min_ms));
                EXPECT_LE(f.param, static_cast<uint32_t>(mix.silence_max_ms));
                break;
            case FaultKind::kGarbage:
                // Only the low byte is the length in bytes, which is why it is masked;
                // BrokenStreams fills the bits above it as well.
                EXPECT_GE(f.param & 0xFF, 1u);
                EXPECT_LE(f.param & 0xFF, 64u);
                break;
            case FaultKind::kOversized:
                EXPECT_GT(f.param, 1027u);
                // The packet's length field is two bytes wide, so 0xFFFF is the largest length
                // that it can announce.
                EXPECT_LE(f.param, 0xFFFFu);
                break;
            case FaultKind::kErrorAnswer:
            case FaultKind::kSilentAnswer:
            case FaultKind::kSlowAnswer:
                EXPECT_NE(std::find(mix.commands.begin(), mix.commands.end(), f.cmd),
                          mix.commands.end());
                break;
            default:
                break;
        }
    }
    // The set keeps one entry per kind, so the sizes agree only if that many different kinds came
    // up, wakes included.
    EXPECT_EQ(kinds.size(), static_cast<size_t>(yrsim::kFaultKinds));
    mix.per_minute = 0;
    EXPECT_TRUE(yrsim::DrawFaults(7, 3, span, mix).empty());
}

class SimChaosWire : public ::testing::Test {
  protected:
    // A logged-in peer of a fresh terminal.
    Peer Login(yrsim::Terminal &t) {
        Peer p = simtest::LogIn(t.address(), t.port());
        // EXPECT rather than ASSERT, since gtest's fatal checks need a function returning void; a
        // failed login is recorded and the peer is still returned.
        EXPECT_TRUE(p.ok());
        // Waits for the terminal's side as well, so that a fault applied next finds a connection
        // to act on.
        EXPECT_TRUE(t.WaitConnected(2s));
        return p;
    }
    static FaultEvent Fault(FaultKind kind, uint32_t param = 0, uint8_t cmd = 0x44) {
        FaultEvent f;
        f.kind = kind;
        f.param = param;
        f.cmd = cmd;
        return f;
    }
    // Outlives the peers and runners, which are locals of the test bodies and work on terminals
    // added here.
    yrsim::Fleet fleet_;
};

TEST_F(SimChaosWire, BrokenStreams) {
    const Bytes event = Pkt(0x08, 0xFF, B({0x0A, 0x40, 0x01, 0x00, 0x01, 'x'}));
    {
        // Half an event report, then a reset.
        yrsim::Terminal &t = fleet_.Add({});
        Peer p = Login(t);
        // The parameter is the number of bytes let through: eight magic bytes plus 0x08 and 0xFF
        // make 10, so the cut comes just before the length field.
        yrsim::ApplyFault(t, Fault(FaultKind::kDropMidPacket, 10));
        EXPECT_EQ(p.Read(10), Cat(Magic(), B({0x08, 0xFF})));
        EXPECT_EQ(p.WaitClosed(), ECONNRESET);
    }
    {
        // Garbage without a magic byte, and the next packet whole after it.
        yrsim::Terminal &t = fleet_.Add({});
        Peer p = Login(t);
        // The low byte asks for 40 bytes of garbage, and 12345 fills the bits above it.
        yrsim::ApplyFault(t, Fault(FaultKind::kGarbage, 40 | (12345u << 8)));
        t.SendEvent(0x400A, 1, {'x'});
        Bytes got = p.Read(40 + event.size());
        // The iterators below step 40 bytes in, so a short read must end the test here.
        ASSERT_EQ(got.size(), 40 + event.size());
        EXPECT_EQ(std::count(got.begin(), got.begin() + 40, 0x5F), 0);
        EXPECT_EQ(Bytes(got.begin() + 40, got.end()), event);
    }
    {
        // A packet longer than any record, all of it, then the next one.
        yrsim::Terminal &t = fleet_.Add({});
        Peer p = Login(t);
        yrsim::ApplyFault(t, Fault(FaultKind::kOversized, 3000));
        t.SendEvent(0x400A, 1, {'x'});
        Bytes head = p.Read(12);
        ASSERT_EQ(head.size(), 12u);
        EXPECT_EQ(Bytes(head.begin(), head.begin() + 8), Magic());
        // The length is sent low byte first: 3000 is 0x0BB8, so head[10] is 0xB8 and head[11] is
        // 0x0B.
        EXPECT_EQ(head[10] | (head[11] << 8), 3000);
        // Reads the whole payload, so that the next read starts exactly on the following packet.
        EXPECT_EQ(p.Read(3000).size(), 3000u);
        EXPECT_EQ(p.Read(event.size()), event);
    }
}

TEST_F(SimChaosWire, AnswerFaultsHoldForOneRequest) {
    struct Case {
        FaultKind kind;
        uint32_t param;
        int first_cmd;  // -1: no answer within the wait
        yrsim::Millis at_least;
    };
    // The error answer carries the request's command with the top bit set, 0x44 becoming 0xC4. The
    // slow one keeps 0x44 and only comes later.
    const Case cases[] = {
        {FaultKind::kErrorAnswer, 0, 0xC4, 0ms},
        {FaultKind::kSilentAnswer, 0, -1, 0ms},
        {FaultKind::kSlowAnswer, 400, 0x44, 400ms},
    };
    for (const Case &c : cases) {
        yrsim::Terminal &t = fleet_.Add({});
        Peer p = Login(t);
        yrsim::ApplyFault(t, Fault(c.kind, c.param, 0x44));
        // Taken before the send, so the measured time includes the terminal's whole delay.
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(p.Send(Pkt(0x44, 0xFF)));
        // The wait must stay longer than the 400 ms of the slow case, or that answer would be
        // taken for silence.
        simtest::Answer a = simtest::ReadAnswer(p, 1000ms);
        EXPECT_EQ(a.cmd, c.first_cmd) << yrsim::FaultName(c.kind);
        if (c.first_cmd == 0xC4) {
            EXPECT_EQ(a.payload.at(0), 2);
        }
        if (c.first_cmd >= 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, c.at_least);
        }
        // The next request is answered as usual.
        ASSERT_TRUE(p.Send(Pkt(0x44, 0xFF)));
        EXPECT_EQ(simtest::ReadAnswer(p).cmd, 0x44) << yrsim::FaultName(c.kind);
    }
}

TEST_F(SimChaosWire, SilenceUntilWakeAndTheRunnerHealsOnStop) {
    yrsim::Terminal &t = fleet_.Add({});
    Peer p = Login(t);
    const Bytes heart = Pkt(0x1A, 0xFF);
    // Ten seconds is far beyond the 400 ms checked below, so the answer that follows is due to the
    // wake and not to the silence running out.
    yrsim::ApplyFault(t, Fault(FaultKind::kSilence, 10000));
    ASSERT_TRUE(p.Send(heart));
    EXPECT_TRUE(p.Quiet(400ms));
    yrsim::ApplyFault(t, Fault(FaultKind::kWake));
    // No second heartbeat is sent: the one from the silent period is answered now, so silence
    // holds a request back without losing it.
    EXPECT_EQ(p.Read(heart.size()), heart);

    // A runner whose schedule silences the terminal at once: Stop ends it.
    yrsim::FaultMix mix;
    mix.per_minute = 600;
    mix.quiet_start = 0ms;
    for (double &w : mix.weight) w = 0;
    // With every other weight at zero, silence is the only kind that can be drawn.
    mix.weight[static_cast<int>(FaultKind::kSilence)] = 1;
    // Equal limits fix each silence at 60 seconds, longer than this test waits, so only Stop can
    // account for the late answer.
    mix.silence_min_ms = mix.silence_max_ms = 60000;
    yrsim::FaultRunner run({&t}, 1, 120s, mix);
    run.Start();
    // Polls for up to about a second, as the runner applies its schedule while the test goes on.
    for (int i = 0; i < 100 && run.applied(FaultKind::kSilence) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(run.applied(FaultKind::kSilence), 1u);
    ASSERT_TRUE(p.Send(heart));
    EXPECT_TRUE(p.Quiet(300ms));
    run.Stop();
    EXPECT_EQ(p.Read(heart.size()), heart);
}

TEST_F(SimChaosWire, DropMidTransferWaitsForABlockRequest) {
    yrsim::Terminal &t = fleet_.Add({});
    t.AddFile("\\rec\\a.al", Bytes(5000, 7));
    Peer p = Login(t);
    yrsim::FaultMix mix;
    mix.quiet_start = 0ms;
    for (double &w : mix.weight) w = 0;
    mix.weight[static_cast<int>(FaultKind::kDropMidTransfer)] = 1;
    // 6000 a minute is 100 a second, so a fault is due well within the 200 ms schedule.
    mix.per_minute = 6000;
    yrsim::FaultRunner run({&t}, 1, 200ms, mix);
    run.Start();
    // Armed, it leaves the connection alone until a block is asked for.
    std::this_thread::sleep_for(300ms);
    const Bytes heart = Pkt(0x1A, 0xFF);
    ASSERT_TRUE(p.Send(heart));
    EXPECT_EQ(p.Read(heart.size()), heart);
    // Arming does not count as applied; the counter moves only once the connection is really
    // dropped.
    EXPECT_EQ(run.applied(FaultKind::kDropMidTransfer), 0u);
    ASSERT_TRUE(p.Send(Pkt(0x03, 0xFF, simtest::BlockRequest(0, 1000))));
    EXPECT_EQ(p.WaitClosed(), ECONNRESET);
    // Counted right after the reset goes out.
    for (int i = 0; i < 100 && run.applied(FaultKind::kDropMidTransfer) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The schedule has room for some 20 faults, yet one block request accounts for exactly one
    // drop.
    EXPECT_EQ(run.applied(FaultKind::kDropMidTransfer), 1u);
}

}  // namespace

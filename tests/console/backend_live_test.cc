// Live listening through the console: decoded samples arrive, listeners of a
// line share one monitor, a slow one loses only its own oldest audio, and
// the last one leaving stops the monitor.
#include "backend_fixture.h"
#include "live_hub.h"
#include "sim/wire.h"

namespace yrconsole::test {
namespace {

namespace cmd = yrsim::wire::cmd;

class BackendLive : public ConsoleFixture {
  protected:
    // Reads until `bytes` arrived or the time is up.
    static std::string ReadAtLeast(LiveListener &l, size_t bytes, std::chrono::milliseconds limit) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < bytes && std::chrono::steady_clock::now() < end)
            if (!l.Read(out, 50ms)) break;
        return out;
    }
    void Connected(yrsim::Terminal &t, bool paced = true) {
        yrsim::LiveConfig live;
        live.paced = paced;
        t.EditModel([&](yrsim::Model &m) { m.live.config = live; });
        StartConsole({&t}, false);
        ASSERT_TRUE(WaitFor([&] { return View(0).connected; }, 5s));
    }
};

TEST_F(BackendLive, SamplesArriveAndListenersShareOneMonitor) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    Connected(t);
    std::string why;
    auto first = console_->Listen(0, 2, &why);
    ASSERT_TRUE(first) << why;
    auto second = console_->Listen(0, 2, &why);
    ASSERT_TRUE(second) << why;
    // Another line while this one is live: refused, with the reason.
    EXPECT_FALSE(console_->Listen(0, 5, &why));
    EXPECT_NE(why.find("one line at a time"), std::string::npos) << why;
    EXPECT_FALSE(console_->Listen(7, 0, &why));
    EXPECT_EQ(why, "no such terminal");

    std::string a = ReadAtLeast(*first, 3200, 3000ms);
    std::string b = ReadAtLeast(*second, 3200, 3000ms);
    ASSERT_GE(a.size(), 3200u);
    ASSERT_GE(b.size(), 3200u);
    EXPECT_EQ(a.size() % 2, 0u);
    EXPECT_EQ(t.PacketsWith(cmd::kStartMonitor).size(), 1u);

    // The first listener heard the stream from its start: the terminal's
    // A-law bytes, decoded.
    std::string expected;
    for (const yrsim::LivePacket &p : t.LivePacketsSent())
        for (uint8_t byte : p.chunk.payload) {
            uint16_t s = static_cast<uint16_t>(AlawSample(byte));
            expected += static_cast<char>(s & 0xFF);
            expected += static_cast<char>(s >> 8);
        }
    ASSERT_GE(expected.size(), 3200u);
    EXPECT_EQ(a.substr(0, 3200), expected.substr(0, 3200));

    first.reset();
    std::string more = ReadAtLeast(*second, 1600, 3000ms);
    EXPECT_GE(more.size(), 1600u);  // one left: the monitor goes on
    EXPECT_TRUE(t.PacketsWith(cmd::kStopMonitor).empty());
    second.reset();
    EXPECT_TRUE(t.WaitForPacket(cmd::kStopMonitor, 3000ms));
    // Stopped: another line can be listened to now.
    std::shared_ptr<LiveListener> other;
    ASSERT_TRUE(WaitFor([&] { return (other = console_->Listen(0, 5, &why)) != nullptr; }, 3s))
        << why;
    EXPECT_GE(ReadAtLeast(*other, 1600, 3000ms).size(), 1600u);
}

TEST_F(BackendLive, ASlowListenerLosesItsOldestAudioOnly) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    Connected(t, false);  // audio as fast as it is asked for
    std::string why;
    auto slow = console_->Listen(0, 1, &why);
    ASSERT_TRUE(slow) << why;
    auto fast = console_->Listen(0, 1, &why);
    ASSERT_TRUE(fast);
    std::string got = ReadAtLeast(*fast, 3 * LiveHub::kQueueBytes, 10000ms);
    ASSERT_GE(got.size(), 3 * LiveHub::kQueueBytes);
    std::string held;
    slow->Read(held, 0ms);
    EXPECT_LE(held.size(), LiveHub::kQueueBytes);
    EXPECT_GE(held.size(), LiveHub::kQueueBytes / 2);
    EXPECT_EQ(held.size() % 2, 0u);
}

TEST_F(BackendLive, TheStreamEndsWhenTheTerminalGoes) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    Connected(t);
    std::string why;
    auto l = console_->Listen(0, 0, &why);
    ASSERT_TRUE(l) << why;
    ASSERT_GE(ReadAtLeast(*l, 320, 3000ms).size(), 320u);
    t.Close();
    auto end = std::chrono::steady_clock::now() + 5s;
    std::string sink;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) ended = !l->Read(sink, 50ms);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(console_->Listen(0, 0, &why));
}

TEST_F(BackendLive, ARefusedMonitorIsSaidAtOnce) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    Connected(t);
    t.SetReply(cmd::kStartMonitor, yrsim::Reply::Error(2).Times(1));
    std::string why;
    EXPECT_FALSE(console_->Listen(0, 4, &why));
    EXPECT_NE(why.find("did not start monitoring line 4"), std::string::npos) << why;
    // Nothing is left running: the next listen starts afresh.
    auto l = console_->Listen(0, 4, &why);
    ASSERT_TRUE(l) << why;
    EXPECT_GE(ReadAtLeast(*l, 320, 3000ms).size(), 320u);
}

TEST(BackendAlaw, KnownValues) {
    // G.711 A-law: 0xD5 and 0x55 are the smallest values either side of 0.
    EXPECT_EQ(AlawSample(0xD5), 8);
    EXPECT_EQ(AlawSample(0x55), -8);
    EXPECT_EQ(AlawSample(0xAA), 32256);
    EXPECT_EQ(AlawSample(0x2A), -32256);
}

}  // namespace
}  // namespace yrconsole::test

// Connections: a terminal that refuses is tried again with a growing pause,
// one that comes back is reconnected soon, and Start refuses what cannot work.
#include "backend_fixture.h"

namespace yrconsole::test {
namespace {

class BackendConnect : public ConsoleFixture {};

TEST_F(BackendConnect, BackOffDoublesAndResetsOnSuccess) {
    yrsim::Terminal &t =
        fleet_.Add({.address = "127.0.0.2", .login = yrsim::LoginMode::kCloseAfterAccept});
    auto accepts = [&](int n) {
        return t.WaitUntil([n](const yrsim::Observed &o) { return o.stats.accepts >= n; }, 5000ms);
    };
    StartConsole({&t});
    ASSERT_TRUE(accepts(1));
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(accepts(2));
    auto second = std::chrono::steady_clock::now();
    t.SetLoginMode(yrsim::LoginMode::kNormal);
    ASSERT_TRUE(WaitFor([&] { return View(0).connected; }, 5s));
    auto third = std::chrono::steady_clock::now();
    EXPECT_EQ(t.stats().accepts, 3);
    // Pauses of 1 s, then 2 s (the tick adds up to 0.2 s).
    EXPECT_GT(second - first, 800ms);
    EXPECT_LT(second - first, 1900ms);
    EXPECT_GT(third - second, 1800ms);
    EXPECT_LT(third - second, 3500ms);

    // Connected once: the pause starts at 1 s again.
    t.Close();
    ASSERT_TRUE(WaitFor([&] { return !View(0).connected; }, 5s));
    auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return View(0).connected; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 2500ms);
}

// The identity names the archive's folder and keys every recording: a
// refusal at a busy moment is asked again, not replaced by a made-up name.
TEST_F(BackendConnect, RefusedIdentityIsAskedAgain) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    t.SetReply(0x44, yrsim::Reply::Error(2).Times(2));
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return !View(0).identity.empty(); }, 10s));
    EXPECT_EQ(View(0).identity, t.identity());
    EXPECT_EQ(t.PacketsWith(0x44).size(), 3u);
}

TEST_F(BackendConnect, StartRefusesWhatCannotWork) {
    Options o;
    o.data_dir = Data();
    o.listen_port = 12345;
    o.terminals.push_back({"127.0.0.2", 12345, "admin", "admin", "x"});
    std::string error;
    EXPECT_FALSE(Console::Start(o, &error));
    EXPECT_NE(error.find("--listen"), std::string::npos) << error;

    o.listen_port = 0;
    o.terminals.assign(Console::kMaxTerminals + 1, o.terminals[0]);
    EXPECT_FALSE(Console::Start(o, &error));
    EXPECT_NE(error.find("300"), std::string::npos) << error;

    // One console per process: the library is open already.
    o.terminals.clear();
    StartConsole({});
    EXPECT_FALSE(Console::Start(o, &error));
    EXPECT_NE(error.find("library"), std::string::npos) << error;
}

}  // namespace
}  // namespace yrconsole::test

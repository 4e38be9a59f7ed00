// The board: line states from a scripted call through the library, the
// terminal's own records, and the event log's bounds.
#include "backend_fixture.h"
#include "board.h"

namespace yrconsole::test {
namespace {

yrsim::Bytes T(const std::string &s) {
    return yrsim::Bytes(s.begin(), s.end());
}

class BackendBoard : public ConsoleFixture {};

TEST_F(BackendBoard, AScriptedCallMovesTheLine) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    t.EditModel([](yrsim::Model &m) { m.app_version = "YRSIM 9.8.7"; });
    StartConsole({&t}, false);
    ASSERT_TRUE(WaitFor([&] { return View(0).identity == t.identity(); }, 5s));
    ASSERT_TRUE(WaitFor([&] { return View(0).version == "YRSIM 9.8.7"; }, 2s));
    EXPECT_TRUE(View(0).connected);
    EXPECT_EQ(View(0).line_count, 16);  // from the hardware record
    EXPECT_EQ(View(0).name, "sim " + t.endpoint());

    int64_t mark = console_->LastSeq();
    auto state = [&] { return View(0).lines.at(3); };
    struct Said {
        uint16_t code;
        std::string data, state;
    } script[] = {
        {YR_SOCKET_ON_RING, "1", "ringing"},
        {YR_SOCKET_ON_CID_FSK, "5551234", "ringing"},
        {YR_SOCKET_ON_HOOK_OFF, "", "offhook"},
        {YR_SOCKET_ON_RECORDING, "\\rec\\20261224\\03_1.pcm", "recording"},
        {YR_SOCKET_ON_DTMF, "1", "recording"},
        {YR_SOCKET_ON_DTMF, "2", "recording"},
        {YR_SOCKET_ON_HOOK_ON, "", "idle"},
    };
    size_t n = 0;
    for (const Said &s : script) {
        t.SendEvent(s.code, 3, T(s.data));
        ++n;
        ASSERT_TRUE(
            WaitFor([&] { return console_->LastSeq() >= mark + static_cast<int64_t>(n); }, 3s));
        EXPECT_EQ(state().state, s.state) << s.code;
    }
    EXPECT_EQ(state().caller, "5551234");
    EXPECT_EQ(state().dtmf, "12");
    EXPECT_EQ(View(0).lines.at(2).state, "idle");  // the other lines saw nothing

    auto events = console_->Events(mark, 100ms);
    ASSERT_EQ(events.size(), n);
    const char *kinds[] = {"RING", "CID", "HOOK_OFF", "RECORDING", "DTMF", "DTMF", "HOOK_ON"};
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(events[i].kind, kinds[i]);
        EXPECT_EQ(events[i].type, "line");
        EXPECT_EQ(events[i].line, 3);
        EXPECT_EQ(events[i].seq, mark + 1 + static_cast<int64_t>(i));
    }
    EXPECT_EQ(events[1].data, "5551234");
    auto recent = console_->Recent(0, 3, 2);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[1].kind, "HOOK_ON");

    // The next call starts with a clean caller and digits.
    t.SendEvent(YR_SOCKET_ON_RING, 3, T("1"));
    ASSERT_TRUE(WaitFor([&] { return state().state == "ringing"; }, 3s));
    EXPECT_EQ(state().dtmf, "");

    // Gone and back: the board says so in its log.
    t.Close();
    ASSERT_TRUE(WaitFor([&] { return !View(0).connected; }, 5s));
    EXPECT_EQ(state().state, "idle");
    ASSERT_TRUE(WaitFor([&] { return View(0).connected; }, 5s));
    std::vector<std::string> changes;
    for (const BoardEvent &e : console_->Events(mark, 100ms))
        if (e.type == "terminal") changes.push_back(e.kind);
    EXPECT_EQ(changes, (std::vector<std::string>{"disconnected", "connected"}));
}

TEST(BackendBoardLog, BoundedAndResumable) {
    Board b;
    int id = b.AddTerminal("127.0.0.2:12345", "");
    EXPECT_EQ(b.Terminals().at(0).name, "127.0.0.2:12345");
    EXPECT_EQ(b.Terminals().at(0).line_count, Board::kMinLines);
    EXPECT_FALSE(b.OnLineEvent(id, 0, YR_SOCKET_DOWN_FILE_END, ""));
    EXPECT_EQ(b.LastSeq(), 0);
    const int total = static_cast<int>(Board::kLogSize) + 25;
    for (int i = 0; i < total; ++i) b.OnLineEvent(id, i % 8, YR_SOCKET_ON_DTMF, "1");
    EXPECT_EQ(b.LastSeq(), total);
    EXPECT_EQ(b.Terminals().at(0).line_count, 8);  // the lines that had events
    // Older than the log keeps: from its oldest entry on.
    auto all = b.Events(0, std::chrono::milliseconds(0));
    ASSERT_EQ(all.size(), Board::kLogSize);
    EXPECT_EQ(all.front().seq, 26);
    EXPECT_EQ(all.back().seq, total);
    auto tail = b.Events(total - 3, std::chrono::milliseconds(0));
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail.front().seq, total - 2);
    EXPECT_EQ(b.Recent(id, 1, 1000).size(), Board::kRecentPerLine);
    EXPECT_EQ(b.Terminals().at(0).lines.at(0).dtmf.size(), Board::kMaxDtmf);

    // A waiter wakes for the next event, not before.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        b.OnLineEvent(id, 0, YR_SOCKET_ON_RING, "1");
    });
    auto t0 = std::chrono::steady_clock::now();
    auto next = b.Events(total, std::chrono::milliseconds(3000));
    auto waited = std::chrono::steady_clock::now() - t0;
    later.join();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].kind, "RING");
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_TRUE(b.Events(total + 1, std::chrono::milliseconds(20)).empty());
    // A seq from an earlier run (beyond the newest): the whole log, at once.
    EXPECT_EQ(b.Events(total + 1000, std::chrono::milliseconds(0)).size(), Board::kLogSize);
}

}  // namespace
}  // namespace yrconsole::test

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

TEST(BackendBoardFleet, OtherConsolesTerminalsFromTheirRowsAndRelayedEvents) {
    Board b;
    std::vector<BoardEvent> published;
    b.SetSink([&](const BoardEvent &e) { published.push_back(e); });
    // The shared list's ids, not the order of adding.
    b.PutTerminal(7, "127.0.0.2:12345", "front", "node-a", true);
    b.PutTerminal(3, "127.0.0.3:12345", "", "node-b", false);
    auto view = [&](int id) {
        for (const TerminalView &t : b.Terminals())
            if (t.id == id) return t;
        ADD_FAILURE() << "no terminal " << id;
        return TerminalView{};
    };
    EXPECT_EQ(view(3).name, "127.0.0.3:12345");
    EXPECT_EQ(view(3).node, "node-b");
    EXPECT_FALSE(view(3).local);
    EXPECT_TRUE(view(7).local);
    // A terminal of this console's own gets the next free id.
    EXPECT_EQ(b.AddTerminal("127.0.0.4:12345", ""), 8);

    // Its own events are published; the relayed ones are not.
    ASSERT_TRUE(b.OnLineEvent(7, 1, YR_SOCKET_ON_RING, "1"));
    ASSERT_TRUE(b.ApplyRemote(3, 2, "CID", "5551234", 1798106400123));
    ASSERT_TRUE(b.ApplyRemote(3, 2, "HOOK_OFF", "", 1798106400200));
    ASSERT_TRUE(b.ApplyRemote(3, -1, "identity", "YR-0003", 1798106400300));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].terminal, 7);
    EXPECT_EQ(published[0].kind, "RING");
    auto events = b.Events(0, std::chrono::milliseconds(0));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].seq, 2);  // this board's seq
    EXPECT_EQ(events[1].at_ms, 1798106400123);
    EXPECT_EQ(events[1].kind, "CID");
    EXPECT_EQ(view(3).lines.at(2).state, "offhook");
    EXPECT_EQ(view(3).lines.at(2).caller, "5551234");
    EXPECT_EQ(view(3).identity, "YR-0003");

    // Refused: unknown kinds and terminals, and terminals held here (their
    // events come from the library, not from others).
    struct Refused {
        int id, line;
        const char *kind;
    } refused[] = {
        {3, 0, "NOPE"}, {3, -1, "RING"}, {42, 0, "RING"}, {7, 0, "RING"}, {3, 300, "RING"}};
    for (const Refused &r : refused)
        EXPECT_FALSE(b.ApplyRemote(r.id, r.line, r.kind, "", 0)) << r.id << " " << r.kind;
    EXPECT_EQ(b.LastSeq(), 4);

    // The holder's row: no log entry; a relayed disconnect idles the lines.
    b.SetRow(3, {true, "YR-0003", "9.1", 8, 12, 3});
    EXPECT_EQ(view(3).line_count, 8);
    EXPECT_EQ(view(3).archived, 12);
    EXPECT_EQ(b.LastSeq(), 4);
    ASSERT_TRUE(b.ApplyRemote(3, -1, "disconnected", "lease lapsed", 1798106401000));
    EXPECT_FALSE(view(3).connected);
    EXPECT_EQ(view(3).lines.at(2).state, "idle");
    EXPECT_EQ(b.Events(4, std::chrono::milliseconds(0)).at(0).data, "lease lapsed");
    // A row never overwrites a terminal held here.
    b.SetRow(7, {true, "forged", "", 0, 0, 0});
    EXPECT_EQ(view(7).identity, "");
}

}  // namespace
}  // namespace yrconsole::test

// The board over HTTP: terminals as JSON, a line's recent events, and the
// event stream with its resumption.
#include <future>

#include "web_test_server.h"

namespace yrconsole {
namespace {

// Tests the board's HTTP side as a logged-in page would see it: events and terminals are put into
// the backend, and the answers are compared with them. SetUp gives each test one terminal with two
// lines and a session that its requests carry. Stream tests call Read, which collects events on a
// second thread, then push, then take the result from the future. Expected ids rest on events
// being numbered from 1 in the order they are pushed within a test.
class WebEventsTest : public WebTest {
  protected:
    void SetUp() override {
        WebTest::SetUp();
        TerminalView t;
        t.id = 0;
        t.name = "Front desk";
        t.connected = true;
        t.identity = "YRSIM-00AB";
        t.line_count = 2;
        t.lines.resize(2);
        t.lines[0].state = "ringing";
        t.lines[0].caller = "5551234";
        t.lines[1].line = 1;
        backend.terminals = {t};
        me = LogIn();
    }
    // Leaves the terminal and the time at BoardEvent's defaults; the tests look the events up
    // under terminal 0.
    void Push(const char *type, int line, const char *kind, const char *data) {
        BoardEvent e;
        e.type = type;
        e.line = line;
        e.kind = kind;
        e.data = data;
        backend.Push(e);
    }
    void PushLine(int line, const char *kind, const char *data) { Push("line", line, kind, data); }
    // Reads the stream until `count` events came; each as (id, event, data).
    // Returns once the stream is open.
    std::future<std::vector<std::array<std::string, 3>>> Read(size_t count,
                                                              const std::string &last_id) {
        // Shared because the reading thread can outlive this call, and because the lambda copies
        // what it captures while a promise can't be copied.
        auto open = std::make_shared<std::promise<void>>();
        auto opened = open->get_future();
        auto f = std::async(std::launch::async, [=, this] {
            auto c = Client();
            httplib::Headers h = As(me, false);
            // Without this header the stream is a fresh one; with it the server is asked to go on
            // after that id.
            if (!last_id.empty()) h.emplace("Last-Event-ID", last_id);
            std::string buf;
            std::vector<std::array<std::string, 3>> got;
            bool first = true;
            c.Get("/api/events", h, [&](const char *d, size_t n) {
                // The first bytes, whatever they hold, show that the stream is open. The exchange
                // makes this happen once, as setting a promise twice throws.
                if (std::exchange(first, false)) open->set_value();
                buf.append(d, n);
                // A chunk may hold part of a block or several of them, so text waits in buf until
                // the blank line that ends a block has come.
                for (size_t end; (end = buf.find("\n\n")) != std::string::npos;) {
                    std::string block = buf.substr(0, end);
                    buf.erase(0, end + 2);
                    std::array<std::string, 3> e;
                    std::istringstream lines(block);
                    for (std::string l; std::getline(lines, l);) {
                        if (l.rfind("id: ", 0) == 0) e[0] = l.substr(4);
                        if (l.rfind("event: ", 0) == 0) e[1] = l.substr(7);
                        if (l.rfind("data: ", 0) == 0) e[2] = l.substr(6);
                    }
                    // Blocks without an id are not events and don't count towards the total.
                    if (!e[0].empty()) got.push_back(e);
                }
                // Returning false ends the request once enough events came. A test must therefore
                // bring about at least `count` events, or get() goes on waiting for the stream.
                return got.size() < count;
            });
            // Reached with `first` still set when no byte came, for instance on a failed
            // connection; the caller is released instead of waiting out its limit.
            if (first) open->set_value();
            return got;
        });
        // Callers push right after this returns, and a fresh stream gets only later events, so an
        // early return could lose some. The wait is bounded to keep a dead server from hanging it
        // here.
        opened.wait_for(std::chrono::seconds(5));
        return f;
    }
    Login me;
};

TEST_F(WebEventsTest, TerminalsCarryTheBoardsFields) {
    auto r = Client().Get("/api/terminals", As(me));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    auto j = nlohmann::json::parse(r->body);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["name"], "Front desk");
    EXPECT_EQ(j[0]["identity"], "YRSIM-00AB");
    EXPECT_EQ(j[0]["connected"], true);
    EXPECT_EQ(j[0]["line_count"], 2);
    EXPECT_EQ(j[0]["lines"][0]["state"], "ringing");
    EXPECT_EQ(j[0]["lines"][0]["caller"], "5551234");
    EXPECT_FALSE(j[0].contains("password"));
}

TEST_F(WebEventsTest, RecentEventsOfOneLine) {
    for (int i = 0; i < 5; ++i) PushLine(1, "DTMF", std::to_string(i).c_str());
    PushLine(0, "RING", "1");
    auto r = Client().Get("/api/terminals/0/lines/1/events?max=3", As(me));
    ASSERT_TRUE(r);
    auto j = nlohmann::json::parse(r->body);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["data"], "2");
    EXPECT_EQ(j[2]["data"], "4");
    EXPECT_EQ(j[2]["kind"], "DTMF");
    EXPECT_EQ(j[2]["line"], 1);
}

TEST_F(WebEventsTest, StreamDeliversInOrderAndResumes) {
    PushLine(0, "RING", "1");  // before the page came: not sent to a fresh stream
    auto first = Read(3, "");
    PushLine(0, "CALL_IN", "5551234");
    // Line -1 marks an event of the whole terminal, which goes through the same stream and
    // numbering as the line events.
    Push("terminal", -1, "disconnected", "");
    PushLine(1, "DTMF", "7");
    auto got = first.get();
    ASSERT_EQ(got.size(), 3u);
    // The RING pushed before the stream opened took id 1, so the first one delivered is 2.
    EXPECT_EQ(got[0][0], "2");
    EXPECT_EQ(got[0][1], "line");
    EXPECT_EQ(nlohmann::json::parse(got[0][2])["data"], "5551234");
    EXPECT_EQ(got[1][1], "terminal");
    EXPECT_EQ(nlohmann::json::parse(got[1][2])["kind"], "disconnected");
    EXPECT_EQ(got[2][0], "4");

    // A page that saw up to 2 gets 3 and 4 again, then what comes next.
    auto again = Read(3, "2");
    // Pushed after the stream was resumed, so the result joins two sources without gap or repeat:
    // 3 and 4 from the past, 5 live.
    PushLine(1, "HOOK_ON", "");
    got = again.get();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][0], "3");
    EXPECT_EQ(got[1][0], "4");
    EXPECT_EQ(got[2][0], "5");
    EXPECT_EQ(nlohmann::json::parse(got[2][2])["kind"], "HOOK_ON");
}

TEST_F(WebEventsTest, TextThatIsNotUtf8StillGoesOut) {
    auto reader = Read(2, "");
    // The literal is split so that the digits 55 are not read as part of the hex escape before
    // them. The bytes ff, fe and the lone c3 are each invalid in UTF-8, and each becomes one
    // U+FFFD.
    PushLine(0, "CID",
             "\xff\xfe"
             "55"
             "\xc3");
    // A second event shows that the stream carries on after the bad text.
    PushLine(0, "RING", "2");
    auto got = reader.get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(got[0][2])["data"], "\ufffd\ufffd55\ufffd");
    // The list of recent events is a separate request and has to repair the text as well.
    auto r = Client().Get("/api/terminals/0/lines/0/events", As(me));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(nlohmann::json::parse(r->body)[0]["data"], "\ufffd\ufffd55\ufffd");
}

TEST_F(WebEventsTest, IdFromBeforeARestartStartsAfresh) {
    PushLine(0, "RING", "1");
    // Only id 1 exists, so 500 can't come from this run. The stream then acts as a fresh one and
    // sends the next event, 2, where waiting for 501 would deliver nothing.
    auto reader = Read(1, "500");
    PushLine(0, "RING", "2");
    auto got = reader.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], "2");
}

TEST_F(WebEventsTest, ManyOpenStreamsLeaveRoomForRequests) {
    std::vector<std::future<std::vector<std::array<std::string, 3>>>> streams;
    // Read returns when its stream is open, and no event is pushed yet to end one, so all 24 are
    // being held when the plain request goes out.
    for (int i = 0; i < 24; ++i) streams.push_back(Read(1, ""));
    auto t0 = std::chrono::steady_clock::now();
    auto r = Client().Get("/api/terminals", As(me));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // If open streams used up the threads that answer requests, this one would have to wait for
    // them and miss the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // One event is enough to end every stream, as each reader asked for just one.
    PushLine(1, "HOOK_OFF", "");
    for (auto &s : streams) EXPECT_EQ(s.get().size(), 1u);
}

TEST_F(WebEventsTest, StreamIsAnEventStream) {
    auto c = Client();
    std::string type;
    // The stream has no end of its own, so the request is dropped from the header callback as soon
    // as the type is known.
    c.Get(
        "/api/events", As(me, false),
        [&](const httplib::Response &r) {
            type = r.get_header_value("Content-Type");
            return false;
        },
        [](const char *, size_t) { return false; });
    EXPECT_EQ(type, "text/event-stream");
}

}  // namespace
}  // namespace yrconsole

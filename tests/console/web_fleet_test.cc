// The fleet over HTTP: its consoles, who holds each terminal, adding one,
// and sending a listener to the console that holds the line.
#include "web_test_server.h"

namespace yrconsole {
namespace {

using nlohmann::json;

// Sent in accepted and refused bodies alike, so searching a response for this distinctive text
// shows whether the server echoed a password.
constexpr char kSecret[] = "pw-4711-secret";

// Starts each test with one terminal held here (0), one held by beta (1) and one held by nobody
// (2), plus a logged-in session. Tests change the shared backend between requests, then check both
// the HTTP answer and what the backend recorded, so a field set in one round of a loop stays set
// for the next.
class WebFleetTest : public WebTest {
  protected:
    void SetUp() override {
        WebTest::SetUp();
        TerminalView mine, theirs, free;
        // mine.local is not set here although the listing test expects true for it, so that test
        // leans on the default in TerminalView. free gets no node, which the listing shows as an
        // empty string.
        mine.id = 0;
        mine.node = "alpha";
        theirs.id = 1;
        theirs.node = "beta";
        theirs.local = false;
        free.id = 2;
        free.local = false;
        // The loop goes over pointers because a list of the values would size copies and leave the
        // three originals without lines. line_count and the length of lines are kept equal.
        for (TerminalView *t : {&mine, &theirs, &free}) {
            t->line_count = 2;
            t->lines.resize(2);
        }
        // This copies the three views, so they have to be complete by now; later changes to the
        // locals would not reach the backend.
        backend.terminals = {mine, theirs, free};
        backend.nodes = {{"alpha", "http://alpha:8080/", true, true, 1, 1798070400123},
                         {"beta", "https://beta.example/yr/", false, false, 1, 1798070000000}};
        me = LogIn();
    }
    // Takes the body as raw text, not as a json value, so that tests can also send bodies that are
    // not JSON. As(me) carries the cookie and the CSRF token, which this POST needs.
    httplib::Result Add(const std::string &body) {
        return Client().Post("/api/terminals", As(me), body, "application/json");
    }
    Login me;
};

TEST_F(WebFleetTest, NodesAndHoldersAreListed) {
    auto c = Client();
    auto r = c.Get("/api/nodes", As(me, false));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // Comparing parsed documents ignores key order and spacing, but a missing field, an extra
    // field or another order of the nodes fails.
    EXPECT_EQ(json::parse(r->body), json::parse(R"([
        {"name":"alpha","url":"http://alpha:8080/","alive":true,"self":true,"terminals":1,
         "last_seen_ms":1798070400123},
        {"name":"beta","url":"https://beta.example/yr/","alive":false,"self":false,"terminals":1,
         "last_seen_ms":1798070000000}])"));

    r = c.Get("/api/terminals", As(me, false));
    ASSERT_TRUE(r);
    auto list = json::parse(r->body);
    // This has to stop the test on a mismatch, because the loop below indexes the three entries of
    // kHolders by the position in the list.
    ASSERT_EQ(list.size(), 3u);
    const std::pair<const char *, bool> kHolders[] = {
        {"alpha", true}, {"beta", false}, {"", false}};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]["node"], kHolders[i].first) << i;
        EXPECT_EQ(list[i]["local"], kHolders[i].second) << i;
    }
}

// Adds three terminals: two with nothing but a host, one IPv6 and one IPv4, and one with every
// field given. The first two show that host is the only required field, and the backend's record
// shows what the server filled in.
TEST_F(WebFleetTest, AddedTerminalGetsItsIdAndDefaults) {
    auto r = Add(R"({"host":"fe80::1"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    r = Add(R"({"host":"127.0.0.9"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    // The fixture uses ids 0 to 2, so the first add takes 3 and this second one 4. The whole body
    // is compared, so the answer holds the id and nothing else.
    EXPECT_EQ(json::parse(r->body), json({{"id", 4}}));

    r = Add(json{{"host", "pbx-2.example"},
                 {"port", 2001},
                 {"user", "rec"},
                 {"password", kSecret},
                 {"name", "Sales Ünit"}}
                .dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    EXPECT_EQ(r->body.find(kSecret), std::string::npos);

    // Guards the indexes 1 and 2 below. The references taken next point into the vector, so
    // nothing may be added while they are in use.
    ASSERT_EQ(backend.added.size(), 3u);
    const NewTerminal &plain = backend.added[1], &full = backend.added[2];
    // The body named only the host, so port, user, password and name here are the server's
    // defaults.
    EXPECT_EQ(plain.port, 12345);
    EXPECT_EQ(plain.user, "admin");
    EXPECT_EQ(plain.password, "admin");
    EXPECT_EQ(plain.name, "");
    EXPECT_EQ(full.host, "pbx-2.example");
    EXPECT_EQ(full.port, 2001);
    EXPECT_EQ(full.user, "rec");
    EXPECT_EQ(full.password, kSecret);
    EXPECT_EQ(full.name, "Sales Ünit");
}

// Each body in the table breaks one rule, and host "h" is acceptable by itself, so the refusal
// comes from the other field. That includes the last entry: an unknown key such as "passwd" is
// refused, not ignored.
TEST_F(WebFleetTest, BadNewTerminalsAreRefusedWithoutEchoingThePassword) {
    // The name limit is 64 characters, not bytes: long_name has 63 + 2 = 65 characters and is
    // refused, while 62 + 2 = 64 characters pass at the end of the test although they take 66
    // bytes in UTF-8. User and password may have 64 characters, a host 253.
    const std::string sixty_four(64, 'x'), long_name = std::string(63, 'x') + "ää";
    const json kBad[] = {
        json::array({"127.0.0.9"}),
        json("127.0.0.9"),
        {{"port", 12345}},
        {{"host", ""}},
        {{"host", "a b"}},
        {{"host", "evil\n.example"}},
        {{"host", "h/../x"}},
        {{"host", "höst.example"}},
        {{"host", std::string(254, 'h')}},
        {{"host", 17}},
        {{"host", "h"}, {"port", 0}},
        {{"host", "h"}, {"port", 65536}},
        {{"host", "h"}, {"port", -1}},
        {{"host", "h"}, {"port", "12345"}},
        {{"host", "h"}, {"port", 123.5}},
        {{"host", "h"}, {"port", true}},
        {{"host", "h"}, {"user", ""}},
        {{"host", "h"}, {"user", sixty_four + "x"}},
        {{"host", "h"}, {"user", "a\tb"}},
        {{"host", "h"}, {"password", sixty_four + kSecret}},
        {{"host", "h"}, {"password", std::string(kSecret) + '\0'}},
        {{"host", "h"}, {"password", nullptr}},
        {{"host", "h"}, {"name", long_name}},
        {{"host", "h"}, {"name", "two\nlines"}},
        {{"host", "h"}, {"passwd", kSecret}},
    };
    for (const auto &body : kBad) {
        auto r = Add(body.dump());
        ASSERT_TRUE(r) << body.dump();
        EXPECT_EQ(r->status, 400) << body.dump() << " -> " << r->body;
        // Three of the bodies carry kSecret, in a password that is too long, in one with a
        // trailing NUL and under the unknown key, and an error message that quoted the input would
        // show it.
        EXPECT_EQ(r->body.find(kSecret), std::string::npos) << r->body;
        EXPECT_TRUE(json::parse(r->body).contains("error")) << r->body;
    }
    // These are sent as raw text since json could not produce them: two are not complete
    // documents, and dump() throws on the invalid UTF-8 byte of the third.
    for (const char *text : {"", "{", "{\"host\":\"\xff\"}"}) {
        auto r = Add(text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << text;
    }
    // Has to come before the accepted request below, which does reach the backend.
    EXPECT_TRUE(backend.added.empty());
    // Right at the limits is fine.
    auto r = Add(json{{"host", std::string(253, 'h')},
                      {"port", 65535},
                      {"user", sixty_four},
                      {"password", sixty_four},
                      {"name", std::string(62, 'x') + "ää"}}
                     .dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
}

// A refusal by the backend becomes an HTTP status chosen by its code, and its text is passed on
// unchanged as "error". The body itself is valid, so the 400 for kAddBadValue comes from the
// backend's code and not from the checks on the body.
TEST_F(WebFleetTest, RefusalsOfTheListKeepTheirMeaning) {
    const std::pair<int, int> kRefusals[] = {
        {kAddConflict, 409}, {kAddBadValue, 400}, {kAddUnavailable, 503}};
    for (auto [code, status] : kRefusals) {
        // The code is part of the text, so a message left over from the previous round would not
        // match.
        backend.refuse_add = "refused " + std::to_string(code);
        backend.refuse_add_code = code;
        auto r = Add(json{{"host", "h"}, {"password", kSecret}}.dump());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << code;
        EXPECT_EQ(json::parse(r->body)["error"], backend.refuse_add);
    }
}

// With the shared database away an empty answer would read as "no such
// recordings": the page is told the search could not be made instead.
TEST_F(WebFleetTest, SearchWhileTheDatabaseIsAwayIsAnError) {
    RecordingRow row;
    row.id = 7;
    row.terminal = "T1";
    row.number = "555";
    backend.rows = {row};
    // With the database reachable both searches answer 200. With it away the search that finds a
    // row still answers 200, and only the empty result turns into 503.
    for (bool reachable : {true, false}) {
        backend.index_reachable = reachable;
        auto hit = Client().Get("/api/recordings?number=555", As(me));
        auto miss = Client().Get("/api/recordings?number=999", As(me));
        ASSERT_TRUE(hit && miss);
        EXPECT_EQ(hit->status, 200) << reachable;
        EXPECT_EQ(json::parse(hit->body)["recordings"].size(), 1u);
        EXPECT_EQ(miss->status, reachable ? 200 : 503);
    }
}

// Terminal 1 is held by beta, so asking for its line here gives 409 with the holder's name, and
// with a link only when the holder's address is fit to be opened by a page.
TEST_F(WebFleetTest, LiveOfAnotherConsolesLineSendsThePageThere) {
    struct Case {
        std::string holder_url, expected;  // "" expected: no address handed out
    };
    // The listen value repeats the terminal and line of the request path. The second address keeps
    // its query, gets the new parameter joined with "&" and loses its fragment; its upper-case
    // scheme is accepted. The last three give no link: a scheme other than http or https, quotes
    // and markup in the address, and no scheme at all.
    const Case kCases[] = {
        {"http://beta:8080/", "http://beta:8080/?listen=1.1"},
        {"HTTPS://beta.example/yr/?lang=de#top", "HTTPS://beta.example/yr/?lang=de&listen=1.1"},
        {"javascript:alert(1)//http://x/", ""},
        {"http://beta/\"><script>", ""},
        {"//beta/", ""},
    };
    auto c = Client();
    for (const auto &k : kCases) {
        backend.holder_urls[1] = k.holder_url;
        auto r = c.Get("/api/live/1/1", As(me));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 409) << k.holder_url;
        auto body = json::parse(r->body);
        EXPECT_EQ(body["error"], "held by beta");
        EXPECT_EQ(body["node"], "beta");
        // value() gives "" when the key is absent, so the cases without a link pass when url is
        // left out.
        EXPECT_EQ(body.value("url", ""), k.expected) << k.holder_url;
    }
    EXPECT_EQ(backend.LiveListeners(1, 1), 0u) << "the line was not asked for here";
    // The CSRF token is checked before anything is said about the holder.
    auto r = c.Get("/api/live/1/1", As(me, false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
}

}  // namespace
}  // namespace yrconsole

// Who gets in: sessions, CSRF, the API token, login slowing, and what the
// server refuses to hand out.
#include <chrono>

#include "web_test_server.h"

namespace yrconsole {
namespace {

// One request of a table, which Send turns into a call. The pointers refer to string literals, so
// a Route can be copied freely. Only "POST" is told apart; whatever else stands in method is sent
// as GET.
struct Route {
    const char *method, *path;
};

// Every /api route but the login.
const Route kApiRoutes[] = {
    {"POST", "/api/logout"},
    {"GET", "/api/session"},
    {"GET", "/api/terminals"},
    {"POST", "/api/terminals"},
    {"GET", "/api/nodes"},
    {"GET", "/api/terminals/0/lines/0/events?max=5"},
    {"GET", "/api/events"},
    {"GET", "/api/recordings?from=0"},
    {"GET", "/api/recordings/1"},
    {"GET", "/api/recordings/1/audio.wav"},
    {"GET", "/api/recordings/1/download.wav"},
    {"GET", "/api/recordings/1/download.mp3"},
    {"GET", "/api/live/0/0"},
    {"GET", "/api/no-such-route"},
};

// A POST goes out with an empty body, which /api/terminals would answer with 400 if it got as far
// as parsing it. The 401 and 403 expected by the callers therefore also show that access is
// checked before the body is read.
httplib::Result Send(httplib::Client &c, const Route &r, const httplib::Headers &h) {
    if (std::string(r.method) == "POST") return c.Post(r.path, h, "", "application/json");
    return c.Get(r.path, h);
}

class WebHttpTest : public WebTest {
  protected:
    void SetUp() override {
        WebTest::SetUp();
        TerminalView t;
        t.id = 0;
        t.line_count = 2;
        t.lines.resize(2);
        backend.terminals = {t};
        RecordingRow r;
        r.id = 1;
        r.terminal = "YRSIM-1";
        backend.rows = {r};
    }
};

// Sends 14 routes with 4 sets of headers each. The unknown route has to answer 401 as well, not
// 404, so a caller without access cannot learn which routes exist.
TEST_F(WebHttpTest, EveryApiRouteNeedsASessionOrTheToken) {
    auto c = Client();
    // No credentials, a made-up session, the right token with one character too many, which a
    // comparison of the prefix alone would accept, and the right token under the wrong scheme.
    const httplib::Headers kRefused[] = {
        {},
        {{"Cookie", "yrc_session=0123456789abcdef"}},
        {{"Authorization", "Bearer " + token + "x"}},
        {{"Authorization", "Basic " + token}},
    };
    for (const auto &r : kApiRoutes) {
        for (const auto &h : kRefused) {
            auto res = Send(c, r, h);
            ASSERT_TRUE(res) << r.path;
            EXPECT_EQ(res->status, 401) << r.method << " " << r.path;
        }
    }
}

// A browser attaches cookies by itself but not an Authorization header, so a request with the
// bearer token needs no CSRF token, not even for a POST.
TEST_F(WebHttpTest, BearerTokenOpensTheApiWithoutCsrf) {
    auto c = Client();
    auto res = c.Get("/api/terminals", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body).size(), 1u);
    res = c.Post("/api/logout", {{"Authorization", "Bearer " + token}}, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
}

// Opens two sessions so that the wrong token tried here is a valid one that belongs to somebody
// else. This shows that a CSRF token counts only together with its own session.
TEST_F(WebHttpTest, StateChangesNeedTheSessionsCsrfToken) {
    Login me = LogIn(), other = LogIn();
    // If both sessions had the same token, the second request of each round would prove nothing.
    ASSERT_NE(me.csrf, other.csrf);
    auto c = Client();
    // The live route is a GET but is listed with the changing ones, since opening it makes the
    // backend start a listener.
    const Route kChanging[] = {
        {"POST", "/api/logout"}, {"POST", "/api/terminals"}, {"GET", "/api/live/0/0"}};
    for (const auto &r : kChanging) {
        auto none = Send(c, r, As(me, false));
        httplib::Headers wrong{{"Cookie", me.cookie}, {"X-CSRF-Token", other.csrf}};
        auto theirs = Send(c, r, wrong);
        ASSERT_TRUE(none && theirs);
        EXPECT_EQ(none->status, 403) << r.path;
        EXPECT_EQ(theirs->status, 403) << r.path;
    }
    // Reading needs none, and the session is still there after the refusals.
    auto res = c.Get("/api/session", As(me, false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["csrf"], me.csrf);
}

TEST_F(WebHttpTest, LoginCookieAndLogout) {
    auto c = Client();
    auto res = c.Post("/api/login", R"({"password":"correct horse"})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    std::string set = res->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
    EXPECT_NE(set.find("Path=/"), std::string::npos) << set;
    EXPECT_EQ(set.find("Secure"), std::string::npos) << "plain http must keep the cookie: " << set;
    // 32 random bytes as hex.
    EXPECT_EQ(set.find(';'), std::string("yrc_session=").size() + 64) << set;

    // The part before the first ";" is the name=value pair that a client sends back; the
    // attributes after it are for the browser only. The CSRF token comes in the body, not in the
    // cookie.
    Login me{set.substr(0, set.find(';')), nlohmann::json::parse(res->body)["csrf"]};
    res = c.Post("/api/logout", As(me), "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    // Max-Age=0 tells the browser to drop the cookie at once.
    EXPECT_NE(res->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    // Sends the old cookie again, as a client that ignored Max-Age could. The 401 shows that the
    // session has ended on the server too.
    res = c.Get("/api/terminals", As(me));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
}

// Two wrong guesses are answered with 401, then the server makes every login wait. The test
// measures that wait by trying the right password until it is let in.
TEST_F(WebHttpTest, WrongPasswordsAreSlowedDown) {
    auto c = Client();
    // Gives -1 when there was no response at all, so a failed connection cannot pass for a status
    // and also ends the polling loop below.
    auto attempt = [&](const char *password) {
        auto r =
            c.Post("/api/login", nlohmann::json{{"password", password}}.dump(), "application/json");
        return r ? r->status : -1;
    };
    EXPECT_EQ(attempt("guess 1"), 401);
    EXPECT_EQ(attempt("guess 2"), 401);
    auto res = c.Post("/api/login", R"({"password":"guess 3"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    // atoi gives 0 for an empty string, so the check below fails for a missing header as well as
    // for a wait of zero.
    int retry = std::atoi(res->get_header_value("Retry-After").c_str());
    EXPECT_GE(retry, 1);
    // Even the right password waits its turn.
    EXPECT_EQ(attempt(kTestPassword), 429);
    auto t0 = std::chrono::steady_clock::now();
    int status = 429;
    // Tries every 100 ms and gives up after 10 seconds, so a lock that never ends fails the status
    // check and does not hang the test.
    while (status == 429 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = attempt(kTestPassword);
    }
    EXPECT_EQ(status, 200);
    // Shows that there was a real delay: the right password was let in no sooner than half a
    // second after the clock was started.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// Six refused bodies are followed by a login that has to work at once. Had they counted as
// guesses, that login would be turned away with 429, as after the two wrong passwords in
// WrongPasswordsAreSlowedDown.
TEST_F(WebHttpTest, BadLoginBodiesAreRefusedWithoutCountingAsGuesses) {
    auto c = Client();
    for (const char *body : {"", "{", R"({"password":1})", R"(["x"])", R"({"pass":"x"})"}) {
        auto r = c.Post("/api/login", body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << body;
    }
    // One MiB of "x" is not JSON either, so 413 in place of 400 shows that the size is judged
    // before the content.
    auto big = c.Post("/api/login", std::string(1 << 20, 'x'), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_TRUE(LogIn().csrf.size() == 64);
}

TEST_F(WebHttpTest, UnknownIdsAre404) {
    Login me = LogIn();
    auto c = Client();
    const char *kPaths[] = {
        "/api/recordings/2",
        "/api/recordings/99999999999999999999999",
        "/api/recordings/2/audio.wav",
        "/api/recordings/2/download.mp3",
        "/api/recordings/1/audio.mp3",
        "/api/terminals/1/lines/0/events",
        "/api/terminals/0/lines/2/events",
        "/api/terminals/-1/lines/0/events",
        "/api/live/1/0",
        "/api/live/0/7",
    };
    for (const char *p : kPaths) {
        auto r = c.Get(p, As(me));
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->status, 404) << p;
    }
}

// There is no login here: the page and its script have to load before anybody can enter a
// password.
TEST_F(WebHttpTest, OnlyThePagesOwnFilesAreServed) {
    auto c = Client();
    for (const char *p : {"/", "/index.html", "/app.js", "/style.css"}) {
        auto r = c.Get(p);
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->status, 200) << p;
        EXPECT_FALSE(r->body.empty()) << p;
    }
    // rfind with position 0 matches only at the start, so this is a prefix test that allows a
    // charset to follow.
    EXPECT_EQ(c.Get("/app.js")->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
    // Paths that climb out of the web root, plain and percent-encoded, absolute paths, files from
    // the source tree, and near variants of served names, such as one with a trailing slash. A
    // variant is not normalised to the file it resembles.
    const char *kEscapes[] = {
        "/../CMakeLists.txt",
        "/..%2fCMakeLists.txt",
        "/%2e%2e/%2e%2e/etc/passwd",
        "/%2E%2E%2Fetc%2Fpasswd",
        "//etc/passwd",
        "/etc/passwd",
        "/web/app.js",
        "/app.js/",
        "/./app.js",
        "/index.html%00",
        "/CMakeLists.txt",
        "/web_server.cc",
    };
    for (const char *p : kEscapes) {
        auto r = c.Get(p);
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->status, 404) << p;
        // "root:" would appear in the system's passwd file, so this catches its content whatever
        // the status says.
        EXPECT_EQ(r->body.find("root:"), std::string::npos) << p;
    }
}

// Covers the page, an API call refused for lack of a session, and a path that does not exist, so
// the headers have to be set on error answers as well.
TEST_F(WebHttpTest, SecurityHeadersOnPageAndApi) {
    auto c = Client();
    for (const char *p : {"/", "/api/terminals", "/nothing"}) {
        auto r = c.Get(p);
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u)
            << p;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << p;
        EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << p;
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << p;
    }
}

}  // namespace
}  // namespace yrconsole

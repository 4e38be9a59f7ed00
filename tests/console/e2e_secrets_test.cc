// The terminals' passwords (and the console's own) leave yrconsole nowhere:
// not in any answer of any route, whether it succeeds or fails, and not in
// any file it writes, the library's log included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_process.h"

// Built without a yrconsole binary, these tests skip.
#ifndef YRC_CONSOLE
#define YRC_CONSOLE ""
#endif

namespace {

using namespace e2e;
using nlohmann::json;

const std::string kTerminalPassword = "Tq8-terminal-secret-4471";
const std::string kWrongPassword = "Wv3-refused-secret-9036";  // a login the terminal refuses
const std::string kConsolePassword = "Cp5-console-secret-2718";

struct Seen {
    std::string what;  // method and path
    std::string text;  // status, headers and body
};

std::string Text(const httplib::Result &r) {
    if (!r) return "(no answer)";
    std::string t = std::to_string(r->status) + "\n";
    for (const auto &[k, v] : r->headers) t += k + ": " + v + "\n";
    return t + "\n" + r->body;
}

// Reads a streamed answer for about `ms`, then lets it go.
std::string Stream(int port, const std::string &path, const httplib::Headers &h, int ms) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(2, 0);
    std::string body, head;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto r = c.Get(
        path, h,
        [&](const httplib::Response &res) {
            head = std::to_string(res.status) + "\n";
            for (const auto &[k, v] : res.headers) head += k + ": " + v + "\n";
            return true;
        },
        [&](const char *data, size_t n) {
            body.append(data, n);
            return std::chrono::steady_clock::now() < end;
        });
    (void)r;
    return head + "\n" + body;
}

TEST(ConsoleEndToEnd, PasswordsAppearInNoAnswerAndNoFile) {
    if (std::string(YRC_CONSOLE).empty()) GTEST_SKIP() << "built without yrconsole";
    TempDir dir;
    Sim sim = StartSim(YRC_SIM, dir.path(), 2,
                       {"--password", kTerminalPassword, "--event-rate", "30", "--seed-recordings",
                        "2", "--recording-seconds", "2", "--seconds", "60"});
    ASSERT_TRUE(sim.child);
    const fs::path data = dir.path() / "data";
    json config = {{"terminals", json::array()}};
    for (size_t i = 0; i < 2; ++i)
        config["terminals"].push_back({{"host", sim.Host(i)},
                                       {"port", sim.port},
                                       {"user", "admin"},
                                       {"password", kTerminalPassword},
                                       {"name", "Desk " + std::to_string(i)}});
    // The same terminal again with a password it refuses: failure paths log too.
    config["terminals"].push_back({{"host", sim.Host(0)},
                                   {"port", sim.port},
                                   {"user", "admin"},
                                   {"password", kWrongPassword},
                                   {"name", "Refused"}});
    const fs::path config_file = dir.path() / "console.json";
    WriteFile(config_file, config.dump());
    Console con =
        StartConsole(YRC_CONSOLE, dir.path(),
                     {"--config", config_file.string(), "--data", data.string()}, kConsolePassword);
    ASSERT_TRUE(con.child);

    std::vector<Seen> seen;
    httplib::Client anon("127.0.0.1", con.port);
    anon.set_read_timeout(5, 0);
    auto keep = [&](const std::string &what, const httplib::Result &r) {
        seen.push_back({what, Text(r)});
    };
    // Before and without a session: the refusals.
    keep("GET /api/terminals (no session)", anon.Get("/api/terminals"));

    Session s(con.port);
    ASSERT_TRUE(s.Login(kConsolePassword));
    // A wrong guess after it (before, it would slow the right one down).
    keep("POST /api/login (wrong)",
         anon.Post("/api/login", json{{"password", kTerminalPassword}}.dump(), "application/json"));
    // Wait until both terminals are up and a recording is archived, so the
    // routes have something to say.
    json terminals, recordings;
    auto end = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        auto t = s.Get("/api/terminals");
        auto r = s.Get("/api/recordings");
        ASSERT_TRUE(t && r) << httplib::to_string(t.error()) << " "
                            << httplib::to_string(r.error());
        terminals = json::parse(t->body);
        recordings = json::parse(r->body)["recordings"];
        int up = 0;
        for (const auto &x : terminals) up += x["connected"].get<bool>();
        if (up >= 2 && !recordings.empty()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), end)
            << "terminals up: " << up << ", recordings: " << recordings.size();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(terminals.size(), 3u);

    for (const char *p : {"/", "/index.html", "/app.js", "/style.css", "/api/session",
                          "/api/terminals", "/api/recordings", "/api/recordings?number=1",
                          "/api/recordings/987654321", "/no/such/page"})
        keep(std::string("GET ") + p, s.Get(p));
    for (const auto &t : terminals)
        for (const auto &l : t["lines"]) {
            std::string p = "/api/terminals/" + std::to_string(t["id"].get<int>()) + "/lines/" +
                            std::to_string(l["line"].get<int>()) + "/events?max=50";
            keep("GET " + p, s.Get(p));
        }
    const std::string id = std::to_string(recordings[0]["id"].get<int64_t>());
    for (const char *tail : {"", "/audio.wav", "/download.wav", "/download.mp3"})
        keep("GET /api/recordings/" + id + tail, s.Get("/api/recordings/" + id + tail));
    seen.push_back({"GET /api/events", Stream(con.port, "/api/events", s.Headers(), 1500)});
    const std::string live = "/api/live/" + std::to_string(terminals[0]["id"].get<int>()) + "/0";
    seen.push_back({"GET " + live, Stream(con.port, live, s.Headers(), 500)});
    // The API token works as a bearer and is the other way in.
    const std::string token = ReadFile(data / "api-token");
    ASSERT_FALSE(token.empty());
    httplib::Headers bearer{{"Authorization", "Bearer " + token.substr(0, token.find('\n'))}};
    auto by_token = anon.Get("/api/terminals", bearer);
    ASSERT_TRUE(by_token);
    EXPECT_EQ(by_token->status, 200);
    keep("GET /api/terminals (token)", by_token);
    keep("POST /api/logout", s.client().Post("/api/logout", s.Headers(), "", "text/plain"));
    keep("GET /api/terminals (after logout)", s.Get("/api/terminals"));

    for (const auto &x : seen) {
        EXPECT_EQ(x.text.find(kTerminalPassword), std::string::npos) << x.what << ":\n" << x.text;
        EXPECT_EQ(x.text.find(kWrongPassword), std::string::npos) << x.what;
        EXPECT_EQ(x.text.find(kConsolePassword), std::string::npos) << x.what;
    }
    // The sweep saw real answers, and the session ended with the logout.
    for (const auto &x : seen)
        if (x.what == "GET /api/recordings/" + id + "/download.wav") {
            EXPECT_EQ(x.text.rfind("200\n", 0), 0u) << x.text.substr(0, 200);
        }
    EXPECT_EQ(seen.back().text.rfind("401\n", 0), 0u) << seen.back().text.substr(0, 200);

    EXPECT_EQ(con.child->Stop(), 0) << con.child->Stderr();
    // Every file the console and the library wrote: data folder, library
    // root (its diagnostic log), the console's own output.
    std::vector<fs::path> files{con.child->StdoutPath(), con.child->StderrPath()};
    for (const fs::path &top : {data, dir.path() / "root"})
        if (fs::exists(top))
            for (const auto &e : fs::recursive_directory_iterator(top))
                if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_TRUE(fs::exists(data / "index.sqlite"));
    for (const auto &f : files) {
        std::string bytes = ReadFile(f);
        for (const std::string *secret : {&kTerminalPassword, &kWrongPassword, &kConsolePassword})
            EXPECT_EQ(bytes.find(*secret), std::string::npos) << f << " holds " << *secret;
    }
    // Its secrets are readable by its owner only.
    for (const char *name : {"console-auth.json", "api-token"})
        EXPECT_EQ(fs::status(data / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
}

}  // namespace

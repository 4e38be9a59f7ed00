// Recordings over HTTP: search, ranges of the audio, downloads, and live
// listening.
#include <future>

#include "web_audio.h"
#include "web_test_server.h"

namespace yrconsole {
namespace {

class WebMediaTest : public WebTest {
  protected:
    void SetUp() override {
        WebTest::SetUp();
        // The values wrap at 256 and repeat only after 256 bytes, so a slice taken at a slightly
        // wrong offset does not match: byte 0 is 0, while byte 990 is 6930 mod 256 = 18.
        for (int i = 0; i < 1000; ++i) wav.push_back(static_cast<char>(i * 7));
        std::string path = dir.path + "/7.wav";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a request reads it.
        std::ofstream(path, std::ios::binary) << wav;
        std::ofstream(dir.path + "/7.mp3", std::ios::binary) << "ID3mp3";
        backend.converted_wav[7] = path;
        backend.converted_mp3[7] = dir.path + "/7.mp3";
        RecordingRow old, r;
        old.id = 6;
        old.terminal = "YRSIM-1";
        old.start = 100;
        r.id = 7;
        // The slash and the dots are there for the download test, which checks what becomes of
        // them in a file name.
        r.terminal = "YRSIM-0A/../x";
        r.line = 3;
        r.start = 1766570102;
        r.number = "5551234";
        // A local path that must not show up in an answer; the search test looks for "/secret" in
        // the bodies.
        r.path = "/secret/archive/place.pcm";
        backend.rows = {old, r};
        TerminalView t;
        t.line_count = 4;
        t.lines.resize(4);
        backend.terminals = {t};
        me = LogIn();
    }
    std::string wav;
    Login me;
};

// Checks how the query string becomes a SearchQuery. Empty parameters count as not given, so to
// and line keep their defaults, and the limit of 5000 is cut to 1000.
TEST_F(WebMediaTest, SearchPassesTheFormAndHidesLocalPaths) {
    auto c = Client();
    auto r = c.Get(
        "/api/recordings?from=50&to=&terminal=YRSIM-1&line=&number=55&limit=5000&before=9", As(me));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(backend.last_query.from, 50);
    EXPECT_EQ(backend.last_query.to, SearchQuery{}.to);
    EXPECT_EQ(backend.last_query.terminal, "YRSIM-1");
    EXPECT_EQ(backend.last_query.line, -1);
    EXPECT_EQ(backend.last_query.number, "55");
    EXPECT_EQ(backend.last_query.limit, 1000);
    EXPECT_EQ(backend.last_query.before_id, 9);

    r = c.Get("/api/recordings", As(me));
    auto rows = nlohmann::json::parse(r->body)["recordings"];
    ASSERT_EQ(rows.size(), 2u);
    // The backend was given 6 before 7, so the later recording is expected first.
    EXPECT_EQ(rows[0]["id"], 7);
    EXPECT_EQ(rows[0]["number"], "5551234");
    EXPECT_FALSE(rows[0].contains("path"));
    EXPECT_EQ(r->body.find("/secret"), std::string::npos);
    r = c.Get("/api/recordings/7", As(me));
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body.find("/secret"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(r->body)["line"], 3);

    // A number has to be valid as a whole: "1x" is refused, not read as 1.
    for (const char *bad :
         {"/api/recordings?from=yesterday", "/api/recordings?line=1x", "/api/recordings?limit=-"}) {
        r = c.Get(bad, As(me));
        ASSERT_TRUE(r) << bad;
        EXPECT_EQ(r->status, 400) << bad;
    }
}

// Each case names the slice of wav that the body must equal. A range that runs past the end is
// clipped, so 500-5000 gives bytes 500 to 999, which is 500 bytes. A suffix longer than the file
// gives all of it, still as 206. Several ranges at once are answered with the whole file and 200.
TEST_F(WebMediaTest, AudioHonoursSingleRanges) {
    struct Case {
        const char *range;
        int status;
        const char *content_range;
        size_t first, length;
    } const kCases[] = {
        {nullptr, 200, "", 0, 1000},
        {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
        {"bytes=0-1,5-6", 200, "", 0, 1000},
    };
    auto c = Client();
    for (const auto &k : kCases) {
        // Headers is a multimap, so each case needs its own copy; otherwise the Range headers of
        // earlier cases would pile up.
        auto h = As(me);
        if (k.range) h.emplace("Range", k.range);
        auto r = c.Get("/api/recordings/7/audio.wav", h);
        const char *name = k.range ? k.range : "(none)";
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, k.status) << name;
        // A missing header reads as "", so the cases with an empty content_range expect that none
        // was sent.
        EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range) << name;
        EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes") << name;
        if (k.status != 416) {
            EXPECT_EQ(r->get_header_value("Content-Type"), "audio/wav") << name;
            EXPECT_EQ(r->body, wav.substr(k.first, k.length)) << name;
        }
        // This header would make a browser save the file; the audio route is meant for playing it
        // in the page.
        EXPECT_FALSE(r->has_header("Content-Disposition")) << name;
    }
}

TEST_F(WebMediaTest, DownloadsAreNamedFromTheRow) {
    auto c = Client();
    auto r = c.Get("/api/recordings/7/download.wav", As(me));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, wav);
    // 1766570102 is 2025-12-24 09:55:02 UTC; '/' never reaches the name.
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              "attachment; filename=\"YRSIM-0A_.._x_20251224-095502_line3.wav\"");
    r = c.Get("/api/recordings/7/download.mp3", As(me));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ID3mp3");
    EXPECT_EQ(r->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("_line3.mp3\""), std::string::npos);
    // A row the back end cannot convert.
    r = c.Get("/api/recordings/6/download.mp3", As(me));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // With a file name attached, a browser would save the error text as if it were the recording.
    EXPECT_FALSE(r->has_header("Content-Disposition"));
}

// Reads a live stream on its own thread until `want` bytes or its end.
std::future<std::string> Listen(WebLogin me, uint16_t port, size_t want) {
    // Everything is captured by copy, because Listen returns while the thread is still reading.
    return std::async(std::launch::async, [=] {
        httplib::Client c("127.0.0.1", port);
        // A stream that falls silent for 5 seconds ends the read, so a test that goes wrong fails
        // and does not hang.
        c.set_read_timeout(5, 0);
        std::string got;
        httplib::Headers h{{"Cookie", me.cookie}, {"X-CSRF-Token", me.csrf}};
        // Returning false makes httplib drop the connection, which is how a listener leaves early.
        // With SIZE_MAX that does not happen, and the read lasts until the server ends the stream.
        c.Get("/api/live/0/2", h, [&](const char *d, size_t n) {
            got.append(d, n);
            return got.size() < want;
        });
        return got;
    });
}

// Listeners register on other threads, so tests poll for the state they need, up to 500 times 10
// ms, about 5 seconds. The result is the condition itself, checked once more at the end.
bool WaitFor(const std::function<bool()> &done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST_F(WebMediaTest, LiveStreamsToEveryListenerAndEnds) {
    auto a = Listen(me, server->port(), SIZE_MAX), b = Listen(me, server->port(), SIZE_MAX);
    // Both listeners have to be registered before the first Feed, or the later one would miss its
    // bytes.
    ASSERT_TRUE(WaitFor([&] { return backend.LiveListeners(0, 2) == 2; }));
    // The length is given because the samples contain zero bytes, at which a plain literal would
    // be cut off. The 4 and 2 bytes fed here have to arrive as 6 in order.
    backend.Feed(0, 2, std::string("\x01\x00\x02\x00", 4));
    backend.Feed(0, 2, std::string("\xff\x7f", 2));
    backend.EndLive(0, 2);
    EXPECT_EQ(a.get(), std::string("\x01\x00\x02\x00\xff\x7f", 6));
    EXPECT_EQ(b.get(), std::string("\x01\x00\x02\x00\xff\x7f", 6));
    EXPECT_TRUE(WaitFor([&] { return backend.LiveListeners(0, 2) == 0; }));
}

// The listener hangs up after 4 bytes. The server learns of this only by writing, so the test
// keeps feeding until the listener is gone, for about a second at most. A single write would not
// be enough, as it can still succeed into the socket's buffer.
TEST_F(WebMediaTest, LiveListenerIsLetGoWhenThePageLeaves) {
    auto a = Listen(me, server->port(), 4);
    ASSERT_TRUE(WaitFor([&] { return backend.LiveListeners(0, 2) == 1; }));
    backend.Feed(0, 2, std::string(4, '\0'));
    EXPECT_EQ(a.get().size(), 4u);
    // The next write finds the connection gone.
    for (int i = 0; i < 50 && backend.LiveListeners(0, 2) > 0; ++i) {
        backend.Feed(0, 2, std::string(4096, '\0'));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(backend.LiveListeners(0, 2), 0u);
}

TEST_F(WebMediaTest, LiveRefusalIs409WithTheReason) {
    backend.refuse_listen = "line 2 is not in a call";
    auto r = Client().Get("/api/live/0/2", As(me));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(r->body, "line 2 is not in a call");
}

TEST_F(WebMediaTest, LiveIsRawPcmAt8000Hz) {
    auto c = Client();
    httplib::Headers headers;
    // Get blocks until the stream is over, so it runs on its own thread while this one waits for
    // the listener and feeds it.
    auto reader = std::async(std::launch::async, [&] {
        return c.Get(
            "/api/live/0/2", As(me),
            [&](const httplib::Response &r) {
                headers = r.headers;
                // The headers are all this test needs, so it cancels before any audio is read.
                return false;
            },
            [](const char *, size_t) { return false; });
    });
    ASSERT_TRUE(WaitFor([&] { return backend.LiveListeners(0, 2) == 1; }));
    backend.Feed(0, 2, std::string(2, '\0'));
    // Waits for the reader thread, which fills headers; they must not be read before this.
    reader.get();
    auto get = [&](const char *k) {
        auto it = headers.find(k);
        return it == headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(get("Content-Type"), "application/octet-stream");
    EXPECT_EQ(get("X-Sample-Rate"), "8000");
}

// Holds an event stream and a live stream open while the server stops. Stop has to return within 3
// seconds, less than the 5 seconds after which the live client would give up by itself, so the
// server must end that stream.
TEST_F(WebMediaTest, StopEndsOpenStreams) {
    auto events = std::async(std::launch::async, [this] {
        auto c = Client();
        // The receiver accepts data without end, so this client does not hang up of its own
        // accord.
        c.Get("/api/events", As(me), [](const char *, size_t) { return true; });
    });
    auto a = Listen(me, server->port(), SIZE_MAX);
    ASSERT_TRUE(WaitFor([&] { return backend.LiveListeners(0, 2) == 1; }));
    auto t0 = std::chrono::steady_clock::now();
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    a.get();
    EXPECT_EQ(events.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(backend.LiveListeners(0, 2), 0u);
}

}  // namespace
}  // namespace yrconsole

namespace yrconsole {
namespace {

// The name is terminal, start time in UTC and line, with "terminal" standing in for an empty one.
// Each byte outside the allowed set becomes one underscore, so the two-byte "ü" gives two: the
// space, "ü" and "/" after the "d" make four. Dots are kept.
TEST(DownloadNameTest, BuiltFromTheRowWithSafeCharactersOnly) {
    struct Case {
        const char *terminal;
        int64_t start;
        int line;
        bool mp3;
        const char *name;
    } const kCases[] = {
        {"YRSIM-1", 0, 0, false, "YRSIM-1_19700101-000000_line0.wav"},
        {"YRSIM-1", 1766570102, 15, true, "YRSIM-1_20251224-095502_line15.mp3"},
        {"", 0, 1, false, "terminal_19700101-000000_line1.wav"},
        {"a\"b;c\r\nd \xc3\xbc/..\\x", 0, 2, false, "a_b_c__d____.._x_19700101-000000_line2.wav"},
    };
    for (const auto &c : kCases) {
        RecordingRow r;
        r.terminal = c.terminal;
        r.start = c.start;
        r.line = c.line;
        EXPECT_EQ(DownloadName(r, c.mp3), c.name) << c.terminal;
    }
}

}  // namespace
}  // namespace yrconsole

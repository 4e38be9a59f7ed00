// A simulated terminal driven by a bare socket that plays the library: the
// login modes, heartbeats, scripted and default answers, what the terminal
// sends on its own, closing, a terminal that stops reading, and fleets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/fleet.h"
#include "sim/seeded.h"
#include "sim/terminal.h"
#include "sim_peer.h"

namespace {

using simtest::Answer;
using simtest::B;
using simtest::BlockRequest;
using simtest::Cat;
using simtest::LoginPkt;
using simtest::Magic;
using simtest::Peer;
using simtest::Pkt;
using simtest::ReadAnswer;
using simtest::Text;
using simtest::Z;
using yrsim::Bytes;
using yrsim::LoginMode;
using yrsim::Reply;
using yrsim::Stats;
using yrsim::Terminal;
using namespace std::chrono_literals;

// Magic, command, sub and a zero length make 12 bytes. A terminal that answers heartbeats sends
// the same bytes back, so the tests use this one value both as the request and as the expected
// answer.
const Bytes kHeart = Pkt(0x1A, 0xFF);

// Googletest builds a new fixture for each test, so every test has its own fleet. Within a test
// the terminals of earlier loop rounds stay in the fleet until the test ends, while the peers are
// locals and close before it.
class SimTerminal : public ::testing::Test {
  protected:
    Terminal &Start(yrsim::TerminalConfig c = {}) { return fleet_.Add(std::move(c)); }

    // Connects and logs in with admin/admin.
    Peer Login(Terminal &t) {
        // The checks here are EXPECT because an ASSERT cannot be used in a function that returns a
        // value; a failed login hands back a Peer that is not ok. Waiting on the terminal's side
        // as well lets callers use SendEvent or read the state without racing the end of the
        // login.
        Peer p = simtest::LogIn(t.address(), t.port());
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(t.WaitConnected(2s));
        return p;
    }

    yrsim::Fleet fleet_;
};

// An accepted login step is answered with the request's command plus 0x40 (0x0F gives 0x4F) and a
// refused one with the command plus 0x80 (0x0F gives 0x8F). These packets have no sub byte, so an
// answer without payload is 11 bytes.
TEST_F(SimTerminal, LoginModes) {
    const Bytes ok_user = Cat(Magic(), B({0x4F, 0, 0}));
    const Bytes ok_pass = Cat(Magic(), B({0x50, 0, 0}));
    const Bytes no_user = Cat(Magic(), B({0x8F, 0, 0}));
    const Bytes no_pass = Cat(Magic(), B({0x90, 0, 0}));
    struct Case {
        const char *name;
        LoginMode mode;
        std::string user, password;
        Bytes after_user;  // empty: no answer
        bool closed_after_user;
        // Empty means no answer here too. It is not looked at when the user name already closed
        // the connection, since the password is then never sent.
        Bytes after_password;
        bool closed_after_password;
        bool logged_in;
    };
    const Case cases[] = {
        {"good login", LoginMode::kNormal, "admin", "admin", ok_user, false, ok_pass, false, true},
        {"wrong user", LoginMode::kNormal, "root", "admin", no_user, true, {}, false, false},
        {"user one char longer",
         LoginMode::kNormal,
         "admin1",
         "admin",
         no_user,
         true,
         {},
         false,
         false},
        {"user shorter", LoginMode::kNormal, "admi", "admin", no_user, true, {}, false, false},
        {"empty user", LoginMode::kNormal, "", "admin", no_user, true, {}, false, false},
        {"wrong password", LoginMode::kNormal, "admin", "nimda", ok_user, false, no_pass, true,
         false},
        {"refuse user", LoginMode::kRefuseUser, "admin", "admin", no_user, true, {}, false, false},
        {"refuse password", LoginMode::kRefusePassword, "admin", "admin", ok_user, false, no_pass,
         true, false},
        {"silent after accept",
         LoginMode::kSilentAfterAccept,
         "admin",
         "admin",
         {},
         false,
         {},
         false,
         false},
        {"silent after user",
         LoginMode::kSilentAfterUser,
         "admin",
         "admin",
         ok_user,
         false,
         {},
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new terminal for each case keeps the counters and the recorded packets at zero, so the
        // exact counts at the end of the loop body hold.
        Terminal &t = Start({.login = c.mode});
        Peer p = Peer::Connect(t.address(), t.port());
        ASSERT_TRUE(p.ok());
        p.Send(LoginPkt(0x0F, Z(c.user)));
        if (c.after_user.empty()) {
            EXPECT_TRUE(p.Quiet(200ms));
        } else {
            EXPECT_EQ(p.Read(11), c.after_user);
        }
        // The refusal must be read before this point: WaitClosed throws away any bytes that arrive
        // ahead of the close, so a missing or wrong answer would go unnoticed.
        if (c.closed_after_user) {
            EXPECT_EQ(p.WaitClosed(), 0);
        } else {
            // The password is sent even when the user name got no answer, which shows that a
            // silent terminal stays silent for the second packet as well.
            p.Send(LoginPkt(0x10, Z(c.password)));
            if (c.after_password.empty()) {
                EXPECT_TRUE(p.Quiet(200ms));
            } else {
                EXPECT_EQ(p.Read(11), c.after_password);
            }
            if (c.closed_after_password) {
                EXPECT_EQ(p.WaitClosed(), 0);
            }
        }
        // A heartbeat that comes back shows that the session works past the login, beyond the
        // accepting answer itself.
        if (c.logged_in) {
            EXPECT_TRUE(t.WaitConnected(2s));
            p.Send(kHeart);
            EXPECT_EQ(p.Read(12), kHeart);
        }
        EXPECT_EQ(t.connected(), c.logged_in);
        EXPECT_EQ(t.stats().logins, c.logged_in ? 1 : 0);
        // Only an explicit refusal counts. The silent modes leave the login unfinished with
        // neither a login nor a refusal in the statistics.
        bool refused = c.after_user == no_user || c.after_password == no_pass;
        EXPECT_EQ(t.stats().login_refusals, refused ? 1 : 0);
        // The user packet is recorded once in every mode, including those that do not answer it,
        // and its payload keeps the closing zero byte.
        auto users = t.PacketsWith(0x0F);
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].layout, yrsim::wire::Layout::kLogin);
        EXPECT_EQ(users[0].payload, Z(c.user));
    }
}

TEST_F(SimTerminal, CloseAfterAcceptAndChangedCredentials) {
    Terminal &t = Start({.login = LoginMode::kCloseAfterAccept});
    Peer p = Peer::Connect(t.address(), t.port());
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.WaitClosed(), 0);
    // The peer can see the end of the stream before the terminal has updated its counter, so the
    // count is waited for rather than read once.
    EXPECT_TRUE(t.WaitUntil([](const yrsim::Observed &o) { return o.stats.own_closes == 1; }, 2s));
    EXPECT_EQ(t.stats().accepts, 1);

    // Later connections follow the mode and credentials in force when they arrive.
    t.SetLoginMode(LoginMode::kNormal);
    t.SetCredentials("op", "secret");
    Peer q = Peer::Connect(t.address(), t.port());
    q.Send(LoginPkt(0x0F, Z("op")));
    EXPECT_EQ(q.Read(11), Cat(Magic(), B({0x4F, 0, 0})));
    q.Send(LoginPkt(0x10, Z("secret")));
    EXPECT_EQ(q.Read(11), Cat(Magic(), B({0x50, 0, 0})));
    EXPECT_TRUE(t.WaitConnected(2s));
}

TEST_F(SimTerminal, HeartbeatsAreCountedAndAnsweredUnlessSwitchedOff) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answering" : "not answering");
        Terminal &t = Start({.answer_heartbeats = answer});
        Peer p = Login(t);
        // Three packets in one write check that the terminal cuts them apart itself and does not
        // take one read for one packet; the answers are 3 * 12 = 36 bytes.
        p.Send(Cat(Cat(kHeart, kHeart), kHeart));
        if (answer) {
            EXPECT_EQ(p.Read(36), Cat(Cat(kHeart, kHeart), kHeart));
        } else {
            EXPECT_TRUE(p.Quiet(200ms));
        }
        // With answers switched off nothing on the wire tells when the heartbeats were handled, so
        // the test waits for the counter before it checks the unanswered ones.
        EXPECT_TRUE(
            t.WaitUntil([](const yrsim::Observed &o) { return o.stats.heartbeats == 3; }, 2s));
        EXPECT_EQ(t.stats().unanswered, answer ? 0 : 3);
    }
}

// An error reply keeps the sub, sets the top bit of the command and puts the code first in the
// payload: Error(2) for 0x0E gives 0x8E with the single byte 2. Where no rule matches, or a rule
// has been used up, the model's default answer comes back.
TEST_F(SimTerminal, ScriptedReplies) {
    struct Exchange {
        Bytes request;
        Bytes want;  // empty: no answer
    };
    struct Case {
        const char *name;
        std::function<void(Terminal &)> script;
        std::vector<Exchange> exchanges;
    };
    // The default answer to 0x30 for channel 6: the channel number in front and 2 + 114 = 116
    // bytes in all. Getting it for sub 6 shows that a rule for sub 5 leaves the other subs alone.
    Bytes status2_of_6 = Cat(B({6, 0}), Bytes(114, 0));
    const Case cases[] = {
        {"plain",
         [](Terminal &t) { t.SetReply(0x44, Reply::Plain(Text("abc"))); },
         {{Pkt(0x44, 0xFF), Pkt(0x44, 0xFF, Text("abc"))}}},
        {"error form",
         [](Terminal &t) { t.SetReply(0x0E, Reply::Error(2)); },
         {{Pkt(0x0E, 0xFF), Pkt(0x8E, 0xFF, B({2}))}}},
        {"error with more bytes",
         [](Terminal &t) {
             // The extra bytes follow the code, so the payload becomes 9, 7, 8.
             t.SetReply(0x21, Reply::Error(9, B({7, 8})));
         },
         {{Pkt(0x21, 0xFF), Pkt(0xA1, 0xFF, B({9, 7, 8}))}}},
        {"silent", [](Terminal &t) { t.SetReply(0x44, Reply::Silent()); }, {{Pkt(0x44, 0xFF), {}}}},
        {"rule for one sub",
         [](Terminal &t) { t.SetReply(0x30, 5, Reply::Error(2)); },
         {{Pkt(0x30, 5), Pkt(0xB0, 5, B({2}))}, {Pkt(0x30, 6), Pkt(0x30, 6, status2_of_6)}}},
        {"sub rule before command rule",
         [](Terminal &t) {
             t.SetReply(0x38, Reply::Plain(Text("all")));
             t.SetReply(0x38, 2, Reply::Plain(Text("two")));
         },
         {{Pkt(0x38, 2), Pkt(0x38, 2, Text("two"))}, {Pkt(0x38, 3), Pkt(0x38, 3, Text("all"))}}},
        {"once, then the default",
         [](Terminal &t) { t.SetReply(0x31, Reply::Error(4).Times(1)); },
         {{Pkt(0x31, 0xFF), Pkt(0xB1, 0xFF, B({4}))},
          {Pkt(0x31, 0xFF), Pkt(0x31, 0xFF, Z("YRSIM 1.0.0"))}}},
        {"cleared",
         [](Terminal &t) {
             // Had this rule survived the clearing, the request would get no answer; the version
             // text coming back proves that it is gone.
             t.SetReply(0x31, Reply::Silent());
             t.ClearReplies();
         },
         {{Pkt(0x31, 0xFF), Pkt(0x31, 0xFF, Z("YRSIM 1.0.0"))}}},
        {"heartbeat scripted",
         [](Terminal &t) { t.SetReply(0x1A, Reply::Error(3)); },
         {{kHeart, Pkt(0x9A, 0xFF, B({3}))}}},
        {"unknown command", [](Terminal &) {}, {{Pkt(0x70, 0xFF, B({1})), {}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal &t = Start();
        // The rules are in place before the login, so no request can reach the terminal ahead of
        // its script.
        c.script(t);
        Peer p = Login(t);
        for (const auto &x : c.exchanges) {
            p.Send(x.request);
            if (x.want.empty()) {
                EXPECT_TRUE(p.Quiet(200ms));
            } else {
                // Reads exactly the expected length. Surplus bytes would stay in the socket and
                // spoil the comparison of the next exchange in the same case.
                EXPECT_EQ(p.Read(x.want.size()), x.want);
            }
        }
    }
}

TEST_F(SimTerminal, DelayedReplyLetsLaterAnswersPass) {
    Terminal &t = Start();
    t.SetReply(0x44, Reply::Plain(Text("late"), 300));
    Peer p = Login(t);
    // Taken before the send, so the time measured below cannot come out shorter than the delay the
    // terminal really kept.
    auto sent = std::chrono::steady_clock::now();
    p.Send(Cat(Pkt(0x44, 0xFF), kHeart));
    EXPECT_EQ(p.Read(12), kHeart);  // the heartbeat is not held up
    // 12 bytes of header and 4 of text. The request with the delayed reply was sent first, yet its
    // answer arrives second.
    EXPECT_EQ(p.Read(16), Pkt(0x44, 0xFF, Text("late")));
    // 20 ms under the scripted 300 ms, as slack for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 280ms);
}

// All the requests go over one connection to one terminal, in table order. The order matters at
// the end: the device id has to be written before it is read back, and the hook-on time is looked
// up in the model after the loop.
TEST_F(SimTerminal, DefaultAnswers) {
    struct Case {
        const char *name;
        Bytes request;
        // What the answer must carry. For a failing request the command has its top bit set, as
        // with 0x30 for channel 16, which gives 0xB0 and a one-byte reason.
        int cmd, sub;
        size_t size;
        std::function<void(const Bytes &)> check;
    };
    auto none = [](const Bytes &) {};
    Terminal &t = Start({.identity = "ABCDEFGHIJ123456789"});
    const Case cases[] = {
        {"terminal id", Pkt(0x44, 0xFF), 0x44, 0xFF, 20,
         [](const Bytes &b) { EXPECT_EQ(b, Z("ABCDEFGHIJ123456789")); }},
        {"hardware", Pkt(0x0E, 0xFF), 0x0E, 0xFF, 168, none},
        {"channel status", Pkt(0x21, 0xFF), 0x21, 0xFF, 16, none},
        {"channel status 2", Pkt(0x30, 15), 0x30, 15, 116,
         [](const Bytes &b) { EXPECT_EQ(b[0], 15); }},
        {"channel status 2, no such channel", Pkt(0x30, 16), 0xB0, 16, 1,
         [](const Bytes &b) { EXPECT_EQ(b[0], 2); }},
        {"disk space", Pkt(0x2E, 0xFF), 0x2E, 0xFF, 8, none},
        {"backup disk space", Pkt(0x45, 0xFF), 0x45, 0xFF, 8, none},
        {"version", Pkt(0x31, 0xFF), 0x31, 0xFF, 12,
         [](const Bytes &b) { EXPECT_EQ(b.back(), 0); }},
        {"global record", Pkt(0x36, 0xFF), 0x36, 0xFF, 374,
         [](const Bytes &b) { EXPECT_EQ(yrsim::wire::TextUntilNul(b, 242), "5"); }},
        {"channel record", Pkt(0x38, 3), 0x38, 3, 1006, none},
        {"line voltages", Pkt(0x41, 0xFF), 0x41, 0xFF, 32, none},
        {"terminal time", Pkt(0x43, 0xFF), 0x43, 0xFF, 20,
         [](const Bytes &b) {
             // 19 characters and the closing zero make the 20 bytes of the answer, laid out like
             // 2024-06-25 00:00:00 with separators at 4, 10 and 16. The length is asserted first
             // because the lines after it index into the string.
             std::string s = yrsim::wire::TextUntilNul(b);
             ASSERT_EQ(s.size(), 19u);
             EXPECT_EQ(s[4], '-');
             EXPECT_EQ(s[10], ' ');
             EXPECT_EQ(s[16], ':');
         }},
        {"reboot", Pkt(0x1E, 0xFF), 0x1E, 0xFF, 0, none},
        {"close", Pkt(0x2F, 0xFF), 0x2F, 0xFF, 0, none},
        {"hook-on time", Pkt(0x32, 0xFF, B({0x34, 0x12})), 0x32, 0xFF, 0, none},
        {"global record of the wrong size", Pkt(0x37, 0xFF, Bytes(373, 0)), 0xB7, 0xFF, 1, none},
        {"device id written", Pkt(0x61, 0xFF, Z("NEW-ID")), 0x61, 0xFF, 0, none},
        {"device id read back", Pkt(0x62, 0xFF), 0x62, 0xFF, 7,
         [](const Bytes &b) { EXPECT_EQ(b, Z("NEW-ID")); }},
    };
    Peer p = Login(t);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        p.Send(c.request);
        Answer a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, c.cmd);
        EXPECT_EQ(a.sub, c.sub);
        // Must stop the test on a mismatch: the checks that follow use b[0] and b.back(), which
        // are undefined on an empty payload.
        ASSERT_EQ(a.payload.size(), c.size);
        c.check(a.payload);
    }
    // The request carried the bytes 0x34, 0x12, low byte first, so the model must hold 0x1234.
    // EditModel serves here just to read.
    t.EditModel([](yrsim::Model &m) { EXPECT_EQ(m.hookon_time, 0x1234); });
}

TEST_F(SimTerminal, DownloadAndListenBlocks) {
    Terminal &t = Start();
    Bytes file(2500);
    // 13 is odd, so the values run through all 256 bytes before they repeat. A block taken from a
    // wrong offset therefore differs unless the error is a multiple of 256: offset 1000 starts
    // with 200, offset 2000 with 144.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13);
    // Stored with backslashes and asked for with forward slashes below, so the lookup has to treat
    // both as the same path.
    t.AddFile("\\rec\\20240625\\a.pcm", file, 0x01020304);
    Peer p = Login(t);
    // Download (0x25, blocks by 0x03) and listening (0x34, blocks by 0x35) follow the same
    // exchange with different command numbers. Both passes use one connection, so the second also
    // shows that the first left nothing behind.
    for (int start : {0x25, 0x34}) {
        SCOPED_TRACE(start);
        int blocks = start == 0x25 ? 0x03 : 0x35;
        p.Send(Pkt(start, 0xFF, Z("/rec/20240625/missing.pcm")));
        Answer a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, start | 0x80);
        EXPECT_EQ(a.payload, B({5}));

        p.Send(Pkt(start, 0xFF, Z("/rec/20240625/a.pcm")));
        a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, start);
        EXPECT_EQ(a.payload, B({4, 3, 2, 1, 0xC4, 0x09, 0, 0}));  // time, size 2500

        p.Send(Pkt(blocks, 0xFF, BlockRequest(1000, 1000)));
        a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, blocks);
        EXPECT_EQ(a.payload, Bytes(file.begin() + 1000, file.begin() + 2000));
        // Only 500 bytes remain at offset 2000, so the answer is a shorter block and not an error.
        p.Send(Pkt(blocks, 0xFF, BlockRequest(2000, 1000)));
        EXPECT_EQ(ReadAnswer(p).payload, Bytes(file.begin() + 2000, file.end()));
        // An offset equal to the file size is already past the end: it gets error 6 instead of an
        // empty block.
        p.Send(Pkt(blocks, 0xFF, BlockRequest(2500, 1000)));
        a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, blocks | 0x80);
        EXPECT_EQ(a.payload, B({6}));
    }
}

TEST_F(SimTerminal, PulledResultsComeInPartsThenEnd) {
    struct Case {
        const char *name;
        int start, next, end;
        // A pointer to member lets one test body fill whichever of the model's results the case is
        // about.
        yrsim::PulledResult yrsim::Model::*result;
    };
    const Case cases[] = {
        {"catalogue", 0x26, 0x27, 0x29, &yrsim::Model::catalogue},
        {"unanswered calls", 0x3B, 0x3D, 0x3E, &yrsim::Model::no_answer},
        {"user database", 0x52, 0x54, 0x53, &yrsim::Model::user_db},
    };
    // 2500 bytes give two full parts of 1000 and a rest of 500, which travels in the packet with
    // the end command.
    Bytes data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    Bytes start_payload = Cat(Bytes(10, 0), Z("20240625_000000_000_127.0.0.1"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal &t = Start();
        // One not-ready poll makes the first request after the start fail with 9; the next one
        // already brings data.
        t.EditModel([&](yrsim::Model &m) {
            (m.*c.result).data = data;
            (m.*c.result).not_ready_polls = 1;
        });
        Peer p = Login(t);
        // Polling before any start is refused with 10, a different code from the 9 for a result
        // that is not ready yet.
        p.Send(Pkt(c.next, 0xFF));  // nothing started
        EXPECT_EQ(ReadAnswer(p).payload, B({10}));
        p.Send(Pkt(c.start, 0xFF, start_payload));
        EXPECT_EQ(ReadAnswer(p).cmd, c.start);
        p.Send(Pkt(c.next, 0xFF));
        Answer a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, c.next | 0x80);
        EXPECT_EQ(a.payload, B({9}));  // not ready yet
        Bytes got;
        for (int part = 0; part < 2; ++part) {
            p.Send(Pkt(c.next, 0xFF));
            a = ReadAnswer(p);
            EXPECT_EQ(a.cmd, c.next);
            EXPECT_EQ(a.payload.size(), 1000u);
            got = Cat(got, a.payload);
        }
        p.Send(Pkt(c.next, 0xFF));
        a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, c.end);
        // The end packet carries data too. Without this step the last 500 bytes would be missing
        // from the comparison.
        got = Cat(got, a.payload);
        EXPECT_EQ(got, data);
    }
}

// The catalogue made from the recordings: parts end at line ends, the
// selector and range go by the request, scripted data wins while it is set.
TEST_F(SimTerminal, CatalogueOfRecordingsComesInWholeLinesUnlessScripted) {
    Terminal &t = Start();
    yrsim::SeedRecordings(t, 30, 1, 4, 1700000000);
    Peer p = Login(t);
    // Runs one whole search: the start request with from, to and selector, then polls until the
    // end command. It returns the payload of each part, the end packet's included, so the caller
    // can check where the cuts fall.
    auto search = [&](uint32_t from, uint32_t to, uint8_t selector) {
        Bytes range;
        yrsim::wire::PutU32(range, from);
        yrsim::wire::PutU32(range, to);
        p.Send(
            Pkt(0x26, 0xFF, Cat(Cat(range, B({selector, 0})), Z("20240625_000000_000_127.0.0.1"))));
        EXPECT_EQ(ReadAnswer(p).cmd, 0x26);
        std::vector<Bytes> parts;
        // The limit of 20 polls keeps a terminal that never sends the end command from looping for
        // ever. A time-out gives command -1, which takes the branch below and fails there.
        for (int i = 0; i < 20; ++i) {
            p.Send(Pkt(0x27, 0xFF));
            Answer a = ReadAnswer(p);
            parts.push_back(a.payload);
            if (a.cmd != 0x27) {
                EXPECT_EQ(a.cmd, 0x29);
                break;
            }
        }
        return parts;
    };
    auto lines = [](const std::vector<Bytes> &parts) {
        std::string all;
        for (const Bytes &b : parts) all.append(b.begin(), b.end());
        return std::count(all.begin(), all.end(), '\n');
    };
    auto all = search(0, 0xFFFFFFFF, 0);
    EXPECT_EQ(lines(all), 30);
    // At least three parts, so the catalogue is really cut in several places and the line-end
    // check below has something to test.
    EXPECT_GT(all.size(), 2u);
    for (const Bytes &part : all) {
        EXPECT_LE(part.size(), 1000u);
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.back(), '\n');
    }
    EXPECT_EQ(lines(search(0, 0xFFFFFFFF, 2)), 30 / 4 + 1);  // line 1: recordings 1, 5, ... 29
    EXPECT_EQ(lines(search(1700000000, 0xFFFFFFFF, 0)), 0);  // all began before

    t.EditModel([](yrsim::Model &m) { m.catalogue.data = Text("scripted"); });
    auto scripted = search(0, 0xFFFFFFFF, 0);
    // The scripted text is shorter than one part, so the first poll already returns the end packet
    // with all of it.
    ASSERT_EQ(scripted.size(), 1u);
    EXPECT_EQ(scripted[0], Text("scripted"));
}

TEST_F(SimTerminal, UpdatePushAndRangeDeletion) {
    Terminal &t = Start();
    Peer p = Login(t);
    // The first four payload bytes are the file time, low byte first, which the model must show as
    // 1 below; the path follows after eight bytes.
    p.Send(Pkt(0x1B, 0xFF, Cat(B({1, 0, 0, 0, 0, 0, 0, 0}), Z("/app/new.bin"))));
    EXPECT_EQ(ReadAnswer(p).cmd, 0x1B);
    p.Send(Pkt(0x1C, 0xFF, Bytes(1000, 0xAA)));
    Answer a = ReadAnswer(p);
    EXPECT_EQ(a.cmd, 0x1C);
    EXPECT_EQ(a.payload, B({0xE8, 0x03}));  // 1000 accepted
    // The last piece goes with its own command, 0x2D, and its bytes still count: 1000 + 10 = 1010
    // in the stored file.
    p.Send(Pkt(0x2D, 0xFF, Bytes(10, 0xBB)));
    EXPECT_EQ(ReadAnswer(p).cmd, 0x2D);
    t.EditModel([](yrsim::Model &m) {
        auto f = m.File("\\app\\new.bin");
        // Inside the lambda an ASSERT leaves just the lambda. That is enough to keep the next
        // lines from using a file that was not found.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->data.size(), 1010u);
        EXPECT_EQ(f->time, 1u);
    });

    p.Send(Pkt(0x2A, 0xFF, Bytes(10, 0)));
    EXPECT_EQ(ReadAnswer(p).cmd, 0x2A);
    // Progress is told in the error form throughout: two polls get 14 and the third gets 13, all
    // under 0xAC.
    for (int reason : {14, 14, 13}) {
        p.Send(Pkt(0x2C, 0xFF));
        a = ReadAnswer(p);
        EXPECT_EQ(a.cmd, 0xAC);
        EXPECT_EQ(a.payload, B({reason}));
    }
}

TEST_F(SimTerminal, SendsWhatItIsToldExactly) {
    Terminal &t = Start();
    Peer p = Login(t);
    // The event code goes low byte first (0x0A, 0x40), then channel 3 with a zero byte, the text
    // length 1 and the text. With the 12-byte header that is 18 bytes; an event without text has
    // length 0 and takes 17.
    t.SendEvent(0x400A, 3, Text("1"));
    EXPECT_EQ(p.Read(18), Pkt(0x08, 0xFF, B({0x0A, 0x40, 3, 0, 1, '1'})));
    t.SendPacket(0x0E, 0x07, B({9, 9}));
    EXPECT_EQ(p.Read(14), Pkt(0x0E, 0x07, B({9, 9})));
    t.SendLogin(0x4F);
    EXPECT_EQ(p.Read(11), Cat(Magic(), B({0x4F, 0, 0})));
    // Stray bytes, a whole packet and a header whose announced payload never follows. SendRaw must
    // pass them on untouched, since such input is meant for testing how the receiving side copes.
    Bytes glued = Cat(Cat(Text("junk"), Pkt(0x08, 0xFF, B({1, 2, 3, 4, 0}))),
                      Cat(Magic(), B({0x08, 0xFF, 0xFF, 0xFF})));  // announces 65535
    t.SendRaw(glued);
    EXPECT_EQ(p.Read(glued.size()), glued);
    EXPECT_EQ(t.stats().dropped_sends, 0);
}

TEST_F(SimTerminal, EventsWaitForTheLogin) {
    Terminal &t = Start();
    Peer p = Peer::Connect(t.address(), t.port());
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.Send(LoginPkt(0x0F, Z("admin"))));
    EXPECT_EQ(p.Read(11), Cat(Magic(), B({0x4F, 0, 0})));
    // Between the two halves of the login: the event is not sent at all.
    t.SendEvent(0x400A, 3, Text("1"));
    ASSERT_TRUE(p.Quiet(100ms));
    ASSERT_TRUE(p.Send(LoginPkt(0x10, Z("admin"))));
    EXPECT_EQ(p.Read(11), Cat(Magic(), B({0x50, 0, 0})));
    ASSERT_TRUE(t.WaitConnected(2s));
    // The early event was dropped and counted, not queued. The next event read from the socket is
    // the one with text 2, which confirms that the first does not turn up later.
    EXPECT_EQ(t.stats().dropped_sends, 1);
    t.SendEvent(0x400A, 3, Text("2"));
    EXPECT_EQ(p.Read(18), Pkt(0x08, 0xFF, B({0x0A, 0x40, 3, 0, 1, '2'})));
}

TEST_F(SimTerminal, SendInPiecesPausesBetweenWrites) {
    Terminal &t = Start();
    Peer p = Login(t);
    Bytes packet = Pkt(0x08, 0xFF, B({0x0A, 0x40, 0, 0, 0}));  // 17 bytes
    auto start = std::chrono::steady_clock::now();
    t.SendInPieces(packet, {5, 6}, 100);  // 5, 6 and the last 6
    Bytes first = p.Read(5);
    // Timed from the arrival of the first piece. Two pauses of 100 ms follow, and the lower limit
    // of 170 ms allows for the first piece being noticed late.
    auto first_at = std::chrono::steady_clock::now();
    EXPECT_EQ(first, Bytes(packet.begin(), packet.begin() + 5));
    EXPECT_TRUE(p.Quiet(30ms));  // the rest is still held back
    EXPECT_EQ(Cat(first, p.Read(12)), packet);
    EXPECT_GE(std::chrono::steady_clock::now() - first_at, 170ms);
    // The first piece leaves without a pause in front of it.
    EXPECT_LT(first_at - start, 100ms);
}

TEST_F(SimTerminal, ClosingFromTheTerminalSide) {
    struct Case {
        const char *name;
        std::function<void(Terminal &)> close;
        int seen;  // 0: orderly end of stream
    };
    const Case cases[] = {
        {"close after queued output",
         [](Terminal &t) {
             // Queued right before the close: the event must still arrive ahead of the end of the
             // stream.
             t.SendEvent(0x4009, 1);
             t.Close();
         },
         0},
        {"reset", [](Terminal &t) { t.Reset(); }, ECONNRESET},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal &t = Start();
        Peer p = Login(t);
        c.close(t);
        if (c.seen == 0) {
            EXPECT_EQ(p.Read(17), Pkt(0x08, 0xFF, B({0x09, 0x40, 1, 0, 0})));
        }
        // Compares with what WaitClosed returns: 0 for the orderly end, ECONNRESET for the reset.
        // Both kinds count as the terminal's own close below.
        EXPECT_EQ(p.WaitClosed(), c.seen);
        EXPECT_TRUE(t.WaitDisconnected(2s));
        EXPECT_EQ(t.stats().own_closes, 1);
        EXPECT_EQ(t.stats().peer_closes, 0);
        EXPECT_FALSE(t.connected());
    }
}

TEST_F(SimTerminal, NoticesTheLibraryClosing) {
    Terminal &t = Start();
    {
        Peer p = Login(t);
        // The close request is answered but does not make the terminal hang up. The connection
        // ends when the Peer goes out of scope, which is why it counts as a peer close and not as
        // an own one.
        p.Send(Pkt(0x2F, 0xFF));
        EXPECT_EQ(p.Read(12), Pkt(0x2F, 0xFF));
    }  // closed here
    EXPECT_TRUE(t.WaitDisconnected(2s));
    Stats s = t.stats();
    EXPECT_EQ(s.close_requests, 1);
    EXPECT_EQ(s.peer_closes, 1);
    EXPECT_EQ(s.own_closes, 0);
    // Nothing to send to now.
    t.SendEvent(0x400A, 0);
    EXPECT_TRUE(
        t.WaitUntil([](const yrsim::Observed &o) { return o.stats.dropped_sends == 1; }, 2s));
}

TEST_F(SimTerminal, RecordsEveryPacketInOrder) {
    Terminal &t = Start();
    Peer p = Login(t);
    // The two stray bytes stand before the magic, so the terminal has to skip them to find the
    // packet, and it counts them in skipped_bytes.
    p.Send(Cat(Cat(Text("xx"), Pkt(0x44, 0xFF)), Pkt(0x30, 4, B({1, 2}))));
    // Waits for the last packet sent. Since packets are recorded in order, the earlier ones are in
    // the list by then.
    auto id = t.WaitForPacket(0x30, 2s);
    ASSERT_TRUE(id);
    auto all = t.Packets();
    ASSERT_EQ(all.size(), 4u);  // user, password, 0x44, 0x30
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, i);
        EXPECT_EQ(all[i].session, 1);
        if (i > 0) {
            EXPECT_GE(all[i].at, all[i - 1].at);
        }
    }
    EXPECT_EQ(all[1].cmd, 0x10);
    EXPECT_EQ(all[2].cmd, 0x44);
    EXPECT_EQ(all[3].sub, 4);
    EXPECT_EQ(all[3].payload, B({1, 2}));
    EXPECT_EQ(t.stats().skipped_bytes, 2u);

    // Waiting from an index skips what came before it.
    EXPECT_FALSE(t.WaitForPacket(0x44, 100ms, all[2].index + 1));
    p.Send(Pkt(0x44, 0xFF));
    auto again = t.WaitForPacket(0x44, 2s, all[2].index + 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 4u);
    EXPECT_EQ(t.PacketsFrom(4).size(), 1u);
    t.ClearPackets();
    EXPECT_TRUE(t.Packets().empty());
}

TEST_F(SimTerminal, NewestConnectionIsCurrent) {
    Terminal &t = Start();
    Peer a = Login(t);
    Peer b = Login(t);
    t.SendEvent(0x400A, 1);
    EXPECT_EQ(b.Read(17).size(), 17u);
    EXPECT_TRUE(a.Quiet(100ms));
    // Move assignment swaps the descriptors, so the temporary takes over b's socket and closes it
    // at the end of this statement.
    b = Peer();  // closes b: a is current again
    // The event must not be sent before the terminal has noticed the close, or it could still go
    // to the connection that is ending.
    EXPECT_TRUE(t.WaitUntil([](const yrsim::Observed &o) { return o.open_connections == 1; }, 2s));
    EXPECT_TRUE(t.connected());
    t.SendEvent(0x400A, 2);
    EXPECT_EQ(a.Read(17), Pkt(0x08, 0xFF, B({0x0A, 0x40, 2, 0, 0})));
}

TEST_F(SimTerminal, StopAndStartListening) {
    Terminal &t = Start();
    // Kept from before the stop, to check that listening resumes on the same port and clients can
    // come back to it.
    uint16_t port = t.port();
    t.StopListening();
    EXPECT_FALSE(Peer::Connect(t.address(), port).ok());
    t.StartListening();
    EXPECT_EQ(t.port(), port);
    Peer p = Login(t);
    // The attempt made while the terminal was not listening does not count as an accept.
    EXPECT_EQ(t.stats().accepts, 1);
}

// Writes from `at` until the socket refuses more (EAGAIN) or `end`; the
// number of bytes taken. *refused says whether EAGAIN was seen.
size_t WriteUntilFull(int fd, const Bytes &stream, size_t at, size_t end, bool *refused) {
    size_t from = at;
    *refused = false;
    while (at < end) {
        // MSG_DONTWAIT makes this one call non-blocking and leaves the descriptor itself blocking
        // for Peer's other calls. A send may take only part of the data, so the loop goes on from
        // wherever it stopped.
        ssize_t n = send(fd, stream.data() + at, end - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *refused = true;
            break;
        } else if (n < 0 && errno != EINTR) {
            // Any other error ends the loop with *refused still false, so the caller can tell a
            // broken connection from a full window. An interrupted call is simply tried again.
            break;
        }
    }
    return at - from;
}

TEST_F(SimTerminal, StoppedReadingFillsTheWindowAndResumes) {
    struct Case {
        const char *name;
        int receive_buffer, max_segment;
        size_t max_unread;   // 0: no bound
        size_t max_written;  // 0: no bound
    };
    const Case cases[] = {
        {"system buffers", 0, 0, 0, 0},
        // The kernel doubles the receive buffer asked for and keeps some for
        // itself; our send buffer follows the small segment size (loopback
        // would allow megabytes).
        {"small buffers", 4096, 88, 8192, 512 * 1024},
    };
    // Requests the model does not answer, so nothing comes back to fill our side.
    const Bytes request = Pkt(0x70, 0xFF, Bytes(1000, 0x5A));
    // A request is 12 + 1000 = 1012 bytes, so the stream holds 33,161,216 bytes, enough to outlast
    // the system's own socket buffers.
    const size_t max_packets = 32768;  // 33 MB bounds the writes
    Bytes stream;
    stream.reserve(request.size() * max_packets);
    for (size_t i = 0; i < max_packets; ++i)
        stream.insert(stream.end(), request.begin(), request.end());
    const Bytes ring = Pkt(0x08, 0xFF, B({0x0A, 0x40, 1, 0, 0}));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal &t = Start({.receive_buffer = c.receive_buffer, .max_segment = c.max_segment});
        Peer p = Login(t);
        if (c.max_segment) {
            // The segment size the terminal asked for must show on this side as well, because the
            // bound on the bytes written depends on it.
            int mss = 0;
            socklen_t len = sizeof mss;
            ASSERT_EQ(getsockopt(p.fd(), IPPROTO_TCP, TCP_MAXSEG, &mss, &len), 0);
            EXPECT_LE(mss, c.max_segment);
        }
        t.SetReading(false);
        // Queued while the terminal is stopped. It must stay unsent now and arrive after reading
        // is switched on again.
        t.SendEvent(0x400A, 1);
        EXPECT_TRUE(p.Quiet(200ms));  // it sends nothing either

        bool refused = false;
        size_t written = WriteUntilFull(p.fd(), stream, 0, stream.size(), &refused);
        ASSERT_TRUE(refused) << "the window never filled after " << written << " bytes";
        EXPECT_GT(written, 0u);
        if (c.max_written) {
            EXPECT_LE(written, c.max_written);
        }
        size_t unread = t.UnreadBytes();
        EXPECT_GT(unread, 0u);
        if (c.max_unread) {
            EXPECT_LE(unread, c.max_unread);
        }
        EXPECT_EQ(t.stats().unanswered, 0);  // nothing was read
        EXPECT_GT(t.PeerBacklog(), 0u);

        t.SetReading(true);
        // Whole packets only, so the terminal can cut every one of them.
        size_t end = (written + request.size() - 1) / request.size() * request.size();
        size_t at = written;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // The window opens bit by bit, so each round waits up to 100 ms for room and writes what
        // fits. The deadline turns a window that stays shut into a failure instead of a hang.
        while (at < end && std::chrono::steady_clock::now() < deadline) {
            pollfd pf{p.fd(), POLLOUT, 0};
            if (poll(&pf, 1, 100) == 1) at += WriteUntilFull(p.fd(), stream, at, end, &refused);
        }
        ASSERT_EQ(at, end) << "the window did not open again";
        const int packets = static_cast<int>(end / request.size());
        // An exact match shows that no request was lost or cut wrongly across the stop.
        EXPECT_TRUE(t.WaitUntil(
            [packets](const yrsim::Observed &o) { return o.stats.unanswered == packets; }, 5s))
            << t.stats().unanswered << " of " << packets;
        EXPECT_EQ(p.Read(ring.size()), ring);  // held while it was stuck
        EXPECT_EQ(t.UnreadBytes(), 0u);
        // The last bytes may wait for a delayed ACK.
        size_t backlog = t.PeerBacklog();
        // Gives the acknowledgement up to 100 * 10 ms, one second, before the backlog counts as
        // stuck.
        for (int i = 0; i < 100 && backlog > 0; ++i) {
            std::this_thread::sleep_for(10ms);
            backlog = t.PeerBacklog();
        }
        EXPECT_EQ(backlog, 0u);
    }
}

TEST_F(SimTerminal, ReadingOffBeforeTheLoginLeavesItUnanswered) {
    Terminal &t = Start({.reading = false});
    Peer p = Peer::Connect(t.address(), t.port());
    ASSERT_TRUE(p.ok());
    // The send succeeds because the kernel takes the bytes even though the terminal does not read
    // them. They wait there, unrecorded, and are answered once reading is switched on.
    p.Send(LoginPkt(0x0F, Z("admin")));
    EXPECT_TRUE(p.Quiet(200ms));
    EXPECT_TRUE(t.PacketsWith(0x0F).empty());
    t.SetReading(true);
    EXPECT_EQ(p.Read(11), Cat(Magic(), B({0x4F, 0, 0})));
}

TEST(SimFleet, LoopThreadsServeTheirTerminalsIndependently) {
    // Terminals go to the loops in turn: a to the first, b to the second.
    yrsim::Fleet fleet(2);
    Terminal &a = fleet.Add({});
    Terminal &b = fleet.Add({});
    auto login = [](Terminal &t) {
        Peer p = Peer::Connect(t.address(), t.port());
        // Both halves of the login in one write, without waiting for the answer to the first; the
        // two answers make 2 * 11 = 22 bytes.
        p.Send(Cat(LoginPkt(0x0F, Z("admin")), LoginPkt(0x10, Z("admin"))));
        EXPECT_EQ(p.Read(22).size(), 22u);
        return p;
    };
    Peer pa = login(a), pb = login(b);
    Bytes b_answer;
    // Holding a's lock stalls a's loop as soon as a's heartbeat arrives; b must not care.
    a.EditModel([&](yrsim::Model &) {
        pa.Send(kHeart);
        // Gives a's loop time to pick up the heartbeat and block on the lock before b is asked.
        std::this_thread::sleep_for(100ms);
        pb.Send(kHeart);
        // b's answer has to arrive while a's lock is still held. With both terminals on one loop
        // this read would time out and return nothing.
        b_answer = pb.Read(12, 1000ms);
    });
    EXPECT_EQ(b_answer, kHeart);
    // a's answer was merely held up and comes once EditModel has released the lock.
    EXPECT_EQ(pa.Read(12), kHeart);
}

TEST(SimFleet, AddressesAndIdentities) {
    struct Case {
        const char *base;
        int n;
        const char *want;
    };
    const Case cases[] = {
        {"127.0.0.2", 0, "127.0.0.2"},    {"127.0.0.2", 3, "127.0.0.5"},
        {"127.0.0.254", 1, "127.0.1.1"},  {"127.0.0.2", 253, "127.0.1.1"},
        {"127.0.0.2", 300, "127.0.1.48"},
    };
    for (const auto &c : cases) EXPECT_EQ(yrsim::LoopbackAddress(c.base, c.n), c.want) << c.base;

    yrsim::Fleet fleet(2);
    auto ts = fleet.AddMany(3, {.address = "127.0.0.2"});
    ASSERT_EQ(fleet.size(), 3u);
    EXPECT_EQ(ts[2]->address(), "127.0.0.4");
    EXPECT_NE(ts[0]->identity(), ts[1]->identity());
    EXPECT_EQ(ts[0]->identity().size(), 19u);
    EXPECT_EQ(&fleet[1], ts[1]);
    EXPECT_NE(ts[1]->port(), 0);
    EXPECT_EQ(ts[1]->endpoint(), "127.0.0.3:" + std::to_string(ts[1]->port()));

    // An address outside the loopback range is refused as a bad argument, while an address and
    // port already taken by another terminal, as on the next line, is a failure at run time.
    EXPECT_THROW(fleet.Add({.address = "10.1.2.3"}), std::invalid_argument);
    EXPECT_THROW(fleet.Add({.address = "127.0.0.3", .port = ts[1]->port()}), std::runtime_error);
}

TEST(SimFleet, ThreeHundredTerminalsOnOneLoop) {
    yrsim::Fleet fleet;
    auto ts = fleet.AddMany(300, {.address = "127.0.0.2"});
    std::vector<Peer> peers;
    // Connecting, reading the welcome and reading the answers are separate passes over all peers,
    // so the 300 sessions are open together with requests pending on many of them at once.
    for (auto *t : ts) {
        Peer p = Peer::Connect(t->address(), t->port());
        ASSERT_TRUE(p.ok()) << t->endpoint();
        p.Send(Cat(LoginPkt(0x0F, Z("admin")), LoginPkt(0x10, Z("admin"))));
        // Moving leaves the local Peer without a descriptor, so its destructor at the end of the
        // round does not close the connection.
        peers.push_back(std::move(p));
    }
    const Bytes welcome = Cat(Cat(Magic(), B({0x4F, 0, 0})), Cat(Magic(), B({0x50, 0, 0})));
    for (auto &p : peers) {
        EXPECT_EQ(p.Read(22), welcome);
        p.Send(Cat(kHeart, Pkt(0x44, 0xFF)));
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        EXPECT_EQ(peers[i].Read(12), kHeart);
        Answer a = ReadAnswer(peers[i]);
        // peers[i] was connected to ts[i], so comparing identities shows that no answer went to
        // another terminal's connection.
        EXPECT_EQ(a.payload, Z(ts[i]->identity())) << i;
    }
}

}  // namespace

// The two catalogue searches, range deletion, notes and single deletions end
// to end against a simulated terminal: result files, the pulls and their
// pauses, break-offs, stops, the entry checks and the wire bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/catalogue_text.h"
#include "query_fixture.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;
using yrsim::Reply;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The term i / 251 breaks the repetition that i * 7 alone would have every 256 bytes: byte 256
    // is seed + 1, not seed. Parts that are swapped, lost or written twice therefore show up in a
    // comparison.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

using yrtest::TextZ;

uint32_t U32At(const Bytes &b, size_t at) {
    // Little-endian. The top byte is widened to unsigned before the shift, since a value of 0x80
    // or more shifted by 24 would not fit a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

using StartFn = int32_t (*)(char *, char *, char *, char *, char *, int32_t, int32_t, char *);

struct Search {
    const char *what;
    // The name as it appears in the log; one test also builds the result file's name from it.
    const char *entry;
    StartFn start;
    int32_t (*stop)(char *);
    uint8_t start_cmd, next_cmd, stop_cmd;
    uint16_t ok, fail, end, abort, stop_ok, stop_fail;
    // A pointer to member picks which of the simulated terminal's results feeds this search, so
    // one test body can run for both: m.*s.result.
    yrsim::PulledResult yrsim::Model::*result;
    bool stop_drops_at_once;  // the catalogue's stop ignores results at once
};

// Tests also use fixed positions: [0] is the catalogue, [1] the unanswered calls. Mind the order
// of the command bytes: the second row pulls with 0x3D and stops with 0x3C, while the first pulls
// with 0x27 and stops with 0x28.
const Search kSearches[] = {
    {"catalogue", "YR_QueryFile", YR_QueryFile, YR_StopQueryFile, 0x26, 0x27, 0x28,
     YR_SOCKET_QUERY_FILE_OK, YR_SOCKET_QUERY_FILE_FAILED, YR_SOCKET_QUERY_FILE_END,
     YR_SOCKET_QUERY_FILE_ABORT, YR_SOCKET_STOP_QUERY_FILE_OK, YR_SOCKET_STOP_QUERY_FILE_FAILED,
     &yrsim::Model::catalogue, true},
    {"unanswered calls", "YR_QueryNoAnswerRecord", YR_QueryNoAnswerRecord,
     YR_StopQueryNoAnswerRecord, 0x3B, 0x3D, 0x3C, YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK,
     YR_SOCKET_QUERY_NO_ANSWER_RECORD_FAILED, YR_SOCKET_QUERY_NO_ANSWER_END,
     YR_SOCKET_QUERY_NO_ANSWER_ABORT, YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_OK,
     YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_FAILED, &yrsim::Model::no_answer, false},
};

class QueryCatalogue : public yrtest::QueryFixture {
  protected:
    int32_t Start(const Search &s, const std::string &name, const char *sd = "2014-06-25",
                  const char *st = "08:23:16", const char *ed = "2014-06-26",
                  const char *et = "00:00:00", int32_t sel1 = 1, int32_t sel2 = 2) {
        // The entry points take writable text and may shorten it, so each call gets its own
        // copies. They are gone when Start returns, so a search may not go on using the pointers.
        std::string a = ep_, n = name, d1 = sd, t1 = st, d2 = ed, t2 = et;
        return s.start(a.data(), d1.data(), t1.data(), d2.data(), t2.data(), sel1, sel2, n.data());
    }
    int32_t DelSome(const char *sd = "2014-06-25", const char *st = "08:23:16",
                    const char *ed = "2014-06-26", const char *et = "00:00:00", int32_t sel1 = 1,
                    int32_t sel2 = 2) {
        std::string a = ep_, d1 = sd, t1 = st, d2 = ed, t2 = et;
        return YR_DelSomeFile(a.data(), d1.data(), t1.data(), d2.data(), t2.data(), sel1, sel2);
    }
    int32_t Stop(int32_t (*fn)(char *)) {
        std::string a = ep_;
        return fn(a.data());
    }
    std::string ResultWin(const std::string &name) {
        // The terminal's address goes in front of the name the caller gave, so name q.txt becomes
        // <address>_q.txt in the record folder.
        return "C:\\record\\" + t_.address() + "_" + name;
    }
    Bytes ResultBytes(const std::string &name) {
        return yrtest::ReadAll(root_.Native(ResultWin(name)));
    }
    const MsgInfo *WaitEither(uint16_t a, uint16_t b, std::chrono::milliseconds t = 3000ms) {
        // Waits for both outcomes, so the wrong one is reported at once instead of running into
        // the time-out; the caller then checks which event it got.
        return WaitEvent([&](const MsgInfo &m) { return m.usMsgCode == a || m.usMsgCode == b; }, t);
    }
    // from is a packet count taken before the action under test, which keeps packets of earlier
    // steps out of the result.
    std::vector<yrsim::Received> PacketsWith(uint8_t cmd, size_t from) {
        std::vector<yrsim::Received> out;
        for (auto &p : t_.PacketsFrom(from))
            if (p.cmd == cmd) out.push_back(p);
        return out;
    }
};

TEST_F(QueryCatalogue, ResultFileFromPartsNotReadyAndEnd) {
    for (const Search &s : kSearches) {
        SCOPED_TRACE(s.what);
        // 3500 bytes in parts of 1000 make three full parts and one of 500.
        Bytes data = Pattern(3500, static_cast<uint8_t>(s.next_cmd));
        t_.EditModel([&](yrsim::Model &m) {
            auto &r = m.*s.result;
            r.data = data;
            r.part_size = 1000;
            r.not_ready_polls = 2;
        });
        std::string name = std::string(s.entry) + ".txt";
        // An earlier, longer result of the same name must not trail the new one.
        yrtest::WriteAll(root_.Native(ResultWin(name)), Bytes(5000, 0xEE));
        size_t from = t_.Packets().size();
        ASSERT_EQ(Start(s, name), 1);
        const MsgInfo *ok = WaitEither(s.ok, s.fail);
        ASSERT_NE(ok, nullptr);
        ASSERT_EQ(ok->usMsgCode, s.ok);
        EXPECT_EQ(DataText(ok), ResultWin(name));
        // The length counts the closing zero as well.
        EXPECT_EQ(ok->usDataLen, ResultWin(name).size() + 1);
        EXPECT_EQ(ok->usChannel, 0xFFFF);
        const MsgInfo *end = WaitEither(s.end, s.abort);
        ASSERT_NE(end, nullptr);
        ASSERT_EQ(end->usMsgCode, s.end);
        EXPECT_EQ(DataText(end), ResultWin(name));
        EXPECT_EQ(ResultBytes(name), data);

        auto pulls = PacketsWith(s.next_cmd, from);
        ASSERT_EQ(pulls.size(), 6u);  // two not ready, three parts, the last
        for (const auto &p : pulls) {
            EXPECT_EQ(p.sub, 0xFF);
            EXPECT_TRUE(p.payload.empty());
        }
        // Only after a not-ready answer does the next request wait its pause.
        EXPECT_GE(pulls[1].at - pulls[0].at, 4ms);
        // Pulls 0 and 1 get the two not-ready answers, so these two gaps are the ones that must
        // hold a pause.
        EXPECT_GE(pulls[2].at - pulls[1].at, 4ms);

        auto start = PacketsWith(s.start_cmd, from);
        ASSERT_EQ(start.size(), 1u);
        const Bytes &pl = start[0].payload;
        // Two 32-bit moments and two selector bytes take 10 bytes, and the closing zero one more;
        // anything longer has an id that is not empty.
        ASSERT_GT(pl.size(), 11u);
        EXPECT_EQ(pl.back(), 0);
        std::string id(pl.begin() + 10, pl.end() - 1);
        EXPECT_EQ(pl.size(), 11 + id.size());
        // YYYYMMDD_hhmmss_mmm_<PC address>
        auto digits = [&](size_t from, size_t n) {
            // The length is checked first, so a short id gives false instead of a read past its
            // end.
            if (id.size() < from + n) return false;
            for (size_t i = from; i < from + n; ++i)
                if (!std::isdigit(static_cast<unsigned char>(id[i]))) return false;
            return true;
        };
        // The order of the conditions matters: digits(16, 3) holds only for an id of at least 19
        // characters, so substr(19) cannot throw.
        EXPECT_TRUE(digits(0, 8) && id[8] == '_' && digits(9, 6) && id[15] == '_' &&
                    digits(16, 3) && id.substr(19) == "_192.168.7.9")
            << id;
        EXPECT_EQ(pl[8], 1);
        EXPECT_EQ(pl[9], 2);
        // Keeps listening for a while to see that the end is reported once and not repeated.
        EXPECT_EQ(CountFor(s.end, 50ms), 1);
    }
}

TEST_F(QueryCatalogue, BrokenOffAbortsAndStops) {
    for (const Search &s : kSearches) {
        for (uint8_t reason : {10, 15}) {
            SCOPED_TRACE(std::string(s.what) + " reason " + std::to_string(reason));
            // Both searches run twice here with the same event codes, so events left from the last
            // round would satisfy the waits below.
            ForgetEvents();
            Bytes data = Pattern(5000, reason);
            t_.EditModel([&](yrsim::Model &m) {
                auto &r = m.*s.result;
                r.data = data;
                r.part_size = 1000;
                r.not_ready_polls = 0;
                // One part of 1000 bytes is delivered, then the terminal answers with the reason
                // byte in place of the next part.
                r.break_after_parts = 1;
                r.break_reason = reason;
            });
            size_t from = t_.Packets().size();
            ASSERT_EQ(Start(s, "broken.txt"), 1);
            ASSERT_NE(WaitCode(s.ok), nullptr);
            const MsgInfo *abort = WaitEither(s.abort, s.end);
            ASSERT_NE(abort, nullptr);
            ASSERT_EQ(abort->usMsgCode, s.abort);
            EXPECT_EQ(DataText(abort), ResultWin("broken.txt"));
            // The application has not called a stop: the library itself sends this command after
            // the break-off.
            ASSERT_TRUE(t_.WaitForPacket(s.stop_cmd, 2000ms, from).has_value());
            EXPECT_EQ(CountFor(s.abort, 200ms), 1);
            // Checked after the 200 ms spent counting aborts, so a second stop command would have
            // had time to arrive.
            EXPECT_EQ(PacketsWith(s.stop_cmd, from).size(), 1u);
            // What came before the break-off stays in the file.
            EXPECT_EQ(ResultBytes("broken.txt"), Bytes(data.begin(), data.begin() + 1000));
            // Over: the same search can start again.
            t_.EditModel([&](yrsim::Model &m) { (m.*s.result).break_after_parts = -1; });
            ASSERT_EQ(Start(s, "again.txt"), 1);
            ASSERT_NE(WaitCode(s.end), nullptr);
            EXPECT_EQ(ResultBytes("again.txt"), data);
        }
    }
}

TEST_F(QueryCatalogue, StopFromTheApplication) {
    for (const Search &s : kSearches) {
        SCOPED_TRACE(s.what);
        ForgetEvents();
        Bytes data = Pattern(30000, 3);
        t_.EditModel([&](yrsim::Model &m) {
            auto &r = m.*s.result;
            r.data = data;
            r.part_size = 1000;
            r.not_ready_polls = 0;
            r.break_after_parts = -1;
        });
        // Parts come slowly, so one is always on its way when the stop is called.
        t_.SetReply(s.next_cmd, Reply::Default(40));
        ASSERT_EQ(Start(s, "stopped.txt"), 1);
        ASSERT_NE(WaitCode(s.ok), nullptr);
        std::string native = root_.Native(ResultWin("stopped.txt"));
        // Waits up to 3 s until two parts are in the file, so the stop falls in the middle of a
        // transfer of 30 parts.
        for (int i = 0; i < 300 && yrtest::ReadAll(native).size() < 2000; ++i)
            std::this_thread::sleep_for(10ms);
        // Taken before the stop, so that its command is sure to be among the packets looked at.
        size_t from = t_.Packets().size();
        ASSERT_EQ(Stop(s.stop), 1);
        // Measured right after the call returns; for the catalogue the file may not grow beyond
        // this point.
        size_t at_return = yrtest::ReadAll(native).size();
        const MsgInfo *stopped = WaitEither(s.stop_ok, s.stop_fail);
        ASSERT_NE(stopped, nullptr);
        EXPECT_EQ(stopped->usMsgCode, s.stop_ok);
        size_t at_answer = yrtest::ReadAll(native).size();
        std::this_thread::sleep_for(150ms);  // the part on its way has arrived
        Bytes got = yrtest::ReadAll(native);
        // The two searches differ here. The catalogue drops parts from the moment the stop
        // returns, while the other search may still write them until the terminal has answered the
        // stop.
        if (s.stop_drops_at_once)
            EXPECT_EQ(got.size(), at_return);
        else
            EXPECT_EQ(got.size(), at_answer);
        // Whatever the length, the file must be an unbroken beginning of the data, with no part
        // missing or written twice.
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<long>(got.size())));
        auto stops = PacketsWith(s.stop_cmd, from);
        ASSERT_EQ(stops.size(), 1u);
        // Nothing is asked for once the terminal has confirmed the stop.
        for (const auto &p : t_.PacketsFrom(stops[0].index + 1)) EXPECT_NE(p.cmd, s.next_cmd);
        // A break-off that comes after the stop changes nothing.
        size_t late = t_.Packets().size();
        // An answer carries the command with the top bit set, so 0x27 comes back as 0xA7. Reason
        // 10 broke off a running search in BrokenOffAbortsAndStops.
        t_.SendPacket(static_cast<uint8_t>(s.next_cmd | 0x80), 0xFF, {10});
        // The first count spends 100 ms waiting; the second needs no wait of its own, as it looks
        // at events that came in the meantime.
        EXPECT_EQ(CountFor(s.abort, 100ms) + CountFor(s.end, 0ms), 0);
        EXPECT_TRUE(PacketsWith(s.stop_cmd, late).empty());
        // Takes the slow answers away, so the 30 parts of the next search finish within its
        // time-out.
        t_.ClearReplies();
        ASSERT_EQ(Start(s, "after.txt"), 1);
        ASSERT_NE(WaitCode(s.end, 5000ms), nullptr);
    }
}

TEST_F(QueryCatalogue, LateStopAnswerLeavesANewSearchAlone) {
    Bytes data = Pattern(4000, 5);
    t_.EditModel([&](yrsim::Model &m) {
        m.catalogue.data = data;
        m.catalogue.part_size = 1000;
    });
    t_.SetReply(0x27, Reply::Silent());  // the first search waits for ever
    ASSERT_EQ(Start(kSearches[0], "first.txt"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_OK), nullptr);
    // The answer to the stop is held back so that it arrives when the second search is already
    // under way.
    t_.SetReply(0x28, Reply::Plain({}, 300));  // its stop is confirmed late
    ASSERT_EQ(Stop(YR_StopQueryFile), 1);
    // The second search starts at once and is still running when it comes.
    t_.SetReply(0x27, Reply::Default(100));
    // Four parts at a delay of 100 each take longer than the 300 of the late answer, so the search
    // is still running when that answer comes.
    ASSERT_EQ(Start(kSearches[0], "second.txt"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_QUERY_FILE_OK), nullptr);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_END), nullptr);
    // A complete file shows that the late answer neither ended the second search nor made it drop
    // a part.
    EXPECT_EQ(ResultBytes("second.txt"), data);
}

// A connection made while a search runs on the first one (its record made
// afresh, index 0 beside it) leaves that search alone.
TEST_F(QueryCatalogue, NewConnectionLeavesARunningSearchAlone) {
    Bytes data = Pattern(3000, 9);
    t_.EditModel([&](yrsim::Model &m) {
        m.catalogue.data = data;
        m.catalogue.part_size = 1000;
    });
    t_.SetReply(0x27, Reply::Default(100));  // a part is on its way during the connect
    ASSERT_EQ(Start(kSearches[0], "first.txt"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_OK), nullptr);
    yrsim::Terminal &other = fleet_.Add({.address = "127.0.0.4"});
    ASSERT_TRUE(Connect(other));
    const MsgInfo *end = WaitEither(YR_SOCKET_QUERY_FILE_END, YR_SOCKET_QUERY_FILE_ABORT, 3000ms);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usMsgCode, YR_SOCKET_QUERY_FILE_END);
    // Two terminals are connected by now, so the event must also name the right one.
    EXPECT_EQ(end->szIpAddr, t_.address());
    EXPECT_EQ(ResultBytes("first.txt"), data);
}

TEST_F(QueryCatalogue, BusyCombinations) {
    // With its polls left unanswered, whatever is started keeps running until the test stops it.
    for (uint8_t pull : {0x27, 0x3D, 0x2C}) t_.SetReply(pull, Reply::Silent());
    t_.EditModel([](yrsim::Model &m) { m.delete_busy_polls = 1000; });
    struct Kind {
        const char *entry;
        std::function<int32_t()> start;
        uint16_t ok;
        int32_t (*stop)(char *);
        uint16_t stop_ok;
    };
    const Kind kinds[] = {
        {"YR_QueryFile", [&] { return Start(kSearches[0], "busy.txt"); }, YR_SOCKET_QUERY_FILE_OK,
         YR_StopQueryFile, YR_SOCKET_STOP_QUERY_FILE_OK},
        {"YR_QueryNoAnswerRecord", [&] { return Start(kSearches[1], "busy.txt"); },
         YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK, YR_StopQueryNoAnswerRecord,
         YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_OK},
        {"YR_DelSomeFile", [&] { return DelSome(); }, YR_SOCKET_DEL_SOME_FILE_OK,
         YR_StopDelSomeFile, YR_SOCKET_STOP_DEL_SOME_FILE_OK},
    };
    // [running][attempted]: a catalogue search or a deletion blocks all three,
    // an unanswered-call search only itself.
    const int32_t want[3][3] = {{-18, -18, -18}, {1, -18, 1}, {-18, -18, -18}};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(std::string("running ") + kinds[r].entry);
        ASSERT_EQ(kinds[r].start(), 1);
        ASSERT_NE(WaitCode(kinds[r].ok), nullptr);
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(std::string("attempted ") + kinds[a].entry);
            int32_t got = kinds[a].start();
            EXPECT_EQ(got, want[r][a]);
            // An attempt that succeeded is stopped again before the next one. Otherwise the
            // catalogue search started in the middle row would itself block the deletion tried
            // after it.
            if (got == 1) {
                ASSERT_NE(WaitCode(kinds[a].ok), nullptr);
                ASSERT_EQ(Stop(kinds[a].stop), 1);
                ASSERT_NE(WaitCode(kinds[a].stop_ok), nullptr);
            }
        }
        ASSERT_EQ(Stop(kinds[r].stop), 1);
        ASSERT_NE(WaitCode(kinds[r].stop_ok), nullptr);
    }
    // Each of the three was refused at least once above, so each must have logged the refusal
    // under its own name.
    for (const Kind &k : kinds)
        EXPECT_TRUE(LogHas(std::string(k.entry) + ": YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE\n"));
}

TEST_F(QueryCatalogue, ResultNamesMakeTheirFolders) {
    struct Case {
        const char *name;
        bool opens;
    } cases[] = {
        {"plain.txt", true},
        {"day\\q.txt", true},
        {"a\\b\\c\\d\\e\\f\\q.txt", true},  // six folders: the most that are made
        {"a\\b\\c\\d\\e\\f\\g\\q.txt", false},
    };
    Bytes data = Pattern(1500, 9);
    t_.EditModel([&](yrsim::Model &m) {
        m.catalogue.data = data;
        m.catalogue.part_size = 1000;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ForgetEvents();
        size_t from = t_.Packets().size();
        // The call still returns 1 when the file cannot be made; that failure comes later as an
        // event.
        ASSERT_EQ(Start(kSearches[0], c.name), 1);
        const MsgInfo *m = WaitEither(YR_SOCKET_QUERY_FILE_OK, YR_SOCKET_QUERY_FILE_FAILED);
        ASSERT_NE(m, nullptr);
        if (c.opens) {
            EXPECT_EQ(m->usMsgCode, YR_SOCKET_QUERY_FILE_OK);
            ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_END), nullptr);
            EXPECT_EQ(ResultBytes(c.name), data);
        } else {
            EXPECT_EQ(m->usMsgCode, YR_SOCKET_QUERY_FILE_FAILED);
            EXPECT_TRUE(LogHas("YR_QueryFile: Create File Error! filename = " + ResultWin(c.name)));
            // Gives a pull sent by mistake the time to reach the terminal before the packets are
            // looked at.
            std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(PacketsWith(0x27, from).empty());  // the terminal is not asked
        }
    }
    // The address is joined to the first folder's name, so the six folders are <address>_a, b, c,
    // d, e and f.
    EXPECT_TRUE(
        yrtest::FileExists(root_.Native("C:\\record\\" + t_.address() + "_a\\b\\c\\d\\e\\f")));
}

TEST_F(QueryCatalogue, StartPayloadAndFailuresBeforeSending) {
    const char *old = std::getenv("TZ");
    // Copied before the variable changes, since setenv may replace the text that old points to.
    // old itself is used later only to tell set from unset.
    std::string saved = old ? old : "";
    // In this notation the sign is reversed: CST-8 is eight hours ahead of UTC. A fixed zone is
    // needed because the dates are read as local time and the packet carries UTC seconds.
    setenv("TZ", "CST-8", 1);
    tzset();
    yr::LocalTime now = yrtest::MakeTime(2014, 6, 25, 8, 23, 16);
    now.millisecond = 45;
    // The id is built from the local clock, so a fixed time makes it predictable:
    // 20140625_082316_045.
    fake_.env().SetLocal(now);

    size_t from = t_.Packets().size();
    std::string start_date = "2014-06-25 and more";  // cut to 12 characters in place
    std::string a = ep_, st = "08:23:16", ed = "2014-06-26", et = "00:00:00", name = "p.txt";
    // The selectors are larger than a byte on purpose: only the low byte is sent, so 0x1FF goes
    // out as FF and 0x102 as 02.
    ASSERT_EQ(YR_QueryFile(a.data(), start_date.data(), st.data(), ed.data(), et.data(), 0x1FF,
                           0x102, name.data()),
              1);
    EXPECT_STREQ(start_date.c_str(), "2014-06-25 a");
    auto q = t_.WaitForPacket(0x26, 2000ms, from);
    ASSERT_TRUE(q.has_value());
    // Moments are sent lowest byte first: 74 16 AA 53 is 0x53AA1674 = 1403655796, which is
    // 08:23:16 local or 00:23:16 UTC.
    Bytes want = {0x74, 0x16, 0xAA, 0x53, 0x00, 0xF2, 0xAA, 0x53, 0xFF, 0x02};
    Bytes id = TextZ("20140625_082316_045_192.168.7.9");
    EXPECT_EQ(U32At(q->payload, 0), 1403655796u);
    EXPECT_EQ(U32At(q->payload, 4), 1403712000u);
    want.insert(want.end(), id.begin(), id.end());
    EXPECT_EQ(q->payload, want);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_END), nullptr);

    ASSERT_EQ(DelSome("2014-06-25", "08:23:16", "2014-06-26", "00:00:00", 0x1FF, 0x102), 1);
    auto d = t_.WaitForPacket(0x2A, 2000ms, from);
    ASSERT_TRUE(d.has_value());
    // A deletion sends the same two moments and selectors but no id after them.
    EXPECT_EQ(d->payload, Bytes(want.begin(), want.begin() + 10));
    ASSERT_NE(WaitCode(YR_SOCKET_DEL_SOME_FILE_END), nullptr);

    // Either date can spoil the request. An empty own address fails all three entries, even the
    // deletion, whose packet carries no address.
    struct Failure {
        const char *start_date, *end_date, *own_address, *status;
    } failures[] = {
        {"1969-12-31", "2014-06-26", yrtest::kOwnAddress, "YR_ERR_TIME_ERROR"},
        {"2014-06-25", "1969-12-31", yrtest::kOwnAddress, "YR_ERR_TIME_ERROR"},
        {"2014-06-25", "2014-06-26", "", "YR_ERR_GET_LOCAL_IP_FAILED"},
    };
    struct Entry {
        const char *entry;
        uint8_t cmd;
        uint16_t fail;
        std::function<int32_t(const Failure &)> call;
    } entries[] = {
        {"YR_QueryFile", 0x26, YR_SOCKET_QUERY_FILE_FAILED,
         [&](const Failure &f) {
             return Start(kSearches[0], "x", f.start_date, "00:00:00", f.end_date);
         }},
        {"YR_QueryNoAnswerRecord", 0x3B, YR_SOCKET_QUERY_NO_ANSWER_RECORD_FAILED,
         [&](const Failure &f) {
             return Start(kSearches[1], "x", f.start_date, "00:00:00", f.end_date);
         }},
        {"YR_DelSomeFile", 0x2A, YR_SOCKET_DEL_SOME_FILE_FAILED,
         [&](const Failure &f) { return DelSome(f.start_date, "00:00:00", f.end_date); }},
    };
    for (const Failure &f : failures) {
        yr::SetLocalAddressForTesting(f.own_address);
        for (const Entry &e : entries) {
            SCOPED_TRACE(std::string(e.entry) + " " + f.status + " " + f.start_date);
            size_t before = t_.Packets().size();
            // These failures are not visible in the return value, which stays 1; they arrive as
            // the failure event and a line in the log.
            ASSERT_EQ(e.call(f), 1);
            ASSERT_NE(WaitCode(e.fail), nullptr);
            EXPECT_TRUE(LogHas(std::string(e.entry) + ": " + f.status + "\n"));
            std::this_thread::sleep_for(30ms);
            EXPECT_TRUE(PacketsWith(e.cmd, before).empty());
        }
    }
    // The address outlives the test, so it must be put back for the ones that follow.
    yr::SetLocalAddressForTesting(yrtest::kOwnAddress);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this call the C library might go on using the test's zone after the variable is
    // restored.
    tzset();
}

TEST(QueryText, Moments) {
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "CST-8", 1);
    tzset();
    // At eight hours ahead of UTC, 1970-01-01 08:00:00 is second 0, the first that is accepted.
    // 2106-02-07 14:28:16 is second 4294967296, one more than 32 bits hold.
    struct Case {
        const char *date, *time;
        bool ok;
        uint32_t seconds;
    } cases[] = {
        {"2014-06-25", "08:23:16", true, 1403655796u},
        {"2014/06/25", "08.23.16", true, 1403655796u},  // any separators
        {"2014-06-25", "08:23", true, 1403655780u},     // missing seconds read as 0
        {"1970-01-01", "08:00:00", true, 0u},
        {"1970-01-01", "07:59:59", false, 0u},  // before 1970 UTC
        {"2106-02-07", "14:28:16", false, 0u},  // beyond 32 bits
        {"", "", false, 0u},
    };
    for (const Case &c : cases) {
        uint32_t s = 0;
        EXPECT_EQ(yr::MomentOf(c.date, c.time, &s), c.ok) << c.date << " " << c.time;
        // On failure only the return value counts; what is left in s is not part of the check.
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.date << " " << c.time;
        }
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(QueryText, MomentsOfSearchesRunningSideBySide) {
    // Searches of many terminals convert their moments at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 300; ++i) {
                uint32_t a = 0, b = 0;
                // Compares the distance of one day instead of fixed values, so the result does not
                // hang on the zone the test runs in. A conversion that shared its buffer with
                // other threads would give a wrong difference now and then.
                if (!yr::MomentOf("2014-06-25", "08:23:16", &a) ||
                    !yr::MomentOf("2014-06-26", "08:23:16", &b) || b - a != 86400)
                    ++wrong;
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

class QueryRangeDeletion : public QueryCatalogue {};

TEST_F(QueryRangeDeletion, PollsUntilDone) {
    // Two busy answers and then the finished one, hence three polls below.
    t_.EditModel([](yrsim::Model &m) { m.delete_busy_polls = 2; });
    size_t from = t_.Packets().size();
    ASSERT_EQ(DelSome(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_DEL_SOME_FILE_OK), nullptr);
    ASSERT_NE(WaitCode(YR_SOCKET_DEL_SOME_FILE_END), nullptr);
    // The application calls no stop here: once the deletion is reported done, the library sends
    // 0x2B by itself, and line-up checks below allow it only once.
    ASSERT_TRUE(t_.WaitForPacket(0x2B, 2000ms, from).has_value());
    auto polls = PacketsWith(0x2C, from);
    ASSERT_EQ(polls.size(), 3u);  // busy, busy, done
    // Each busy answer must be followed by a pause, so a long deletion does not flood the terminal
    // with polls.
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i].at - polls[i - 1].at, 8ms);
    EXPECT_EQ(CountFor(YR_SOCKET_DEL_SOME_FILE_END, 100ms), 1);
    EXPECT_EQ(PacketsWith(0x2B, from).size(), 1u);
    // Over: a catalogue search may run.
    ASSERT_EQ(Start(kSearches[0], "after.txt"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_END), nullptr);
}

TEST_F(QueryRangeDeletion, PlainProgressAnswerAndStop) {
    // An answer without a progress code, so neither busy nor done: the library passes it on as an
    // event of its own.
    t_.SetReply(0x2C, Reply::Plain());
    size_t from = t_.Packets().size();
    ASSERT_EQ(DelSome(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_DEL_SOME_FILE_ANSWER), nullptr);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PacketsWith(0x2C, from).size(), 1u);  // a plain answer asks for no further poll
    // The plain answer did not end the deletion. It still counts as running and blocks the
    // catalogue until it is stopped.
    EXPECT_EQ(Start(kSearches[0], "x.txt"), YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE);
    ASSERT_EQ(Stop(YR_StopDelSomeFile), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_DEL_SOME_FILE_OK), nullptr);
    // A late "done" of the stopped deletion changes nothing.
    size_t late = t_.Packets().size();
    // 0xAC is the answer to the poll 0x2C, here with the code for done. As the deletion was
    // stopped, it may cause neither an end event nor another 0x2B.
    t_.SendPacket(0xAC, 0xFF, {13});
    EXPECT_EQ(CountFor(YR_SOCKET_DEL_SOME_FILE_END, 100ms), 0);
    EXPECT_TRUE(PacketsWith(0x2B, late).empty());
    ASSERT_EQ(Start(kSearches[0], "x.txt"), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_FILE_END), nullptr);
}

class QueryRecordings : public QueryCatalogue {};

TEST_F(QueryRecordings, DelFile) {
    t_.AddFile("/mnt/rec/a.wav", Bytes(10, 1));
    // A name must begin with a backslash, or it is refused without a packet. In the last case the
    // ninth and tenth backslashes, before i and x.wav, stay as they are.
    struct Case {
        const char *name;
        bool sent;
        std::string wire;  // with the first eight backslashes as slashes
        uint16_t event;
    } cases[] = {
        {"\\mnt\\rec\\a.wav", true, "/mnt/rec/a.wav", YR_SOCKET_DEL_FILE_OK},
        {"\\mnt\\rec\\missing.wav", true, "/mnt/rec/missing.wav", YR_SOCKET_DEL_FILE_FAILED},
        {"rec\\a.wav", false, "", YR_SOCKET_DEL_FILE_FAILED},
        {"\\a\\b\\c\\d\\e\\f\\g\\h\\i\\x.wav", true, "/a/b/c/d/e/f/g/h\\i\\x.wav",
         YR_SOCKET_DEL_FILE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = t_.Packets().size();
        std::string a = ep_, n = c.name;
        ASSERT_EQ(YR_DelFile(a.data(), n.data()), 1);
        const MsgInfo *m = WaitEither(YR_SOCKET_DEL_FILE_OK, YR_SOCKET_DEL_FILE_FAILED);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->usMsgCode, c.event);
        // The event carries the name with its backslashes, although the packet had slashes; an
        // application can compare it with what it passed.
        EXPECT_EQ(DataText(m), c.name);  // as the caller passed it
        EXPECT_EQ(m->usDataLen, std::strlen(c.name) + 1);
        auto sent = PacketsWith(0x07, from);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].payload, TextZ(c.wire));
        }
    }
    // Starts as true, so the check can pass only if the model was really asked and no longer has
    // the file.
    bool still_there = true;
    t_.EditModel([&](yrsim::Model &m) { still_there = m.HasFile("/mnt/rec/a.wav"); });
    EXPECT_FALSE(still_there);
    char nobody[] = "127.0.0.9:9";
    char name[] = "\\mnt\\rec\\a.wav";
    // An address that is not connected is refused by the return value.
    EXPECT_EQ(YR_DelFile(nobody, name), -1);
    EXPECT_FALSE(LogHas("YR_DelFile"));  // logs only its own time-out
}

TEST_F(QueryRecordings, InsertNote) {
    // Kind 12 is sent and 13 is refused on the spot, as is a name without a leading backslash. The
    // last case does reach the terminal, which answers with an error.
    struct Case {
        const char *name;
        int32_t kind;
        Reply reply;
        uint16_t event;
        bool sent;
        const char *log;
    } cases[] = {
        {"\\mnt\\a.wav", 12, Reply::Default(), YR_SOCKET_INSERT_NOTE_OK, true, nullptr},
        {"\\mnt\\a.wav", 13, Reply::Default(), YR_SOCKET_INSERT_NOTE_FAILED, false, nullptr},
        {"mnt\\a.wav", 1, Reply::Default(), YR_SOCKET_INSERT_NOTE_FAILED, false, nullptr},
        {"\\mnt\\a.wav", 1, Reply::Error(5), YR_SOCKET_INSERT_NOTE_FAILED, true,
         "YR_InsertNote: YR_ERR_FILE_NOT_EXIST\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
        t_.SetReply(0x42, c.reply);
        size_t from = t_.Packets().size();
        std::string a = ep_, n = c.name, note = "hello";
        // Year and month are too large on purpose: 0x107DE is cut to 0x07DE = 2014 and 0x106 to 6
        // in the packet.
        ASSERT_EQ(YR_InsertNote(a.data(), 0x107DE, 0x106, n.data(), c.kind, note.data()), 1);
        const MsgInfo *m = WaitEither(YR_SOCKET_INSERT_NOTE_OK, YR_SOCKET_INSERT_NOTE_FAILED);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->usMsgCode, c.event);
        EXPECT_EQ(m->usDataLen, 0);
        auto sent = PacketsWith(0x42, from);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // Year in two bytes, lowest first, then month and kind in one each, followed by the
            // note and the file name, both closed by a zero.
            Bytes want = {0xDE, 0x07, 0x06, static_cast<uint8_t>(c.kind)};
            Bytes t1 = TextZ("hello"), t2 = TextZ("/mnt/a.wav");
            want.insert(want.end(), t1.begin(), t1.end());
            want.insert(want.end(), t2.begin(), t2.end());
            EXPECT_EQ(sent[0].payload, want);
        }
        if (c.log) {
            EXPECT_TRUE(LogHas(c.log));
        }
    }
    // The log shows the values as passed, before they are cut: 0x107DE is 67550 and 0x106 is 262.
    EXPECT_TRUE(
        LogHas("YR_InsertNote: IP=" + ep_ + ", Year=67550, Month=262, FileName=\\mnt\\a.wav\n"));
    yr::SetLocalAddressForTesting("");
    std::string a = ep_, n = "\\mnt\\a.wav", note = "x";
    // Unlike the searches, this entry reports a missing own address directly in its return value.
    EXPECT_EQ(YR_InsertNote(a.data(), 2014, 6, n.data(), 1, note.data()),
              YR_ERR_GET_LOCAL_IP_FAILED);
    EXPECT_TRUE(LogHas("YR_InsertNote: YR_ERR_GET_LOCAL_IP_FAILED\n"));
    yr::SetLocalAddressForTesting(yrtest::kOwnAddress);
}

TEST_F(QueryRecordings, AddOpRecordCutsItsTexts) {
    // Each text is longer than its limit of 24, 32 or 255 characters, so all three must be cut.
    std::string a = ep_, t1(30, 'u'), t2(40, 'w'), t3(300, 'z');
    ASSERT_EQ(YR_AddOpRecord(a.data(), t1.data(), t2.data(), t3.data()), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_ADD_OP_RECORD_OK), nullptr);
    auto req = t_.WaitForPacket(0x46, 2000ms);
    ASSERT_TRUE(req.has_value());
    // A semicolon follows each text, the last one included, and one zero closes the whole.
    EXPECT_EQ(req->payload, TextZ(std::string(24, 'u') + ";" + std::string(32, 'w') + ";" +
                                  std::string(255, 'z') + ";"));
    // The caller's text was cut in place by a zero. The std::string still has size 300, so the
    // length is taken with strlen.
    EXPECT_EQ(std::strlen(t3.c_str()), 255u);
    t_.SetReply(0x46, Reply::Error(2));
    ASSERT_EQ(YR_AddOpRecord(a.data(), t1.data(), t2.data(), t3.data()), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_ADD_OP_RECORD_FAILED), nullptr);
    EXPECT_TRUE(LogHas("YR_AddOpRecord: YR_ERR_ANSWER_FAILED\n"));
}

}  // namespace

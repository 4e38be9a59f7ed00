// Every command of the table end to end against a simulated terminal: the
// bytes on the wire, the success event and its data, the failure event on a
// refusal, on silence and on a refused queue, and the channel of its events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "lib_fixture.h"
#include "transport/connections.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;
using yrsim::Reply;

// Drives the library's public calls against an in-process terminal and checks three places: the
// packet the terminal received, the event posted to the application and the log. A table of calls
// describes what each command must send and post; the tests script the terminal's reply, make the
// call and wait for packet and event. A return of 1 only means that the command was accepted, its
// outcome comes later as an event. Commands with rules of their own, such as the time, the network
// settings and the time-out, have separate tests.
Bytes Record(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// The text with its closing zero byte, which is part of the payload on the wire.
Bytes Text(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// The records have the lengths the terminal uses and different seeds, so one sent in place of the
// other would be noticed.
const Bytes kGlobal = Record(374, 1);
const Bytes kChannel = Record(1006, 2);

// One command as the application calls it, with the wire bytes it must make.
struct Call {
    // Has to match the entry name in the command table, because Row() finds the command byte and
    // event codes by it.
    const char *entry;
    std::function<int32_t(char *)> invoke;
    // The channel number for commands about one channel, 0xFF for those about the whole terminal.
    uint8_t sub;
    Bytes payload;
    uint16_t channel;  // of its events
    int data_len;      // of the success event for a 600-byte answer; -1: whole (600)
};

// Builds the expectations for the commands that share one pattern. Numbers go out as 16 bits, low
// byte first: 0x12345 loses its top digit and becomes 45 23, and 700 is 0x02BC, so BC 02. Events
// of commands without a channel carry 0xFFFF.
std::vector<Call> Calls() {
    // The library takes char* and cuts long texts in place. The literals passed here are shorter
    // than the limits, so there is nothing to cut; a longer one would be a write into a literal.
    auto c = [](const char *s) { return const_cast<char *>(s); };
    return {
        {"YR_GetHardwareInfo0",
         [](char *a) { return YR_GetHardwareInfo0(a, 0); },
         0xFF,
         {},
         0xFFFF,
         168},
        {"YR_GetChnlStatus", [](char *a) { return YR_GetChnlStatus(a, 0); }, 0xFF, {}, 0xFFFF, 16},
        {"YR_GetChnlStatus2",
         [](char *a) { return YR_GetChnlStatus2(a, 15, 0); },
         0x0F,
         {},
         15,
         116},
        {"YR_GetDiskFreeSpace",
         [](char *a) { return YR_GetDiskFreeSpace(a, 0); },
         0xFF,
         {},
         0xFFFF,
         8},
        {"YR_GetBakDiskFreeSpace",
         [](char *a) { return YR_GetBakDiskFreeSpace(a, 0); },
         0xFF,
         {},
         0xFFFF,
         8},
        {"YR_GetLinuxAppVersion",
         [](char *a) { return YR_GetLinuxAppVersion(a, 0); },
         0xFF,
         {},
         0xFFFF,
         -1},
        {"YR_GetGlobalCfg0", [](char *a) { return YR_GetGlobalCfg0(a, 0); }, 0xFF, {}, 0xFFFF, -1},
        {"YR_GetChannelCfg0", [](char *a) { return YR_GetChannelCfg0(a, 3, 0); }, 0x03, {}, 3, -1},
        {"YR_GetLineVol", [](char *a) { return YR_GetLineVol(a, 0); }, 0xFF, {}, 0xFFFF, 32},
        {"YR_GetTerminalTime",
         [](char *a) { return YR_GetTerminalTime(a, 0); },
         0xFF,
         {},
         0xFFFF,
         20},
        {"YR_GetTerminalID", [](char *a) { return YR_GetTerminalID(a, 0); }, 0xFF, {}, 0xFFFF, 20},
        {"YR_ReadNew2DeviceID",
         [](char *a) { return YR_ReadNew2DeviceID(a, 0); },
         0xFF,
         {},
         0xFFFF,
         -1},
        {"YR_RebootDevice", [](char *a) { return YR_RebootDevice(a); }, 0xFF, {}, 0xFFFF, 0},
        {"YR_SaveIniFile", [](char *a) { return YR_SaveIniFile(a); }, 0xFF, {}, 0xFFFF, 0},
        {"YR_SetHookoffTime",
         [](char *a) { return YR_SetHookoffTime(a, 0x12345); },
         0xFF,
         {0x45, 0x23},
         0xFFFF,
         0},
        {"YR_SetHookonTime",
         [](char *a) { return YR_SetHookonTime(a, 700); },
         0xFF,
         {0xBC, 0x02},
         0xFFFF,
         0},
        {"YR_SetGlobalCfg0",
         [](char *a) { return YR_SetGlobalCfg0(a, const_cast<uint8_t *>(kGlobal.data())); }, 0xFF,
         kGlobal, 0xFFFF, 0},
        {"YR_SetChannelCfg0",
         [](char *a) { return YR_SetChannelCfg0(a, 7, const_cast<uint8_t *>(kChannel.data())); },
         0x07, kChannel, 7, 0},
        {"YR_SetNew2NetCfg", [c](char *a) { return YR_SetNew2NetCfg(a, c("dhcp=1")); }, 0xFF,
         Text("dhcp=1"), 0xFFFF, 0},
        {"YR_WriteNew2DeviceID", [c](char *a) { return YR_WriteNew2DeviceID(a, c("DEV-0042")); },
         0xFF, Text("DEV-0042"), 0xFFFF, 0},
        {"YR_SetAdminPassword",
         [c](char *a) { return YR_SetAdminPassword(a, c("root"), c("s3cret")); }, 0xFF,
         Text("root,s3cret"), 0xFFFF, 0},
    };
}

// Gives each test one connected terminal. ep_ is a mutable string because the calls take the
// endpoint as char*.
class CommandsE2E : public yrtest::LibFixture {
  protected:
    void SetUp() override {
        LibFixture::SetUp();
        ASSERT_TRUE(Connect(t_));
        ep_ = t_.endpoint();
    }
    const yr::CommandDesc &Row(const char *entry) {
        // A linear search by name. After a failed lookup the first row is returned, only so that
        // the reference is valid while the recorded failure ends the test as failed.
        size_t n = 0;
        const yr::CommandDesc *rows = yr::CommandTable(&n);
        for (size_t i = 0; i < n; ++i)
            if (std::string(rows[i].entry) == entry) return rows[i];
        ADD_FAILURE() << "no row " << entry;
        return rows[0];
    }
    // Waits for either outcome of a command. A wrong failure event is then returned at once and
    // reported by its code, instead of being seen only as a time-out.
    const MsgInfo *WaitOutcome(const yr::CommandDesc &d,
                               std::chrono::milliseconds timeout = 3000ms) {
        return WaitEvent(
            [&](const MsgInfo &m) {
                return m.usMsgCode == d.fail_event || m.usMsgCode == d.ok_event;
            },
            timeout);
    }
    // Finds the library's own connection record for the terminal, so that a test can read or
    // shorten its time-out. The endpoint is copied because the parser takes a mutable buffer.
    yr::ClientSockInfo *SlotOf() {
        uint16_t port = 0;
        std::string copy = ep_;
        uint32_t addr = yr::ParseIpPort(copy.data(), &port);
        return yr::FindConnection(addr, port);
    }
    // Must stay above t_, whose initialiser adds a terminal to it; members are initialised in the
    // order they are declared.
    yrsim::Fleet fleet_;
    yrsim::Terminal &t_ = fleet_.Add({});
    std::string ep_;
};

TEST_F(CommandsE2E, WireBytesAndSuccessEvents) {
    for (const Call &call : Calls()) {
        const yr::CommandDesc &d = Row(call.entry);
        // At 600 bytes the answer is longer than the fixed-size results, so the test shows where
        // each is cut: hardware information keeps 168 bytes, a version text all 600.
        Bytes answer = Record(600, 9);
        t_.SetReply(d.cmd, Reply::Plain(answer));
        // Marks the packets seen so far, so that the wait below cannot be satisfied by an older
        // one.
        size_t from = t_.Packets().size();
        ASSERT_EQ(call.invoke(ep_.data()), 1) << call.entry;
        auto req = t_.WaitForPacket(d.cmd, 2000ms, from);
        ASSERT_TRUE(req.has_value()) << call.entry;
        EXPECT_EQ(req->sub, call.sub) << call.entry;
        EXPECT_EQ(req->payload, call.payload) << call.entry;
        const MsgInfo *m = WaitOutcome(d);
        ASSERT_NE(m, nullptr) << call.entry;
        EXPECT_EQ(m->usMsgCode, d.ok_event) << call.entry;
        EXPECT_EQ(m->usChannel, call.channel) << call.entry;
        // -1 in the table stands for the whole answer.
        int want = call.data_len < 0 ? 600 : call.data_len;
        ASSERT_EQ(m->usDataLen, want) << call.entry;
        // The event must carry the start of the answer, not just the right number of bytes.
        EXPECT_EQ(0, std::memcmp(m->ucData, answer.data(), static_cast<size_t>(want)))
            << call.entry;
        t_.ClearReplies();
    }
    // The password pair goes to the terminal, never to the log.
    EXPECT_FALSE(LogHas("s3cret"));
    EXPECT_TRUE(LogHas("YR_SetAdminPassword: IP="));
    EXPECT_TRUE(LogHas("YR_GetHardwareInfo0: AddPacketToSendBuf() Tick="));
    EXPECT_TRUE(LogHas("DoSockDataFunc: Recv YRSOCKET_HARD_INFO, Tick="));
}

TEST_F(CommandsE2E, RefusalsSilenceAndRefusedQueue) {
    // Set on the live connection, so it covers the calls made below.
    SlotOf()->unNetTimeout = 1;  // silent terminals fail within two seconds
    struct Mode {
        const char *what;
        std::function<void(const yr::CommandDesc &)> script;
        // How often each command is called in a row. With 2, the first waits for an answer that is
        // held back for 400 ms, and the second is turned away.
        int calls;  // the second call of a pair meets the first still pending
        const char *status;
    } modes[] = {
        {"refused", [&](const yr::CommandDesc &d) { t_.SetReply(d.cmd, Reply::Error(2)); }, 1,
         "YR_ERR_ANSWER_FAILED"},
        {"silent", [&](const yr::CommandDesc &d) { t_.SetReply(d.cmd, Reply::Silent()); }, 1,
         "YR_ERR_ANSWER_OVERTIME"},
        {"queue refused",
         [&](const yr::CommandDesc &d) { t_.SetReply(d.cmd, Reply::Plain({}, 400)); }, 2,
         "YR_ERR_WAIT_LAST_CMD_TO_COMPLETE"},
    };
    for (const Mode &mode : modes) {
        std::vector<Call> calls = Calls();
        // All replies are scripted before the first call, so no command can meet the terminal's
        // normal answer.
        for (const Call &call : calls) mode.script(Row(call.entry));
        // All at once: each command has its own command byte.
        for (const Call &call : calls)
            for (int i = 0; i < mode.calls; ++i)
                ASSERT_EQ(call.invoke(ep_.data()), 1) << call.entry;
        for (const Call &call : calls) {
            const yr::CommandDesc &d = Row(call.entry);
            // Failures can arrive in any order; each wait picks out the one that belongs to its
            // command. In the pair case the first call's success is passed over.
            const MsgInfo *m =
                WaitEvent([&](const MsgInfo &e) { return e.usMsgCode == d.fail_event; }, 4000ms);
            ASSERT_NE(m, nullptr) << mode.what << " " << call.entry;
            EXPECT_EQ(m->usChannel, call.channel) << call.entry;
            EXPECT_EQ(m->usDataLen, 0) << call.entry;
            // Error forms the dispatcher does not answer end by the time-out.
            static const std::set<int> answered_errors = {0x8E, 0xA1, 0xAE, 0xB0,
                                                          0xB6, 0xB8, 0xC1, 0xC4};
            // The expected log status depends on the command. An error reply is the command byte
            // with bit 0x80 set: 0x36 gives 0xB6, which is in the set and reported as a failed
            // answer; 0x61 gives 0xE1, which is not, so that command runs into the time-out.
            std::string status = mode.status;
            if (status == "YR_ERR_ANSWER_FAILED" && !answered_errors.count(d.cmd | 0x80))
                status = "YR_ERR_ANSWER_OVERTIME";
            EXPECT_TRUE(LogHas(std::string(d.log_prefix) + ": " + status + "\n"))
                << mode.what << " " << call.entry;
        }
        // Let the send queue give up what stayed unanswered before the next mode.
        std::this_thread::sleep_for(mode.calls == 2 ? 600ms : 6500ms);
        t_.ClearReplies();
        // Events left over from this mode would otherwise be taken for results of the next one.
        events_.clear();
        taken_.clear();
    }
}

TEST_F(CommandsE2E, ChannelRanges) {
    size_t before = t_.Packets().size();
    // Channels 0 to 15 are valid. Anything else is refused by the return value, before a packet is
    // made.
    EXPECT_EQ(YR_GetChnlStatus2(ep_.data(), 16, 0), YR_ERR_OTHER_ERROR);
    EXPECT_EQ(YR_GetChannelCfg0(ep_.data(), 0x110, 0), YR_ERR_OTHER_ERROR);  // low byte 16
    std::vector<uint8_t> rec(1006, 0);
    EXPECT_EQ(YR_SetChannelCfg0(ep_.data(), 16, rec.data()), YR_ERR_OTHER_ERROR);
    EXPECT_EQ(YR_SetChannelCfg0(ep_.data(), -1, rec.data()), YR_ERR_OTHER_ERROR);
    // An unknown terminal is -3, after the channel check.
    char nobody[] = "127.0.0.9:9";
    // Channel 1 is valid, so this call gets as far as looking up the connection.
    EXPECT_EQ(YR_GetChnlStatus2(nobody, 1, 0), YR_ERR_SOCKET_NO_CONNECT);
    std::this_thread::sleep_for(200ms);
    for (const auto &p : t_.PacketsFrom(before)) EXPECT_EQ(p.cmd, 0x1A);  // heartbeats only
    // A call refused at once must not post an event as well; the return value is the only report.
    EXPECT_EQ(CountFor(0x4033, 100ms) + CountFor(0x4053, 0ms), 0);
}

// The suffix counts hours west of UTC, as TZ does, so zones to the east are negative. Minutes are
// dropped: 5:30 gives UTC-5. The date lies in June, when EST5EDT is on summer time with 4 hours,
// yet 5 is expected because the standard offset is sent.
TEST_F(CommandsE2E, SetDateTimeCarriesTheStandardBias) {
    struct Zone {
        const char *tz;
        const char *suffix;
    } zones[] = {
        {"IST-5:30", " UTC-5"}, {"EST5EDT", " UTC5"}, {"UTC0", " UTC0"}, {"CST-8", " UTC-8"}};
    const char *old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
    // whether TZ was set.
    std::string saved = old ? old : "";
    for (const Zone &z : zones) {
        setenv("TZ", z.tz, 1);
        // Makes the C library take up the new TZ value before the call converts anything.
        tzset();
        char text[] = "2014-06-25 08:23:16";
        size_t from = t_.Packets().size();
        ASSERT_EQ(YR_SetDateTime(ep_.data(), text), 1);
        auto req = t_.WaitForPacket(0x1F, 2000ms, from);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ(req->payload, Text(std::string("2014-06-25 08:23:16") + z.suffix)) << z.tz;
        ASSERT_NE(WaitCode(0x4030), nullptr);
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Needed after the restore too, or later tests in this process would keep the last zone.
    tzset();
}

// The text is split into five fields of 24 bytes, 120 in all. A field counts only when a comma
// closes it, so the fifth stays empty in the second case. Empty fields keep their place, fields
// after the fifth are ignored, and a long field is cut to 23 characters, leaving room for a zero.
TEST_F(CommandsE2E, SetNetCfgFields) {
    struct Case {
        const char *text;
        std::vector<std::string> fields;
    } cases[] = {
        {"192.168.1.9,255.255.255.0,192.168.1.1,8.8.8.8,12345,",
         {"192.168.1.9", "255.255.255.0", "192.168.1.1", "8.8.8.8", "12345"}},
        {"192.168.1.9,255.255.255.0,192.168.1.1,8.8.8.8,12345",
         {"192.168.1.9", "255.255.255.0", "192.168.1.1", "8.8.8.8", ""}},
        {"a,,b,", {"a", "", "b", "", ""}},
        {"1,2,3,4,5,6,7,", {"1", "2", "3", "4", "5"}},
        {"abcdefghijklmnopqrstuvwxyz0123,x,", {"abcdefghijklmnopqrstuvw", "x", "", "", ""}},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        size_t from = t_.Packets().size();
        ASSERT_EQ(YR_SetNetCfg(ep_.data(), text.data()), 1);
        auto req = t_.WaitForPacket(0x20, 2000ms, from);
        ASSERT_TRUE(req.has_value());
        ASSERT_EQ(req->payload.size(), 120u) << c.text;
        for (int f = 0; f < 5; ++f) {
            Bytes field(req->payload.begin() + f * 24, req->payload.begin() + f * 24 + 24);
            // Starts as zeros, so the comparison also demands that the bytes behind the text are
            // zero and not leftovers from another field.
            Bytes want(24, 0);
            std::memcpy(want.data(), c.fields[f].data(), c.fields[f].size());
            EXPECT_EQ(field, want) << c.text << " field " << f;
        }
        ASSERT_NE(WaitCode(0x407F), nullptr);
    }
}

// Setting the time-out changes the library at once and then the terminal, by reading its global
// record, altering one field and writing the record back. The test follows these steps and makes
// the read and then the write fail.
TEST_F(CommandsE2E, SetNetTimeout) {
    yr::ClientSockInfo *slot = SlotOf();
    // Zero is not accepted as it is; it is raised to 1, as the checks below show.
    ASSERT_EQ(YR_SetNetTimeout(ep_.data(), 0), 1);
    // Changed at once, before the terminal has said anything.
    EXPECT_EQ(slot->unNetTimeout.load(), 1u);
    // The default changes too, not only the value of this connection.
    EXPECT_EQ(yr::gunDefNetTimeout.load(), 1u);
    ASSERT_NE(WaitCode(YR_SOCKET_SET_NET_TIMEOUT_OK), nullptr);
    // One read (0x36) and one write (0x37) of the record are expected for a single call.
    auto get = t_.PacketsWith(0x36);
    auto set = t_.PacketsWith(0x37);
    ASSERT_EQ(get.size(), 1u);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[0].payload.size(), 374u);
    // The time-out is stored as decimal text at offset 242 of the 374-byte record; the string
    // built here ends at its zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&set[0].payload[242])), "1");
    // The terminal kept it: a later read shows the new time-out.
    ASSERT_EQ(YR_SetNetTimeout(ep_.data(), 37), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_SET_NET_TIMEOUT_OK), nullptr);
    ASSERT_EQ(YR_GetGlobalCfg0(ep_.data(), 0), 1);
    const MsgInfo *m = WaitCode(YR_SOCKET_GET_GLOBAL_CFG0_OK);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->usDataLen, 374);
    EXPECT_STREQ(reinterpret_cast<const char *>(m->ucData + 242), "37");

    // A refused record read: one failure, no write.
    t_.SetReply(0x36, Reply::Error(2));
    size_t sets = t_.PacketsWith(0x37).size();
    ASSERT_EQ(YR_SetNetTimeout(ep_.data(), 9), 1);
    // The local value is not taken back when the terminal refuses.
    EXPECT_EQ(slot->unNetTimeout.load(), 9u);
    ASSERT_NE(WaitCode(YR_SOCKET_SET_NET_TIMEOUT_FAILED), nullptr);
    EXPECT_TRUE(LogHas("YR_GetGlobalCfg0: YR_ERR_ANSWER_FAILED\n"));
    // The failed read must not be reported a second time for the whole command, so the count over
    // a further 300 ms stays at one.
    EXPECT_EQ(CountFor(YR_SOCKET_SET_NET_TIMEOUT_FAILED, 300ms), 1);
    EXPECT_EQ(t_.PacketsWith(0x37).size(), sets);
    // An unanswered record write (its error form is not answered) ends by
    // the time-out, logged under the write's name.
    t_.SetReply(0x36, Reply::Default());
    t_.SetReply(0x37, Reply::Error(2));
    // A value of 1 second also shortens the wait for this very command, which lets the failure
    // arrive within the 4 seconds below.
    ASSERT_EQ(YR_SetNetTimeout(ep_.data(), 1), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_SET_NET_TIMEOUT_FAILED, 4000ms), nullptr);
    EXPECT_TRUE(LogHas("YR_SetGlobalCfg0: YR_ERR_ANSWER_OVERTIME\n"));
}

// Success and failure post the same code, 0x4069, so the event cannot tell them apart. The test
// relies on the log: no line after a success, one naming the time-out after a failure.
TEST_F(CommandsE2E, WriteNew2DeviceIdPostsOneCodeEitherWay) {
    char id[] = "ID-1";
    ASSERT_EQ(YR_WriteNew2DeviceID(ep_.data(), id), 1);
    ASSERT_NE(WaitCode(0x4069), nullptr);
    EXPECT_FALSE(LogHas("YrWriteNew2DeviceIDThread:"));  // a success writes no line
    // Its refusal is an error form the dispatcher ignores: the time-out ends it.
    SlotOf()->unNetTimeout = 1;
    t_.SetReply(0x61, Reply::Error(2));
    ASSERT_EQ(YR_WriteNew2DeviceID(ep_.data(), id), 1);
    ASSERT_NE(WaitCode(0x4069, 4000ms), nullptr);
    EXPECT_TRUE(LogHas("YrWriteNew2DeviceIDThread: YR_ERR_ANSWER_OVERTIME\n"));
    std::this_thread::sleep_for(4500ms);  // until the send queue lets the request go
    // The terminal's own defaults: what was written is read back.
    ASSERT_EQ(YR_ReadNew2DeviceID(ep_.data(), 0), 1);
    const MsgInfo *m = WaitCode(0x406C);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(m->ucData), "ID-1");
}

// The calls shorten the caller's own buffer by writing a zero into it. That is why strlen is used:
// the std::string still has its old size, 200 for the first text, while the C string ends after
// 120.
TEST_F(CommandsE2E, TextsAreCutInPlace) {
    std::string long_text(200, 'n');
    ASSERT_EQ(YR_SetNew2NetCfg(ep_.data(), long_text.data()), 1);
    EXPECT_EQ(std::strlen(long_text.c_str()), 120u);
    std::string id(100, 'i');
    ASSERT_EQ(YR_WriteNew2DeviceID(ep_.data(), id.data()), 1);
    EXPECT_EQ(std::strlen(id.c_str()), 64u);
    std::string a(40, 'a'), b(40, 'b');
    ASSERT_EQ(YR_SetAdminPassword(ep_.data(), a.data(), b.data()), 1);
    auto req = t_.WaitForPacket(0x51, 2000ms);
    ASSERT_TRUE(req.has_value());
    // Each part is cut to 32 characters before they are joined, so the payload is 32 + 1 + 32
    // characters and a zero, 66 bytes.
    EXPECT_EQ(req->payload, Text(std::string(32, 'a') + "," + std::string(32, 'b')));
}

}  // namespace

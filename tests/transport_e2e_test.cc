// The transport end to end against simulated terminals on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib_fixture.h"
#include "sim/wire.h"
#include "transport/connections.h"
#include "transport/send_queue.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;
using yrsim::LoginMode;
using yrsim::Reply;

using yrtest::EventPayload;
using yrtest::Packet;
using yrtest::operator+;
const Bytes &kMagic = yrtest::kMagicBytes;

// The defaults give a terminal that logs in and answers heartbeats; a test names just what it
// wants to differ.
yrsim::TerminalConfig Cfg(LoginMode mode = LoginMode::kNormal, bool answer_heartbeats = true) {
    yrsim::TerminalConfig c;
    c.login = mode;
    c.answer_heartbeats = answer_heartbeats;
    return c;
}

class TransportE2E : public yrtest::LibFixture {
  protected:
    yrsim::Terminal &Add(yrsim::TerminalConfig c = {}) { return fleet_.Add(std::move(c)); }
    int32_t TerminalId(yrsim::Terminal &t) {
        std::string ep = t.endpoint();
        return YR_GetTerminalID(ep.data(), 0);
    }
    // The library's record at index i, or null where no connection has used that place yet.
    yr::ClientSockInfo *Slot(int i) { return yr::gtClientSockInfo[i].load(); }
    yrsim::Fleet fleet_;
};

TEST_F(TransportE2E, LoginResults) {
    yr::gunDefNetTimeout = 1;  // silent terminals fail within a second or two
    // `nret` is the connect step's result as the log prints it. 1 stands for a connection; each
    // other value must also appear in the log line checked below.
    struct Case {
        LoginMode mode;
        const char *user;
        int nret;
    } cases[] = {
        {LoginMode::kNormal, "admin", 1},
        {LoginMode::kNormal, "intruder", -6},
        {LoginMode::kRefuseUser, "admin", -6},
        {LoginMode::kRefusePassword, "admin", -10},
        {LoginMode::kSilentAfterAccept, "admin", -5},
        {LoginMode::kSilentAfterUser, "admin", -9},
        {LoginMode::kCloseAfterAccept, "admin", -5},
    };
    for (const Case &c : cases) {
        yrsim::Terminal &t = Add(Cfg(c.mode));
        bool ok = Connect(t, c.user);
        EXPECT_EQ(ok, c.nret == 1) << c.nret;
        if (c.nret != 1) {
            EXPECT_TRUE(
                LogHas("YrConnectThread: send YR_SOCKET_DIS_CONNECT, SockConnect error, nRet = " +
                       std::to_string(c.nret) + "\n"))
                << c.nret;
            // A failed connect ends in an event without a channel (0xFFFF) and without data.
            const MsgInfo &m = events_.back();
            EXPECT_EQ(m.usChannel, 0xFFFF);
            EXPECT_EQ(m.usDataLen, 0);
        }
    }
    // The user name and password went out in the login layout, NUL included.
    yrsim::Terminal &first = fleet_[0];
    auto packets = first.Packets();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[0].layout, yrsim::wire::Layout::kLogin);
    EXPECT_EQ(packets[0].cmd, 0x0F);
    EXPECT_EQ(packets[0].payload, (Bytes{'a', 'd', 'm', 'i', 'n', 0}));
    EXPECT_EQ(packets[1].cmd, 0x10);
}

TEST_F(TransportE2E, NoTerminalListening) {
    yr::gunDefNetTimeout = 1;
    yrsim::Terminal &t = Add();
    // With nobody listening the connect itself fails, which gives -2 before any login packet is
    // sent.
    t.StopListening();
    EXPECT_FALSE(Connect(t));
    EXPECT_TRUE(LogHas("nRet = -2\n"));
    EXPECT_TRUE(LogHas("SockConnect: control connect fail!\n"));
}

TEST_F(TransportE2E, ConnectStatesAndSlotReuse) {
    yr::gunDefNetTimeout = 2;
    yrsim::Terminal &slow = Add(Cfg(LoginMode::kSilentAfterAccept));
    std::string u = "admin", p = "admin", a = slow.address();
    ASSERT_EQ(YR_Connect(u.data(), p.data(), a.data(), slow.port()), 1);
    // The record is claimed as soon as the first call returns, so a second call for the same
    // terminal is turned away while the login waits.
    EXPECT_EQ(YR_Connect(u.data(), p.data(), a.data(), slow.port()), -30);  // still connecting
    ASSERT_TRUE(WaitCode(YR_SOCKET_DIS_CONNECT, 5000ms));

    // A failed connect leaves a closed record; connecting again reuses it.
    yr::ClientSockInfo *rec = Slot(0);
    ASSERT_NE(rec, nullptr);
    slow.SetLoginMode(LoginMode::kNormal);
    ASSERT_TRUE(Connect(slow));
    // The same pointer, not merely the same index: the record is filled again rather than
    // replaced, and no second place is taken.
    EXPECT_EQ(Slot(0), rec);
    EXPECT_EQ(Slot(1), nullptr);
    EXPECT_EQ(YR_Connect(u.data(), p.data(), a.data(), slow.port()), 1);  // already connected
    // One accept for the failed login and one for the good one. The call just before answered 1
    // without opening another socket.
    EXPECT_EQ(slow.stats().accepts, 2);

    // A closed connection's record goes to the next new terminal.
    yrsim::Terminal &other = Add();
    std::string ep = slow.endpoint();
    ASSERT_EQ(YR_Disconnect(ep.data()), 1);
    ASSERT_TRUE(WaitCode(YR_SOCKET_DIS_CONNECT, 3000ms));
    ASSERT_TRUE(Connect(other));
    EXPECT_EQ(Slot(0), rec);
    EXPECT_EQ(Slot(1), nullptr);
    // The reused record must carry the new terminal's address and not that of the closed one.
    EXPECT_STREQ(rec->szIpAddr, other.address().c_str());
}

TEST_F(TransportE2E, ConnectCycles) {
    yrsim::Terminal &t = Add();
    std::string ep = t.endpoint();
    // Each round waits for its disconnect event, so the record is free again before the next
    // connect. After 20 rounds the second place must still be unused.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Connect(t)) << i;
        ASSERT_EQ(YR_Disconnect(ep.data()), 1);
        ASSERT_TRUE(WaitCode(YR_SOCKET_DIS_CONNECT, 3000ms)) << i;
    }
    EXPECT_EQ(Slot(1), nullptr);
}

TEST_F(TransportE2E, ThreeHundredTerminalsAndNoMore) {
    YR_SetBugMsg(0);  // 300 logins write many lines
    auto terminals = fleet_.AddMany(301, Cfg(), false);
    std::string u = "admin", p = "admin";
    for (int i = 0; i < 300; ++i) {
        std::string a = terminals[i]->address();
        // The calls return while the logins are still under way; the events are collected further
        // down.
        ASSERT_EQ(YR_Connect(u.data(), p.data(), a.data(), terminals[i]->port()), 1) << i;
    }
    std::string a = terminals[300]->address();
    // The log goes back on before the refused call, as its line is checked next.
    YR_SetBugMsg(1);
    // No login has been waited for yet, so the limit has to count connections that are still being
    // set up as well.
    EXPECT_EQ(YR_Connect(u.data(), p.data(), a.data(), terminals[300]->port()),
              YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX);
    EXPECT_TRUE(LogHas("YR_Connect: YR_ERR_SOCKET_CONNECT_NUM_BEYOND_MAX\n"));
    int connected = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    // Two limits work together: each wait lasts up to a second, and the whole loop stops after 20
    // seconds even if some terminals have not connected.
    while (connected < 300 && std::chrono::steady_clock::now() < end)
        if (WaitCode(YR_SOCKET_ON_CONNECT, 1000ms)) ++connected;
    EXPECT_EQ(connected, 300);
    EXPECT_EQ(yr::ConnectedCount(), 300);
}

TEST_F(TransportE2E, ListenModeIsChosenOnceAndOutboundStays) {
    // Outbound first: a text that is not an address is refused from then on.
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    char u[] = "u", p[] = "p", abc[] = "abc";
    // With outbound mode fixed by the first connect, a text that does not parse as an address
    // gives -1 instead of switching the mode.
    EXPECT_EQ(YR_Connect(u, p, abc, 12345), -1);
    EXPECT_EQ(yr::gucListenMode.load(), 0);
}

TEST_F(TransportE2E, EventsArriveWithAddressAndPort) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    t.SendEvent(YR_SOCKET_ON_RING, 3, {'5', '5', '5'});
    const MsgInfo *m = WaitCode(YR_SOCKET_ON_RING);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->usChannel, 3);
    EXPECT_EQ(m->usDataLen, 3);
    // The length is 3, without a NUL, yet the data can be read as text because a zero byte follows
    // it in the event.
    EXPECT_STREQ(reinterpret_cast<const char *>(m->ucData), "555");
    EXPECT_EQ(std::string(m->szIpAddr), t.address());
    EXPECT_EQ(m->usPort, t.port());
}

TEST_F(TransportE2E, SplitGluedGarbageAndOversized) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    Bytes ring = Packet(0x08, 0xFF, EventPayload(YR_SOCKET_ON_RING, 1, {'a'}));
    Bytes hook = Packet(0x08, 0xFF, EventPayload(YR_SOCKET_ON_HOOK_OFF, 2, {}));
    Bytes dtmf = Packet(0x08, 0xFF, EventPayload(YR_SOCKET_ON_DTMF, 3, {'7'}));
    // Magic, header and payload in separate writes.
    t.SendInPieces(ring, {8, 4}, 30);
    ASSERT_NE(WaitCode(YR_SOCKET_ON_RING), nullptr);
    // Two packets in one write, garbage before them.
    Bytes glued = Bytes{1, 2, 3, 0x79, 0x72} + hook;
    glued.insert(glued.end(), dtmf.begin(), dtmf.end());
    t.SendRaw(glued);
    ASSERT_NE(WaitCode(YR_SOCKET_ON_HOOK_OFF), nullptr);
    ASSERT_NE(WaitCode(YR_SOCKET_ON_DTMF), nullptr);
    // Garbage that ends in three magic bytes hides the next packet.
    Bytes hidden = Bytes{9, 0x5F, 0x79, 0x72} + Packet(0x08, 0xFF, EventPayload(0x4011, 4, {}));
    t.SendRaw(hidden);
    // An oversized announcement is skipped; the connection stays up.
    Bytes huge = kMagic + Bytes{0x08, 0xFF, 0x00, 0x08} + Bytes(2048, 0x11);
    t.SendRaw(huge);
    t.SendEvent(YR_SOCKET_ON_HOOK_ON, 5, {});
    ASSERT_NE(WaitCode(YR_SOCKET_ON_HOOK_ON), nullptr);
    // The on-hook event was sent last on the same connection, so an event from the hidden packet
    // would have been collected by now.
    for (const MsgInfo &m : events_) EXPECT_NE(m.usMsgCode, 0x4011);
    EXPECT_EQ(yr::ConnectedCount(), 1);
}

TEST_F(TransportE2E, ManyEventsInOrder) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    YR_SetBugMsg(0);
    // The channel number carries the position, so an event that is lost, doubled or out of order
    // shows up at once. The payload holds just the low byte of i.
    for (int i = 0; i < 3000; ++i)
        t.SendEvent(YR_SOCKET_ON_DTMF, static_cast<uint16_t>(i), {static_cast<uint8_t>(i)});
    for (int i = 0; i < 3000; ++i) {
        const MsgInfo *m = WaitCode(YR_SOCKET_ON_DTMF);
        ASSERT_NE(m, nullptr) << i;
        ASSERT_EQ(m->usChannel, i);
    }
}

TEST_F(TransportE2E, HeartbeatsAndTheDeadConnection) {
    yr::gunDefNetTimeout = 1;  // limit 6: the seventh unanswered heartbeat closes
    yrsim::Terminal &t = Add(Cfg(LoginMode::kNormal, false));
    ASSERT_TRUE(Connect(t));
    auto t0 = std::chrono::steady_clock::now();
    const MsgInfo *m = WaitCode(YR_SOCKET_DIS_CONNECT, 12000ms);
    ASSERT_NE(m, nullptr);
    // Despite its name the variable holds milliseconds. Seven heartbeats a second apart put the
    // close at about 7000; the lower bound leaves half a second for where in its second the first
    // one falls.
    auto secs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(secs, 6500);
    EXPECT_LE(secs, 10000);  // slack for a loaded machine
    EXPECT_TRUE(LogHas("YrRcvSockThread: ucHeartCnt = 7,  unNetTimeout = 6, close socket\n"));
    auto beats = t.PacketsWith(0x1A);
    // At least seven, since the count has to reach 7 and pass the limit of 6 before the socket is
    // closed.
    ASSERT_GE(beats.size(), 7u);
    EXPECT_EQ(beats[0].sub, 0xFF);
    EXPECT_TRUE(beats[0].payload.empty());
    for (size_t i = 1; i < beats.size(); ++i) {
        auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(beats[i].at - beats[i - 1].at)
                .count();
        // Heartbeats are due once a second; the margin below is narrow so that two sent in a burst
        // fail the test.
        EXPECT_GE(gap, 950) << i;
        EXPECT_LE(gap, 1500) << i;
    }
}

TEST_F(TransportE2E, AnsweredHeartbeatsKeepTheConnection) {
    yr::gunDefNetTimeout = 1;
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    // Eight seconds reach past the point where the silent terminal of the test before would have
    // been dropped, so the answers must be resetting the count.
    EXPECT_EQ(CountFor(YR_SOCKET_DIS_CONNECT, 8000ms), 0);
    EXPECT_GE(t.stats().heartbeats, 7);
}

TEST_F(TransportE2E, HeartbeatsOffStopAtOnce) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    YR_SetOpenHeartPkt(0);
    int before = t.stats().heartbeats;
    std::this_thread::sleep_for(2500ms);
    // One more is allowed, as a heartbeat may already be on its way when the setting changes.
    EXPECT_LE(t.stats().heartbeats, before + 1);
}

TEST_F(TransportE2E, TerminalClosingIsNoticedAtOnce) {
    YR_SetOpenHeartPkt(0);  // even without heartbeats
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    // The event and the close follow each other directly: the receiver has to work through the
    // data it still holds before it reports the disconnect.
    t.SendEvent(YR_SOCKET_ON_RING, 1, {});  // sent before the close: still delivered
    t.Close();
    ASSERT_NE(WaitCode(YR_SOCKET_ON_RING, 2000ms), nullptr);
    const MsgInfo *m = WaitCode(YR_SOCKET_DIS_CONNECT, 2000ms);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->usPort, t.port());
    EXPECT_EQ(yr::ConnectedCount(), 0);
}

// One answer of the terminal to the identity request 0x44 and what must come of it: the event code
// (0x405E with an identity, 0x405D without), its data length and the log line.
struct IdCase {
    const char *what;
    Reply reply;
    uint16_t event;
    const char *log;  // null: none expected
    int data_len;
};

TEST_F(TransportE2E, TerminalIdAnswerStates) {
    yr::gunDefNetTimeout = 1;
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    Bytes id(20);
    for (int i = 0; i < 20; ++i) id[i] = static_cast<uint8_t>('A' + i);
    IdCase cases[] = {
        {"identity", Reply::Plain(id), 0x405E, nullptr, 20},
        {"short identity", Reply::Plain({'x', 'y'}), 0x405E, nullptr, 20},
        {"refused", Reply::Error(2), 0x405D, "YR_GetTerminalID: YR_ERR_ANSWER_FAILED\n", 0},
        {"terminal says no answer", Reply::Error(3), 0x405D,
         "YR_GetTerminalID: YR_ERR_ANSWER_OVERTIME1\n", 0},
        {"terminal says broken", Reply::Error(4), 0x405D,
         "YR_GetTerminalID: YR_ERR_SOCKET_ABNORMITY\n", 0},
        {"other reason", Reply::Error(7), 0x405D, "YR_GetTerminalID: YR_ERR_OTHER_ERROR\n", 0},
        {"reason 0 then silence", Reply::Error(0), 0x405D,
         "YR_GetTerminalID: Continue GetSendPacketStatusMsg\n", 0},
        {"no answer", Reply::Silent(), 0x405D, "YR_GetTerminalID: YR_ERR_ANSWER_OVERTIME\n", 0},
    };
    for (const IdCase &c : cases) {
        t.SetReply(0x44, c.reply);
        size_t from = t.Packets().size();
        ASSERT_EQ(TerminalId(t), 1) << c.what;
        // Waits for either code, so a wrong outcome fails in the comparison below and not by
        // running out of time.
        const MsgInfo *m = WaitEvent(
            [](const MsgInfo &e) { return e.usMsgCode == 0x405D || e.usMsgCode == 0x405E; },
            4000ms);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->usMsgCode, c.event) << c.what;
        EXPECT_EQ(m->usDataLen, c.data_len) << c.what;
        EXPECT_EQ(m->usChannel, 0xFFFF);
        // The event carries 20 bytes whatever the terminal sent: the two bytes x and y arrive
        // followed by 18 zeros.
        if (c.reply.kind == Reply::Kind::kPlain) {
            Bytes want = c.reply.payload;
            want.resize(20, 0);
            EXPECT_EQ(Bytes(m->ucData, m->ucData + 20), want) << c.what;
        }
        if (c.log) {
            EXPECT_TRUE(LogHas(c.log)) << c.what;
        }
        auto req = t.WaitForPacket(0x44, 100ms, from);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ(req->sub, 0xFF);
        EXPECT_TRUE(req->payload.empty());
        // An unanswered request must not block the next case.
        std::this_thread::sleep_for(c.reply.kind == Reply::Kind::kPlain ? 0ms : 10ms);
        // The one-second wait ends long before the send queue gives up, so the old request is
        // still queued here. Without this pause the next case's 0x44 would be refused as a
        // duplicate.
        if (c.reply.kind == Reply::Kind::kSilent || c.reply.reason == 0)
            std::this_thread::sleep_for(6500ms);  // the send queue gives the request up
    }
}

TEST_F(TransportE2E, SendQueueGivesUpAfterFiveSeconds) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    // The worker is given 20 seconds so that the send queue gives up first. That is why the log
    // shows OVERTIME1 and not the OVERTIME of a worker whose own time ran out.
    yr::FindConnection(yr::gtClientSockInfo[0].load()->unIpAddr, t.port())->unNetTimeout = 20;
    t.SetReply(0x44, Reply::Silent());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(TerminalId(t), 1);
    ASSERT_NE(WaitCode(0x405D, 9000ms), nullptr);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 5000);
    EXPECT_LE(ms, 7500);
    EXPECT_TRUE(LogHas("YR_GetTerminalID: YR_ERR_ANSWER_OVERTIME1\n"));
}

TEST_F(TransportE2E, DuplicateRequestFailsTheSecond) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    // The answer is held back for 300 ms, so the first request is still open when the second is
    // made after 50 ms.
    t.SetReply(0x44, Reply::Plain(Bytes(20, 'z'), 300));
    ASSERT_EQ(TerminalId(t), 1);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(TerminalId(t), 1);
    // The failure belongs to the second request and comes first; the identity for the first
    // follows when its answer arrives. The single 0x44 packet shows that the second was stopped
    // before sending.
    ASSERT_NE(WaitCode(0x405D), nullptr);
    EXPECT_TRUE(LogHas("YR_GetTerminalID: YR_ERR_WAIT_LAST_CMD_TO_COMPLETE\n"));
    ASSERT_NE(WaitCode(0x405E), nullptr);
    EXPECT_EQ(t.PacketsWith(0x44).size(), 1u);
}

TEST_F(TransportE2E, UnknownTerminalAndDefaultPort) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    char nobody[] = "127.0.0.99:1";
    EXPECT_EQ(YR_GetTerminalID(nobody, 0), YR_ERR_SOCKET_NO_CONNECT);
    EXPECT_TRUE(LogHas("YR_GetTerminalID: YR_ERR_SOCKET_NO_CONNECT\n"));
    // YR_Connect set the default port to this terminal's: no port needed.
    std::string bare = t.address();
    // The address alone, without a colon and port.
    EXPECT_EQ(YR_GetTerminalID(bare.data(), 0), 1);
    EXPECT_NE(WaitCode(0x405E), nullptr);
}

TEST_F(TransportE2E, ShutDownDuringAWaitPostsNothing) {
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    t.SetReply(0x44, Reply::Silent());
    ASSERT_EQ(TerminalId(t), 1);
    // Closing before the request is out would not test the wait, so the packet has to be seen
    // first.
    ASSERT_TRUE(t.WaitForPacket(0x44, 2000ms).has_value());
    auto t0 = std::chrono::steady_clock::now();
    // The wait must be cut short by the shut-down, and no worker may be left running when the call
    // returns.
    ASSERT_EQ(YR_CloseSystem(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    EXPECT_EQ(yr::LiveThreadCount(), 0u);
    // The library is started again to be able to look for events: the interrupted request must not
    // have left a failure behind.
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(CountFor(0x405D, 200ms), 0);
}

TEST_F(TransportE2E, CloseSystemDoesNotHangOnASilentLogin) {
    yrsim::Terminal &t = Add(Cfg(LoginMode::kSilentAfterAccept));
    std::string u = "admin", p = "admin", a = t.address();
    ASSERT_EQ(YR_Connect(u.data(), p.data(), a.data(), t.port()), 1);
    // Gives the connecting thread time to get through the accept and into its wait for the login
    // answer, which is where the shut-down has to reach it.
    std::this_thread::sleep_for(200ms);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(YR_CloseSystem(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    ASSERT_TRUE(t.WaitDisconnected(2000ms));  // its socket was closed too
    ASSERT_EQ(YR_InitializeSystem(), 0u);
}

TEST_F(TransportE2E, Disconnect) {
    yr::gunDefNetTimeout = 1;
    yrsim::Terminal &t = Add();
    ASSERT_TRUE(Connect(t));
    std::string ep = t.endpoint();
    // Answered: closed at once.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(YR_Disconnect(ep.data()), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT, 3000ms), nullptr);
    // Well below the time-out plus its rounding, so the close must have followed the answer and
    // not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(t.stats().close_requests, 1);
    EXPECT_TRUE(LogHas("YrDisConnectThread: YR_CloseSocket1\n"));
    ASSERT_TRUE(t.WaitDisconnected(2000ms));
    // Not connected: a silent success.
    EXPECT_EQ(YR_Disconnect(ep.data()), 1);
    // The one event counted is that of the first disconnect; the call just made adds none.
    EXPECT_EQ(CountFor(YR_SOCKET_DIS_CONNECT, 300ms), 1);
    // Unanswered: closed after the time-out.
    ASSERT_TRUE(Connect(t));
    t.SetReply(0x2F, Reply::Silent());
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(YR_Disconnect(ep.data()), 1);
    // The terminal stays silent on 0x2F, so the library closes by itself. One second counted in
    // whole calendar seconds may take up to about two, hence the wide upper bound.
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT, 4000ms), nullptr);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 1000);
    EXPECT_LE(ms, 2500);
}

// A connection whose sends fail while nothing can be read from it: the send
// thread records state 4 and closes it.
TEST_F(TransportE2E, BrokenSendClosesTheConnection) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(shutdown(sv[1], SHUT_RD), 0);  // our writes now fail, our reads wait
    // No terminal can be brought into this state, so the test builds the connection record by
    // hand, with one end of the socket pair as its control socket.
    auto *slot = new yr::ClientSockInfo();
    yr::InitSockInfo(slot);
    std::strcpy(slot->szIpAddr, "10.9.9.9");
    yr::net::ParseAddress("10.9.9.9", reinterpret_cast<uint32_t *>(&slot->unIpAddr));
    uint32_t addr;
    yr::net::ParseAddress("10.9.9.9", &addr);
    slot->unIpAddr = addr;
    slot->usPort = 4000;
    slot->skCtrlSock = sv[0];
    yr::net::SetNonBlocking(sv[0], true);
    // The last of the 300 places, out of the way of real connections. The record's own index must
    // match its place in the array.
    slot->unSockIndex = 299;
    slot->ucConnState = yr::kConnConnected;
    // Stored last: the library's threads are running and may pick the record up as soon as it is
    // in the array, so its fields must be complete by then.
    yr::gtClientSockInfo[299].store(slot);  // released by YR_CloseSystem
    char ep[] = "10.9.9.9:4000";
    // The call still succeeds, as the record looks connected; the broken socket shows when the
    // send thread tries to write.
    ASSERT_EQ(YR_GetTerminalID(ep, 0), 1);
    ASSERT_NE(WaitCode(0x405D, 3000ms), nullptr);
    EXPECT_TRUE(LogHas("YR_GetTerminalID: YR_ERR_SOCKET_ABNORMITY\n"));
    EXPECT_TRUE(LogHas("g_s32ErrorCode == YRSK_ECONNRESET, close socket\n"));
    const MsgInfo *m = WaitCode(YR_SOCKET_DIS_CONNECT, 1000ms);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->szIpAddr, "10.9.9.9");
    EXPECT_EQ(m->usPort, 4000);
    // Just the far end is closed here; the near end belongs to the record.
    close(sv[1]);
}

}  // namespace

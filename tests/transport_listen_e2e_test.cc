// Listen mode: terminals that dial the library, log in, pair their
// file-transfer connection and are then served like dialled ones.
#include <cstring>

#include "listen_fixture.h"
#include "platform/net.h"
#include "transport/command_bytes.h"

namespace {

using namespace std::chrono_literals;
using simtest::Bytes;

// One login packet: magic, command, u16 length, payload.
Bytes LoginPacket(uint8_t cmd, const std::string &text) {
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    Bytes out = simtest::Magic();
    out.push_back(cmd);
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.push_back(static_cast<uint8_t>(payload.size() >> 8));
    return simtest::Cat(out, payload);
}

// The library's one-byte login answer (11-byte layout, empty payload).
int AnswerByte(simtest::Peer &p) {
    Bytes b = p.Read(11, 2000ms);
    return b.size() == 11 ? b[8] : -1;
}

class TransportListen : public yrtest::ListenFixture {};

// Holds up the thread that sent the password's acceptance for a while after
// the terminal has it, as a busy machine may.
class SlowAfterAcceptance : public yr::net::NetWrapper {
  public:
    SlowAfterAcceptance() : NetWrapper(yr::net::PosixNet()) {}
    long Send(yr::net::Socket s, const void *buf, size_t n) override {
        long r = target()->Send(s, buf, n);
        const auto *b = static_cast<const uint8_t *>(buf);
        if (n >= 9 && b[8] == (yr::YRSOCKET_PASSWORD | 0x40)) std::this_thread::sleep_for(300ms);
        return r;
    }
};

class TransportListenSlow : public yrtest::ListenFixture {
  protected:
    TransportListenSlow() { yr::net::SetNetForTesting(&net_); }
    ~TransportListenSlow() override { yr::net::SetNetForTesting(nullptr); }
    SlowAfterAcceptance net_;
};

// The terminal dials its file-transfer connection as soon as its password is
// accepted: that connection finds the record, however late the thread that
// accepted it goes on.
TEST_F(TransportListenSlow, FileTransferConnectionRightAfterTheAcceptanceIsPaired) {
    yrsim::Terminal &t = fleet_.Add(Dialler("127.0.0.44"));
    ASSERT_NE(Announced(t, 3000ms), nullptr);
    std::string ep = t.endpoint();
    ASSERT_EQ(YR_GetTerminalID(ep.data(), 0), 1);
    EXPECT_NE(WaitCode(YR_SOCKET_GET_TERMINAL_ID_OK), nullptr);
}

TEST_F(TransportListen, DialledTerminalIsAnnouncedAndServedBySourcePort) {
    yrsim::Terminal &t = fleet_.Add(Dialler("127.0.0.3", "YRSIM-LISTEN-000001"));
    const MsgInfo *m = Announced(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->usChannel, YR_CHANNEL_TERMINAL);
    EXPECT_EQ(m->ucData[19], 0);
    EXPECT_STREQ(m->szIpAddr, "127.0.0.3");
    EXPECT_EQ(m->usPort, t.port());
    EXPECT_TRUE(LogHas("YrAcceptSockThread: password is OK!"));

    // Commands and events by the source port.
    std::string ep = t.endpoint();
    ASSERT_EQ(YR_GetTerminalID(ep.data(), 0), 1);
    const MsgInfo *id = WaitCode(YR_SOCKET_GET_TERMINAL_ID_OK);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->usPort, t.port());
    t.SendEvent(YR_SOCKET_ON_RING, 2, {'1'});
    const MsgInfo *ring = WaitCode(YR_SOCKET_ON_RING);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->usPort, t.port());

    // Its disconnect is announced with the identity too.
    t.Close();
    const MsgInfo *gone = WaitCode(YR_SOCKET_DIS_CONNECT);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(gone->ucData)), t.identity());
    EXPECT_EQ(gone->usPort, t.port());
}

struct BadLogin {
    const char *name;
    std::string user, password;  // password text as sent, identity included
    int refused_at;              // 0x8F or 0x90
};

TEST_F(TransportListen, WrongLoginsAreRefusedAndNeverAnnounced) {
    const std::string id = "ABCDEFGHIJKLMNOPQRS";
    const BadLogin cases[] = {
        {"user one character more", std::string(kUser) + "x", "", 0x8F},
        {"shorter user", std::string(kUser).substr(0, 1), "", 0x8F},
        {"empty user", "", "", 0x8F},
        {"password without identity", kUser, kPassword, 0x90},
        {"identity one short", kUser, kPassword + id.substr(1), 0x90},
        {"wrong password", kUser, std::string("lpX") + id, 0x90},
    };
    for (const BadLogin &c : cases) {
        SCOPED_TRACE(c.name);
        simtest::Peer p = simtest::Peer::Connect("127.0.0.1", port_);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.Send(LoginPacket(0x0F, c.user)));
        int a = AnswerByte(p);
        if (c.refused_at == 0x8F) {
            EXPECT_EQ(a, 0x8F);
        } else {
            ASSERT_EQ(a, 0x4F);
            ASSERT_TRUE(p.Send(LoginPacket(0x10, c.password)));
            EXPECT_EQ(AnswerByte(p), 0x90);
        }
        EXPECT_GE(p.WaitClosed(), 0);
    }
    EXPECT_EQ(CountFor(YR_SOCKET_ON_CONNECT, 100ms), 0);
    EXPECT_TRUE(LogHas("user name is error 0!"));
    EXPECT_TRUE(LogHas("YrAcceptSockThread: password is error 0!"));
}

// Logged in without a file-transfer connection: never announced, never
// served, and released after the default time-out.
TEST_F(TransportListen, UnpairedTerminalIsReleasedAfterTheTimeOut) {
    yr::gunDefNetTimeout = 1;
    yrsim::TerminalConfig c = Dialler("127.0.0.4");
    c.dial_ftp = false;
    yrsim::Terminal &t = fleet_.Add(c);
    ASSERT_TRUE(t.WaitConnected(2000ms));
    EXPECT_EQ(Announced(t, 500ms), nullptr);
    std::string ep = t.endpoint();
    EXPECT_EQ(YR_GetTerminalID(ep.data(), 0), YR_ERR_SOCKET_NO_CONNECT);
    int heartbeats = t.stats().heartbeats;
    ASSERT_TRUE(t.WaitDisconnected(3000ms));
    EXPECT_EQ(t.stats().heartbeats, heartbeats);
    EXPECT_EQ(CountFor(YR_SOCKET_DIS_CONNECT, 100ms), 0);

    // The record is free again: a terminal logging in now is served.
    yr::gunDefNetTimeout = 5;
    yrsim::Terminal &u = fleet_.Add(Dialler("127.0.0.4"));
    ASSERT_NE(Announced(u), nullptr);
    int used = 0;
    for (auto &e : yr::gtClientSockInfo) used += e.load() != nullptr;
    EXPECT_EQ(used, 1);
}

// A record closed a moment ago is taken by the next login, whose socket may
// get the number the closed one had while the readers still watch for it:
// letting that login go when it never pairs closes its socket under the
// readers' lock, as every close of a record's control socket does.
TEST_F(TransportListen, UnpairedLoginOnARecordJustClosedIsLetGo) {
    yr::gunDefNetTimeout = 1;
    yrsim::Terminal &t = fleet_.Add(Dialler("127.0.0.45"));
    ASSERT_NE(Announced(t), nullptr);
    std::string ep = t.endpoint();
    ASSERT_EQ(YR_Disconnect(ep.data()), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
    yrsim::TerminalConfig c = Dialler("127.0.0.45");
    c.dial_ftp = false;
    yrsim::Terminal &u = fleet_.Add(c);
    ASSERT_TRUE(u.WaitConnected(2000ms));
    ASSERT_TRUE(u.WaitDisconnected(3000ms));
    EXPECT_EQ(Announced(u, 100ms), nullptr);
    // The record is free again.
    yr::gunDefNetTimeout = 5;
    yrsim::Terminal &v = fleet_.Add(Dialler("127.0.0.45"));
    EXPECT_NE(Announced(v), nullptr);
}

TEST_F(TransportListen, SilentTerminalDoesNotHoldUpOthers) {
    yr::gunDefNetTimeout = 2;
    simtest::Peer silent = simtest::Peer::Connect("127.0.0.1", port_);
    simtest::Peer silent_ftp =
        simtest::Peer::Connect("127.0.0.1", static_cast<uint16_t>(port_ + 2));
    ASSERT_TRUE(silent.ok() && silent_ftp.ok());
    std::this_thread::sleep_for(50ms);
    auto t0 = std::chrono::steady_clock::now();
    yrsim::Terminal &t = fleet_.Add(Dialler("127.0.0.6"));
    ASSERT_NE(Announced(t, 2000ms), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    // Both silent connections are closed after the default time-out.
    EXPECT_GE(silent.WaitClosed(4000ms), 0);
    EXPECT_GE(silent_ftp.WaitClosed(2000ms), 0);
    EXPECT_TRUE(LogHas("Disconnected"));
}

TEST_F(TransportListen, FileTransferConnectionMustNameALoggedInTerminal) {
    simtest::Peer stray = simtest::Peer::Connect("127.0.0.1", static_cast<uint16_t>(port_ + 2));
    ASSERT_TRUE(stray.Send(LoginPacket(0x44, "NOBODY-HAS-THIS-ID1")));
    EXPECT_GE(stray.WaitClosed(), 0);
    EXPECT_EQ(CountFor(YR_SOCKET_ON_CONNECT, 100ms), 0);
}

TEST_F(TransportListen, DisconnectWithoutAddressStopsAccepting) {
    yrsim::Terminal &t = fleet_.Add(Dialler("127.0.0.7"));
    ASSERT_NE(Announced(t), nullptr);
    std::string none = "no address";
    ASSERT_EQ(YR_Disconnect(none.data()), 1);
    EXPECT_EQ(yr::gucAcceptOn.load(), 0);

    yrsim::Terminal &late = fleet_.Add(Dialler("127.0.0.8"));
    EXPECT_EQ(Announced(late, 700ms), nullptr);
    std::string ep = t.endpoint();
    ASSERT_EQ(YR_GetTerminalID(ep.data(), 0), 1);
    EXPECT_NE(WaitCode(YR_SOCKET_GET_TERMINAL_ID_OK), nullptr);

    // The next YR_Connect accepts again: the waiting terminal gets in.
    std::string u = kUser, p = kPassword, mode = "listen";
    ASSERT_EQ(YR_Connect(u.data(), p.data(), mode.data(), port_), 1);
    EXPECT_NE(Announced(late), nullptr);
}

}  // namespace

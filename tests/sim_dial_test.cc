// A simulated terminal that dials a library in listen mode; the test plays
// the library with two listening sockets, on P (control) and P + 2 (file
// transfer).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/fleet.h"
#include "sim/terminal.h"
#include "sim_peer.h"

namespace {

using simtest::B;
using simtest::Cat;
using simtest::Listener;
using simtest::Magic;
using simtest::Peer;
using simtest::Text;
using yrsim::Bytes;
using yrsim::Terminal;
using namespace std::chrono_literals;

// The length matters: with its NUL the identity takes 20 bytes, which is where the packet lengths
// 23 ("pw", NUL, identity, NUL) and 20 in the tests come from.
const std::string kId = "ID-4567890123456789";  // 19 characters

Bytes Z(const std::string &s) {
    return Cat(Text(s), B({0}));
}

// Login layout: magic, command, a two-byte length with the low byte first, payload. The high
// length byte is fixed at 0, so a payload must stay below 256 bytes.
Bytes Login(int cmd, const Bytes &payload) {
    return Cat(Cat(Magic(), B({cmd, static_cast<int>(payload.size()), 0})), payload);
}

class SimDial : public ::testing::Test {
  protected:
    // Tries up to 50 random control ports until the port two above is free as well. ftp_ is set
    // only when both are bound, so it ends the loop and ctrl_ is then the matching half of the
    // pair.
    void SetUp() override {
        // Control on P and file transfer on P + 2, both free.
        for (int i = 0; i < 50 && !ftp_; ++i) {
            ctrl_ = std::make_unique<Listener>();
            // 65533 is the highest usable control port, since 65533 + 2 = 65535; anything above
            // would wrap in the cast to uint16_t.
            if (!ctrl_->ok() || ctrl_->port() > 65533) continue;
            auto ftp = std::make_unique<Listener>(static_cast<uint16_t>(ctrl_->port() + 2));
            if (ftp->ok()) ftp_ = std::move(ftp);
        }
        ASSERT_TRUE(ftp_) << "no free pair of ports";
    }

    // Needs SetUp to have succeeded, because the port comes from ctrl_.
    yrsim::TerminalConfig Config() {
        yrsim::TerminalConfig c;
        c.address = "127.0.0.5";
        c.user = "u1";
        c.password = "pw";
        c.identity = kId;
        c.dial = true;
        c.dial_address = "127.0.0.1";
        c.dial_port = ctrl_->port();
        return c;
    }

    // Members are destroyed in reverse order, so the fleet goes before the listeners its terminals
    // dial.
    std::unique_ptr<Listener> ctrl_, ftp_;
    yrsim::Fleet fleet_;
};

TEST_F(SimDial, LogsInThenOpensTheFileTransferConnection) {
    Terminal &t = fleet_.Add(Config());
    sockaddr_in from{};
    Peer c = ctrl_->Accept(2000ms, &from);
    ASSERT_TRUE(c.ok());
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    EXPECT_STREQ(ip, "127.0.0.5");

    // 14 bytes: 8 of magic, 3 of command and length, then "u1" and its NUL.
    EXPECT_EQ(c.Read(14), Cat(Magic(), B({0x0F, 3, 0, 'u', '1', 0})));
    c.Send(Login(0x4F, {}));
    // The password, its NUL, the identity, its NUL.
    EXPECT_EQ(c.Read(34), Cat(Cat(Magic(), B({0x10, 23, 0})), Cat(Z("pw"), Z(kId))));
    c.Send(Login(0x50, {}));
    ASSERT_TRUE(t.WaitConnected(2s));
    // A terminal that dialled reports the local port of its control connection, which the listener
    // sees as the peer's port.
    EXPECT_EQ(t.port(), ntohs(from.sin_port));
    EXPECT_EQ(t.endpoint(), "127.0.0.5:" + std::to_string(ntohs(from.sin_port)));

    Peer f = ftp_->Accept();
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.Read(31), Cat(Cat(Magic(), B({0x44, 20, 0})), Z(kId)));
    f.Send(Text("SIZE x\r\n"));
    // "SIZE x" with CR and LF is 8 bytes. They are counted as received but get no reply, which the
    // Quiet check further down confirms.
    EXPECT_TRUE(t.WaitUntil([](const yrsim::Observed &o) { return o.stats.ftp_bytes == 8; }, 2s));

    // From here on the control connection is served like an accepted one.
    Bytes heart = Cat(Magic(), B({0x1A, 0xFF, 0, 0}));
    c.Send(heart);
    EXPECT_EQ(c.Read(12), heart);
    t.SendEvent(0x4008, 2);
    // Both numbers go out low byte first: 0x4008 becomes 08 40, and 2 becomes 2, 0, 0. That makes
    // a payload of 5, and 8 + 4 + 5 = 17 bytes in all.
    EXPECT_EQ(c.Read(17), Cat(Magic(), B({0x08, 0xFF, 5, 0, 0x08, 0x40, 2, 0, 0})));
    EXPECT_TRUE(f.Quiet(100ms));
    EXPECT_EQ(t.stats().accepts, 1);
    EXPECT_EQ(t.stats().logins, 1);

    // Assigning an empty Peer drops the old socket, so the terminal sees the library hang up.
    c = Peer();
    EXPECT_TRUE(t.WaitDisconnected(2s));
    EXPECT_EQ(t.stats().peer_closes, 1);
}

TEST_F(SimDial, RefusedLoginClosesAndNoFileTransferFollows) {
    struct Case {
        const char *name;
        bool refuse_user;
    };
    // Each answer is the request's command plus a flag: 0x40 accepts and 0x80 refuses, so 0x0F
    // gets 0x4F or 0x8F, and 0x10 gets 0x50 or 0x90. A new terminal per case starts the refusal
    // count at zero.
    for (const Case &k : {Case{"user refused", true}, Case{"password refused", false}}) {
        SCOPED_TRACE(k.name);
        Terminal &t = fleet_.Add(Config());
        Peer c = ctrl_->Accept();
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c.Read(14).size(), 14u);
        if (k.refuse_user) {
            c.Send(Login(0x8F, {}));
        } else {
            c.Send(Login(0x4F, {}));
            EXPECT_EQ(c.Read(34).size(), 34u);
            c.Send(Login(0x90, {}));
        }
        EXPECT_EQ(c.WaitClosed(), 0);
        EXPECT_TRUE(
            t.WaitUntil([](const yrsim::Observed &o) { return o.stats.login_refusals == 1; }, 2s));
        EXPECT_FALSE(t.connected());
        // Checked only after the refusal has been counted, so the 200 ms wait covers the time in
        // which a wrongly opened connection would arrive.
        EXPECT_FALSE(ftp_->Accept(200ms).ok());

        // Dialling again starts a fresh login.
        t.Dial();
        Peer again = ctrl_->Accept();
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.Read(14), Cat(Magic(), B({0x0F, 3, 0, 'u', '1', 0})));
    }
}

TEST_F(SimDial, FileTransferConnectionCanBeLeftOutOrDelayed) {
    yrsim::TerminalConfig none = Config();
    none.dial_ftp = false;
    yrsim::TerminalConfig late = Config();
    late.address = "127.0.0.6";
    late.dial_ftp_delay_ms = 300;
    for (const auto &cfg : {none, late}) {
        SCOPED_TRACE(cfg.dial_ftp ? "delayed" : "left out");
        Terminal &t = fleet_.Add(cfg);
        Peer c = ctrl_->Accept();
        ASSERT_TRUE(c.ok());
        c.Read(14);
        c.Send(Login(0x4F, {}));
        c.Read(34);
        c.Send(Login(0x50, {}));
        ASSERT_TRUE(t.WaitConnected(2s));
        auto logged_in = std::chrono::steady_clock::now();
        // With the connection left out, the accept has to run into its timeout, so a short one
        // keeps the test quick.
        Peer f = ftp_->Accept(cfg.dial_ftp ? 2000ms : 300ms);
        EXPECT_EQ(f.ok(), cfg.dial_ftp);
        if (cfg.dial_ftp) {
            // The clock starts after WaitConnected returns, slightly later than the login itself,
            // so 50 ms of the 300 ms delay are allowed as slack.
            EXPECT_GE(std::chrono::steady_clock::now() - logged_in, 250ms);
        }
    }
}

TEST_F(SimDial, NobodyListening) {
    yrsim::TerminalConfig c = Config();
    {
        // The listener must be gone before the terminal is added, or its dial would succeed. Only
        // the control port is replaced.
        Listener gone;  // a port that was free a moment ago and is closed now
        c.dial_port = gone.port();
    }
    Terminal &t = fleet_.Add(c);
    EXPECT_TRUE(
        t.WaitUntil([](const yrsim::Observed &o) { return o.stats.connect_failures == 1; }, 2s));
    EXPECT_FALSE(t.connected());
    // A dialled connection counts as an accept once it is established, as the first test shows; a
    // failed dial must not.
    EXPECT_EQ(t.stats().accepts, 0);
}

}  // namespace

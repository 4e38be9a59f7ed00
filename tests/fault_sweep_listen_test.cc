// The inbound login of listen mode with each of its socket sends and
// receives failed in turn: the terminal is announced at most once, only when
// it may be, nothing stays open, and it gets in on its next dial.
#include <cerrno>

#include "core/globals.h"
#include "fault_sweep.h"
#include "listen_fixture.h"

namespace {

using namespace std::chrono_literals;
using yr::FaultOp;

class FaultSweepListen : public yrtest::ListenFixture {
  protected:
    FaultSweepListen() : fnet_(yr::net::PosixNet(), &faults_) { yr::net::SetNetForTesting(&fnet_); }
    ~FaultSweepListen() override { yr::net::SetNetForTesting(nullptr); }
    void SetUp() override {
        ListenFixture::SetUp();
        YR_SetOpenHeartPkt(0);
    }
    void TearDown() override {
        faults_.Disarm();
        ListenFixture::TearDown();
    }

    int Announcements(const yrsim::Terminal &t) {
        std::string id = t.identity();
        int n = 0;
        for (const MsgInfo &m : events_)
            n += m.usMsgCode == YR_SOCKET_ON_CONNECT && m.usDataLen == 20 &&
                 std::string(reinterpret_cast<const char *>(m.ucData)) == id;
        return n;
    }
    void ForgetEvents() {
        events_.clear();
        taken_.clear();
    }
    // Closes the terminal's connection from this side, and waits until the
    // terminal has seen it.
    void Disconnect(yrsim::Terminal &t) {
        std::string ep = t.endpoint();
        ASSERT_EQ(YR_Disconnect(ep.data()), 1);
        ASSERT_NE(WaitCode(YR_SOCKET_DIS_CONNECT), nullptr);
        ASSERT_TRUE(t.WaitDisconnected(2000ms));
    }
    // Dials until the terminal is announced.
    void GetIn(yrsim::Terminal &t) {
        for (int i = 0; i < 3 && Announcements(t) == 0; ++i) {
            t.Dial();
            Announced(t, 2000ms);
        }
        ASSERT_EQ(Announcements(t), 1) << "the terminal does not get in again";
    }
    // Nothing open beyond what a served terminal holds.
    void Settled(int fds) {
        for (int i = 0; i < 400 && yrtest::OpenDescriptors() != fds; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(yrtest::OpenDescriptors(), fds) << "descriptors left open";
    }

    // Each sweep dials from an address of its own, apart from other tests.
    void Sweep(const yrtest::FaultKind &kind, const char *address);

    yr::FaultInjector faults_;
    yr::FaultNet fnet_;
};

// Counts the calls of a clean login, then fails each in turn.
void FaultSweepListen::Sweep(const yrtest::FaultKind &kind, const char *address) {
    yr::gunDefNetTimeout = 1;  // an unpaired login is let go in a second
    faults_.Arm({});
    yrsim::Terminal &t = fleet_.Add(Dialler(address));
    ASSERT_NE(Announced(t), nullptr);
    uint64_t count = faults_.Calls(kind.op);
    std::printf("[sweep] inbound login, clean: socket send %llu, socket receive %llu\n",
                static_cast<unsigned long long>(faults_.Calls(FaultOp::kSocketSend)),
                static_cast<unsigned long long>(faults_.Calls(FaultOp::kSocketRecv)));
    ASSERT_GT(count, 0u);
    int fds = yrtest::SettledDescriptors();
    for (uint64_t n : yrtest::CallsToFail(count, 16)) {
        SCOPED_TRACE(std::string(kind.name) + ", call " + std::to_string(n));
        Disconnect(t);
        ForgetEvents();
        faults_.Arm({kind.op, n, kind.error, kind.sticky});
        int closes = t.stats().peer_closes;
        t.Dial();
        // Announced, or let go by the library.
        for (int i = 0; i < 300 && Announcements(t) == 0 && t.stats().peer_closes == closes; ++i)
            CountFor(0, 10ms);
        faults_.Disarm();
        CountFor(0, 50ms);
        int announced = Announcements(t);
        bool cut = CountFor(YR_SOCKET_DIS_CONNECT, 0ms) > 0;
        std::printf("[sweep] inbound login | %s | n=%llu | announced %d%s | failed %llu\n",
                    kind.name, static_cast<unsigned long long>(n), announced,
                    cut ? " +disconnect" : "", static_cast<unsigned long long>(faults_.Failed()));
        EXPECT_LE(announced, 1);
        if (faults_.Failed() == 0 || kind.error == EAGAIN) {
            // Not reached, or read again when ready: the login goes through.
            EXPECT_EQ(announced, 1);
        } else if (announced) {
            // Only a call of the served connection, which it then closes.
            EXPECT_TRUE(cut) << "announced although its login failed";
        }
        if (cut || !announced) {
            ASSERT_TRUE(t.WaitDisconnected(3000ms));
            ForgetEvents();
            GetIn(t);
        }
        Settled(fds);
    }
}

TEST_F(FaultSweepListen, SendFails) {
    Sweep({"send ECONNRESET once", FaultOp::kSocketSend, ECONNRESET, false}, "127.0.0.41");
}

TEST_F(FaultSweepListen, ReceiveResets) {
    Sweep({"recv ECONNRESET from then on", FaultOp::kSocketRecv, ECONNRESET, true}, "127.0.0.42");
}

TEST_F(FaultSweepListen, ReceiveFindsNothingYet) {
    Sweep({"recv EAGAIN", FaultOp::kSocketRecv, EAGAIN, false}, "127.0.0.43");
}

}  // namespace

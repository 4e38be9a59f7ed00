// A started library in listen mode on a free port P (P + 1 and P + 2 free
// too), and simulated terminals that dial it.
#pragma once

#include <string>

#include "lib_fixture.h"
#include "sim_peer.h"
#include "transport/connections.h"

namespace yrtest {

class ListenFixture : public LibFixture {
  protected:
    void SetUp() override {
        yr::ResetModeForTesting();
        LibFixture::SetUp();
        // Other tests running at once take ports too: a port found free may
        // be gone by the time the library binds it.
        int rc = -1;
        for (int i = 0; i < 20 && rc != 1; ++i) {
            ASSERT_TRUE(FindPorts());
            std::string u = kUser, p = kPassword, mode = "listen";
            rc = YR_Connect(u.data(), p.data(), mode.data(), port_);
        }
        ASSERT_EQ(rc, 1);
        ASSERT_EQ(yr::gucListenMode.load(), 1);
    }
    void TearDown() override {
        LibFixture::TearDown();
        yr::ResetModeForTesting();
    }

    // P, P + 1 and P + 2 were free a moment ago.
    bool FindPorts() {
        for (int i = 0; i < 50; ++i) {
            simtest::Listener first;
            if (!first.ok() || first.port() > 65530) continue;
            uint16_t p = first.port();
            simtest::Listener data(static_cast<uint16_t>(p + 1)), ftp(static_cast<uint16_t>(p + 2));
            if (!data.ok() || !ftp.ok()) continue;
            port_ = p;
            return true;
        }
        return false;
    }

    yrsim::TerminalConfig Dialler(const std::string &address, const std::string &identity = {}) {
        yrsim::TerminalConfig c;
        c.address = address;
        c.user = kUser;
        c.password = kPassword;
        c.identity = identity;
        c.dial = true;
        c.dial_address = "127.0.0.1";
        c.dial_port = port_;
        return c;
    }

    // The announcement of a dialled terminal, by its identity.
    const MsgInfo *Announced(const yrsim::Terminal &t, std::chrono::milliseconds timeout = 8000ms) {
        std::string id = t.identity();
        return WaitEvent(
            [&](const MsgInfo &m) {
                return m.usMsgCode == YR_SOCKET_ON_CONNECT && m.usDataLen == 20 &&
                       std::string(reinterpret_cast<const char *>(m.ucData)) == id;
            },
            timeout);
    }

    static constexpr const char *kUser = "lu";
    static constexpr const char *kPassword = "lpw";
    uint16_t port_ = 0;
    yrsim::Fleet fleet_;
};

}  // namespace yrtest

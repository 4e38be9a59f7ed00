// A started library connected to one simulated terminal, for the catalogue
// and user-database tests: this PC's address is fixed, the save path exists.
#pragma once

#include <cstring>
#include <string>

#include "lib_fixture.h"
#include "platform/local_address.h"
#include "transport/connections.h"

namespace yrtest {

inline constexpr const char *kOwnAddress = "192.168.7.9";

class QueryFixture : public LibFixture {
  protected:
    void SetUp() override {
        yr::SetLocalAddressForTesting(kOwnAddress);
        LibFixture::SetUp();
        char save[] = "C:\\record";
        YR_SetSavePath(save);
        ASSERT_TRUE(Connect(t_));
        ep_ = t_.endpoint();
    }
    void TearDown() override {
        LibFixture::TearDown();
        yr::SetLocalAddressForTesting(nullptr);
    }

    yr::ClientSockInfo *Slot() {
        uint16_t port = 0;
        std::string copy = ep_;
        uint32_t addr = yr::ParseIpPort(copy.data(), &port);
        return yr::FindConnection(addr, port);
    }
    // The text of an event's data up to its NUL.
    static std::string DataText(const MsgInfo *m) {
        return m ? std::string(reinterpret_cast<const char *>(m->ucData),
                               strnlen(reinterpret_cast<const char *>(m->ucData), m->usDataLen))
                 : std::string("<no event>");
    }
    static uint32_t DataU32(const MsgInfo *m) {
        uint32_t v = 0;
        if (m && m->usDataLen >= 4) std::memcpy(&v, m->ucData, 4);
        return v;
    }
    // Events so far no longer count for WaitEvent and CountFor.
    void ForgetEvents() {
        events_.clear();
        taken_.clear();
    }
    // Waits until the terminal has recorded `count` packets of a command.
    bool WaitPackets(uint8_t cmd, size_t count, std::chrono::milliseconds timeout = 3000ms) {
        return t_.WaitUntil(
            [&](const yrsim::Observed &o) {
                size_t n = 0;
                for (const auto &p : o.packets) n += p.cmd == cmd;
                return n >= count;
            },
            timeout);
    }

    yrsim::Fleet fleet_;
    yrsim::Terminal &t_ = fleet_.Add({.address = "127.0.0.3"});
    std::string ep_;
    ScopedFakeEnv fake_;  // outlives the library: it is stopped in TearDown
};

}  // namespace yrtest

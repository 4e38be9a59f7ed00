// A started library against simulated terminals: events collected as they
// arrive, the log readable, everything bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "sim/fleet.h"
#include "test_util.h"
#include "yrsocket.h"

namespace yrtest {

using namespace std::chrono_literals;

class LibFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetLogForTesting();
        YR_SetBugMsg(1);
        YR_SetOpenHeartPkt(1);
        yr::gunDefNetTimeout = 5;
        ASSERT_EQ(YR_InitializeSystem(), 0u);
    }
    void TearDown() override {
        YR_CloseSystem();
        YR_SetOpenHeartPkt(1);
        yr::gunDefNetTimeout = 5;
        yr::ResetLogForTesting();
    }

    // Takes the first event not yet taken for which pred holds, polling for
    // it until the time-out (nullptr). Every polled event stays in events_.
    const MsgInfo *WaitEvent(const std::function<bool(const MsgInfo &)> &pred,
                             std::chrono::milliseconds timeout = 3000ms) {
        for (size_t i = 0; i < events_.size(); ++i) {
            if (!taken_[i] && pred(events_[i])) {
                taken_[i] = true;
                return &events_[i];
            }
        }
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            MsgInfo m;
            if (YR_GetMessageForWindows(0, &m) != 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            events_.push_back(m);
            taken_.push_back(false);
            if (pred(m)) {
                taken_.back() = true;
                return &events_.back();
            }
        }
        return nullptr;
    }
    const MsgInfo *WaitCode(uint16_t code, std::chrono::milliseconds timeout = 3000ms) {
        return WaitEvent([code](const MsgInfo &m) { return m.usMsgCode == code; }, timeout);
    }
    // Collects events for a while; the number with this code.
    int CountFor(uint16_t code, std::chrono::milliseconds how_long) {
        auto end = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < end) {
            MsgInfo m;
            if (YR_GetMessageForWindows(0, &m) == 0) {
                events_.push_back(m);
                taken_.push_back(false);
            } else
                std::this_thread::sleep_for(1ms);
        }
        int n = 0;
        for (const MsgInfo &m : events_)
            if (m.usMsgCode == code) ++n;
        return n;
    }

    // The whole diagnostic log of this test.
    std::string Log() const {
        std::string all;
        std::error_code ec;
        for (auto &e :
             std::filesystem::recursive_directory_iterator(root_.path() + "/c/yrsock_log", ec)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
    bool LogHas(const std::string &text) const { return Log().find(text) != std::string::npos; }

    // Connects to a terminal and waits for the connect event.
    bool Connect(yrsim::Terminal &t, const char *user = "admin", const char *password = "admin") {
        std::string u = user, p = password, a = t.address();
        if (YR_Connect(u.data(), p.data(), a.data(), t.port()) != 1) return false;
        const MsgInfo *m = WaitEvent([&](const MsgInfo &e) {
            return (e.usMsgCode == YR_SOCKET_ON_CONNECT || e.usMsgCode == YR_SOCKET_DIS_CONNECT) &&
                   t.address() == e.szIpAddr && e.usPort == t.port();
        });
        return m && m->usMsgCode == YR_SOCKET_ON_CONNECT;
    }

    TempRoot root_;
    std::deque<MsgInfo> events_;  // stable addresses while it grows
    std::vector<bool> taken_;
};

}  // namespace yrtest

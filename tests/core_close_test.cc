// A host may start and close the library any number of times: after each
// close no descriptor and no thread of the library is left.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/fleet.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;

int CountEntries(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

bool WaitEvent(uint16_t code, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    MsgInfo m;
    while (std::chrono::steady_clock::now() < end) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (m.usMsgCode == code) return true;
    }
    return false;
}

// Waits a bounded time for a count to come back to what it was.
int Settled(const char *dir, int want) {
    int n = CountEntries(dir);
    for (int i = 0; i < 200 && n != want; ++i) {
        std::this_thread::sleep_for(10ms);
        n = CountEntries(dir);
    }
    return n;
}

TEST(CoreClose, NoDescriptorOrThreadLeftAfterEachSession) {
    yrtest::TempRoot root;
    yrsim::Fleet fleet;
    yrsim::Terminal &t = fleet.Add({});
    int fds = CountEntries("/proc/self/fd");
    int threads = CountEntries("/proc/self/task");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(YR_InitializeSystem(), 0u);
        std::string user = "admin", pass = "admin", addr = t.address();
        ASSERT_EQ(YR_Connect(user.data(), pass.data(), addr.data(), t.port()), 1);
        ASSERT_TRUE(WaitEvent(YR_SOCKET_ON_CONNECT, 3000ms)) << round;
        std::string ep = t.endpoint();
        ASSERT_EQ(YR_GetTerminalID(ep.data(), 0), 1);
        ASSERT_TRUE(WaitEvent(YR_SOCKET_GET_TERMINAL_ID_OK, 3000ms)) << round;
        ASSERT_EQ(YR_CloseSystem(), 0);
        ASSERT_TRUE(t.WaitDisconnected(2000ms)) << round;
        EXPECT_EQ(Settled("/proc/self/fd", fds), fds) << "descriptors after round " << round;
        EXPECT_EQ(Settled("/proc/self/task", threads), threads) << "threads after round " << round;
    }
}

// A download cut off by the close leaves none of its files open.
TEST(CoreClose, NoFileLeftOpenByADownloadCutOffByTheClose) {
    yrtest::TempRoot root;
    yrsim::Fleet fleet;
    yrsim::Terminal &t = fleet.Add({});
    t.AddFile("\\rec\\long.wav", std::vector<uint8_t>(5000, 7));
    t.SetReply(0x03, yrsim::Reply::Silent());  // the first block never comes
    int fds = CountEntries("/proc/self/fd");
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    std::string user = "admin", pass = "admin", addr = t.address();
    ASSERT_EQ(YR_Connect(user.data(), pass.data(), addr.data(), t.port()), 1);
    ASSERT_TRUE(WaitEvent(YR_SOCKET_ON_CONNECT, 3000ms));
    std::string ep = t.endpoint(), dev = "\\rec\\long.wav", local = "C:\\record\\long.wav";
    ASSERT_EQ(YR_DownloadFile2(ep.data(), dev.data(), local.data()), 1);
    ASSERT_TRUE(t.WaitForPacket(0x03, 2000ms).has_value());
    ASSERT_EQ(YR_CloseSystem(), 0);
    ASSERT_TRUE(t.WaitDisconnected(2000ms));
    EXPECT_EQ(Settled("/proc/self/fd", fds), fds);
}

}  // namespace

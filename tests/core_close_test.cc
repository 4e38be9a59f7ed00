// A host may start and close the library any number of times: after each
// close no descriptor and no thread of the library is left.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/globals.h"
#include "core/lifecycle.h"
#include "platform/local_address.h"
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

// The catalogue search and the user-database query wait for their first
// answer even through a shut-down; once the transport has stopped no answer
// can come, so the close must not wait out the connection's time-out.
TEST(CoreClose, QueryWorkersDoNotHoldTheCloseForTheirTimeOut) {
    struct Case {
        const char *name;
        uint8_t cmd;
        std::function<int32_t(std::string &)> start;
    };
    const Case cases[] = {
        {"catalogue search", 0x26,
         [](std::string &ep) {
             char d0[] = "2014-01-01", t0[] = "00:00:00", d1[] = "2014-12-31", t1[] = "23:59:59";
             char name[] = "q.txt";
             return YR_QueryFile(ep.data(), d0, t0, d1, t1, 0, 0, name);
         }},
        {"user-database query", 0x52,
         [](std::string &ep) {
             char q[] = "select * from users";
             return YR_StartQueryUserDB(ep.data(), q);
         }},
    };
    yrtest::TempRoot root;
    yr::SetLocalAddressForTesting("192.168.7.9");
    const uint32_t old_timeout = yr::gunDefNetTimeout.load();
    yr::gunDefNetTimeout = 30;
    for (const Case &c : cases) {
        yrsim::Fleet fleet;
        yrsim::Terminal &t = fleet.Add({});
        t.SetReply(c.cmd, yrsim::Reply::Silent());
        ASSERT_EQ(YR_InitializeSystem(), 0u) << c.name;
        std::string user = "admin", pass = "admin", addr = t.address();
        ASSERT_EQ(YR_Connect(user.data(), pass.data(), addr.data(), t.port()), 1) << c.name;
        ASSERT_TRUE(WaitEvent(YR_SOCKET_ON_CONNECT, 3000ms)) << c.name;
        std::string ep = t.endpoint();
        ASSERT_EQ(c.start(ep), 1) << c.name;
        ASSERT_TRUE(t.WaitForPacket(c.cmd, 3000ms).has_value()) << c.name;
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(YR_CloseSystem(), 0) << c.name;
        // Far below the 30 s time-out, with room for a slow sanitizer build.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.name;
    }
    yr::gunDefNetTimeout = old_timeout;
    yr::SetLocalAddressForTesting(nullptr);
}

// A command called while the library closes: once the close has seen no
// thread left it frees the connections, so a worker started then must not run.
TEST(CoreClose, NoWorkerStartsOnceClosed) {
    yrtest::TempRoot root;
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    ASSERT_EQ(YR_CloseSystem(), 0);
    std::atomic<bool> ran{false};
    bool started = yr::StartLibraryThread(
        [](void *arg) {
            static_cast<std::atomic<bool> *>(arg)->store(true);
            yr::ThreadExit();
        },
        &ran);
    EXPECT_FALSE(started);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(yr::LiveThreadCount(), 0u);
}

}  // namespace

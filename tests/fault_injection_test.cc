// The fault-injection wrappers themselves: which call of a kind fails, with
// which errno, only below the path prefix, and what stays open.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "test_util.h"

namespace {

using yr::FaultOp;

TEST(FaultInjection, PlannedCallFailsOnceOrFromThenOn) {
    yrtest::TempRoot root;
    yr::FaultInjector faults;
    yr::FaultEnv env(yr::PosixEnv(), &faults, "C:\\in");
    ASSERT_TRUE(env.CreateFolder("C:\\in"));
    struct Case {
        uint64_t nth;
        bool sticky;
        std::vector<bool> fails;  // for five writes in a row
    } cases[] = {
        {0, false, {false, false, false, false, false}},
        {2, false, {false, true, false, false, false}},
        {2, true, {false, true, true, true, true}},
        {9, true, {false, false, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.nth) + (c.sticky ? " sticky" : ""));
        faults.Arm({FaultOp::kFileWrite, c.nth, ENOSPC, c.sticky});
        std::unique_ptr<yr::File> f = env.Open("C:\\in\\a", yr::OpenMode::kCreateAlways);
        ASSERT_TRUE(f);
        uint64_t failed = 0;
        for (bool fails : c.fails) {
            errno = 0;
            int64_t r = f->WriteAt(0, "x", 1);
            EXPECT_EQ(r, fails ? -1 : 1);
            if (fails) {
                EXPECT_EQ(errno, ENOSPC);
            }
            failed += fails;
        }
        EXPECT_EQ(faults.Calls(FaultOp::kFileWrite), 5u);
        EXPECT_EQ(faults.Calls(FaultOp::kFileOpen), 1u);
        EXPECT_EQ(faults.Failed(), failed);
        EXPECT_EQ(faults.FirstFailedTarget(), failed ? "C:\\in\\a" : "");
        EXPECT_EQ(env.OpenFiles(), 1);
    }
    EXPECT_EQ(env.OpenFiles(), 0);
}

TEST(FaultInjection, OnlyFilesBelowThePrefixCount) {
    yrtest::TempRoot root;
    yr::FaultInjector faults;
    yr::FaultEnv env(yr::PosixEnv(), &faults, "C:\\in");
    faults.Arm({FaultOp::kFileOpen, 1, EACCES, true});
    EXPECT_TRUE(env.Open("C:\\out", yr::OpenMode::kCreateAlways));
    EXPECT_TRUE(env.CreateFolder("C:\\other"));
    EXPECT_EQ(faults.Calls(FaultOp::kFileOpen), 0u);
    errno = 0;
    EXPECT_FALSE(env.Open("C:\\in", yr::OpenMode::kCreateAlways));
    EXPECT_EQ(errno, EACCES);
    // Failed without calling through: nothing was made.
    EXPECT_FALSE(yrtest::FileExists(root.Native("C:\\in")));
    faults.Arm({FaultOp::kFolderCreate, 1, EACCES, false});
    EXPECT_FALSE(env.CreateFolder("C:\\in"));
    EXPECT_FALSE(yrtest::FileExists(root.Native("C:\\in")));
    EXPECT_TRUE(env.CreateFolder("C:\\in"));
    faults.Disarm();
    EXPECT_TRUE(env.Open("C:\\in\\b", yr::OpenMode::kCreateAlways));
    EXPECT_EQ(env.OpenFiles(), 0);
}

TEST(FaultInjection, SocketCallsFailWithoutReachingTheSocket) {
    yr::FaultInjector faults;
    yr::FaultNet net(yr::net::PosixNet(), &faults);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    faults.Arm({FaultOp::kSocketSend, 1, ECONNRESET, false});
    errno = 0;
    EXPECT_EQ(net.SendOnce(sv[0], "ab", 2), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(net.Send(sv[0], "cd", 2), 2);
    faults.Arm({FaultOp::kSocketRecv, 1, EAGAIN, false});
    char buf[8] = {};
    EXPECT_EQ(net.Recv(sv[1], buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    // The failed receive left the bytes where they were; the failed send sent none.
    EXPECT_EQ(net.Recv(sv[1], buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(faults.Calls(FaultOp::kSocketRecv), 2u);
    EXPECT_EQ(faults.Calls(FaultOp::kSocketSend), 0u);  // counted since the last plan
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

// The shared open byte is seen by every process, and a process that dies
// holding it does not block the others.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/env.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

int ProbeGet() {
    std::string out;
    std::string cmd = YR_SHARED_OPEN_PROBE;
    cmd += " get";
    EXPECT_EQ(yrtest::RunCommand(cmd, &out), 0);
    return std::atoi(out.c_str());
}

TEST(CoreSharedOpen, SeenByAnotherProcess) {
    yrtest::TempRoot root;
    YR_SetBugMsg(0);
    EXPECT_EQ(ProbeGet(), 0);
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(ProbeGet(), 1);
    ASSERT_EQ(YR_CloseSystem(), 0);
    EXPECT_EQ(ProbeGet(), 0);
    YR_SetBugMsg(1);
}

TEST(CoreSharedOpen, AProcessThatDiesReleasesIt) {
    yrtest::TempRoot root;
    const pid_t pid = yrtest::StartSharedOpenHolder();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(yr::GetEnv()->GetSharedOpen(), 1);
    // Killed the hard way: no clean-up code of the library runs.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(yr::GetEnv()->GetSharedOpen(), 0);
}

}  // namespace

// Listen mode (in a process of its own) and name resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"
#include "yrsocket.h"

TEST(TransportMode, ListenModeOpensBothPorts) {
    yrtest::TempRoot root;
    std::string out;
    // A port from the pid keeps parallel runs apart.
    int port = 20000 + (getpid() % 20000);
    int rc = yrtest::RunCommand(std::string(YR_LISTEN_PROBE) + " " + std::to_string(port), &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("ok   the file-transfer port (P + 2) listens"), std::string::npos) << out;
}

TEST(TransportMode, GetIPByName) {
    char host[] = "localhost", out[16];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(YR_GetIPByName(host, out), 1);
    EXPECT_STREQ(out, "127.0.0.1");
    char bad[] = "no-such-host.invalid";
    EXPECT_EQ(YR_GetIPByName(bad, out), -1);
}

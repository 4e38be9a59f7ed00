// Listen mode (in a process of its own) and name resolution.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "test_util.h"
#include "yrsocket.h"

namespace {

// Whether a port can be listened on right now, on every address as listen mode does.
bool PortFree(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

}  // namespace

TEST(TransportMode, ListenModeOpensBothPorts) {
    yrtest::TempRoot root;
    std::string out;
    int rc = -1;
    // Other tests open connections at the same time, so a port taken between the
    // look and the probe's bind is tried again with another one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int port = 20000 + static_cast<int>((getpid() * 7919L + attempt * 104729L) % 12000);
        if (!PortFree(port) || !PortFree(port + 2)) continue;
        std::string cmd = YR_LISTEN_PROBE;
        cmd += " " + std::to_string(port);
        rc = yrtest::RunCommand(cmd, &out);
        if (out.find("FAIL an empty address opens listen mode") == std::string::npos) break;
    }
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

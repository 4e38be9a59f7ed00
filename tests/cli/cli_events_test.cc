// yrctl events: outbound and listen mode, text and JSON lines.
#include <future>

#include "cli_fixture.h"
#include "yrsocket.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

// Tests how yrctl events prints what terminals send, as text and as JSON lines. WithEvents runs
// the command on a second thread, since it blocks until its count or time is reached, and sends
// three events once the terminal is connected. The connect event comes first, which is why callers
// pass a count of 4. The last test swaps the roles: yrctl listens and a simulated terminal dials
// in.
class CliEvents : public CliTerminal {
  protected:
    // Runs `events` in the background; once it has logged in the terminal
    // sends a ring on line 3, a caller number on line 1 and binary data.
    Result WithEvents(std::vector<std::string> args) {
        // The lambda holds args by reference, which is sound because run.get() waits for it before
        // this function returns.
        auto run = std::async(std::launch::async, [&] { return Run(args); });
        // EXPECT rather than ASSERT: gtest's fatal assertions need a void function, and this one
        // returns a Result.
        EXPECT_TRUE(t_->WaitConnected(5000ms));
        t_->SendEvent(YR_SOCKET_ON_RING, 3, {'2'});
        t_->SendEvent(YR_SOCKET_ON_CID_FSK, 1, Bytes("0123456789"));
        // Bytes such as 0x01 and 0xFE are not text, so this event exercises the hex form.
        t_->SendEvent(YR_SOCKET_ON_RECORD_OPEN_CIRCLE, 0, {0x01, 0xFE, 0x00, 0x7F});
        return run.get();
    }
};

TEST_F(CliEvents, OutboundLinesDecodeTextsAndShowOtherDataInHex) {
    Result r = WithEvents({"events", ep_, "--count", "4", "--seconds", "10"});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_NE(lines[0].find(ep_ + " "), std::string::npos);
    EXPECT_NE(lines[0].find("YR_SOCKET_ON_CONNECT"), std::string::npos);
    EXPECT_NE(lines[1].find("YR_SOCKET_ON_RING"), std::string::npos);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), "ch=3   2");
    EXPECT_NE(lines[2].find("YR_SOCKET_ON_CID_FSK"), std::string::npos);
    EXPECT_NE(lines[2].find("ch=1   0123456789"), std::string::npos);
    EXPECT_NE(lines[3].find("YR_SOCKET_ON_RECORD_OPEN_CIRCLE"), std::string::npos);
    EXPECT_NE(lines[3].find("hex:01fe007f"), std::string::npos) << lines[3];
    // time first: "YYYY-MM-DD hh:mm:ss.mmm"
    EXPECT_EQ(lines[0][4], '-');
    // "YYYY-MM-DD hh:mm:ss" takes 19 characters, indexes 0 to 18, so the milliseconds' dot stands
    // at 19.
    EXPECT_EQ(lines[0][19], '.');
}

TEST_F(CliEvents, JsonOneObjectPerLine) {
    Result r = WithEvents({"events", ep_, "--json", "--count", "4", "--seconds", "10"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // An event without a channel shows null, and with length 0 the object closes without a data or
    // hex key.
    EXPECT_NE(r.out.find("\"terminal\":\"" + ep_ +
                         "\",\"event\":\"YR_SOCKET_ON_CONNECT\","
                         "\"code\":\"0x4001\",\"channel\":null,\"length\":0}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"event\":\"YR_SOCKET_ON_RING\",\"code\":\"0x400A\",\"channel\":3,"
                         "\"length\":1,\"data\":\"2\"}"),
              std::string::npos)
        << r.out;
    // The length counts bytes, not digits: 4 bytes appear as 8 hex characters.
    EXPECT_NE(r.out.find("\"channel\":0,\"length\":4,\"hex\":\"01fe007f\"}"), std::string::npos);
}

TEST_F(CliEvents, SecondsStopAQuietStream) {
    auto start = std::chrono::steady_clock::now();
    // With no --count given, the time limit alone ends the run, and that still counts as success.
    Result r = Run({"events", ep_, "--seconds", "1"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(r.out.find("YR_SOCKET_ON_CONNECT"), std::string::npos);
}

TEST_F(CliEvents, ATerminalThatIsNotThereIsADisconnectEvent) {
    // With the terminal no longer accepting connections, the failed attempt is itself reported as
    // an event and satisfies --count 1.
    t_->StopListening();
    Result r = Run({"events", ep_, "--count", "1", "--seconds", "10"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("YR_SOCKET_DIS_CONNECT"), std::string::npos) << r.out;
}

TEST(CliEventsListen, TerminalsDialInAndTheirIdentityIsShown) {
    RootDir root;
    // A port with its port + 2 free, as far as one can tell beforehand.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Below the range of the library tests (20000 + pid % 20000) and the ephemeral ports.
        int port = 19000 + static_cast<int>((getpid() * 7 + attempt * 131) % 990);
        auto run = std::async(std::launch::async, [&] {
            return Yrctl(
                {"events", "--listen", std::to_string(port), "--count", "1", "--seconds", "10"},
                root.path());
        });
        yrsim::Fleet fleet;
        yrsim::TerminalConfig c;
        c.address = "127.0.0.5";
        c.dial = true;
        c.dial_address = "127.0.0.1";
        c.dial_port = static_cast<uint16_t>(port);
        c.identity = "CLI-LISTEN-IDENT-19";
        std::this_thread::sleep_for(200ms);  // the library listens
        yrsim::Terminal &t = fleet.Add(c);
        // Waits up to 20 times 250 ms, dialling again after each miss, in case the first attempt
        // came before the library was listening. These 5 seconds fit within the command's 10.
        for (int i = 0; i < 20 && !t.WaitConnected(250ms); ++i) t.Dial();
        Result r = run.get();
        if (r.exit == 2) continue;  // the port was taken
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.out.find("YR_SOCKET_ON_CONNECT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("CLI-LISTEN-IDENT-19"), std::string::npos) << r.out;
        return;
    }
    // Reached only when five different ports in a row made yrctl exit with 2.
    FAIL() << "no free port to listen on";
}

}  // namespace
}  // namespace clitest

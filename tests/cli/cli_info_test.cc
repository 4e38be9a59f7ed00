// yrctl info: every query's result, refusals, silence, failed logins.
#include "cli_fixture.h"

namespace clitest {
namespace {

using yrsim::Reply;
using CliInfo = CliTerminal;

// Runs yrctl info against the in-process terminal and compares the printed report, line by line,
// with what the model holds. The later tests script one reply or the login, then check how a
// single failure shows up in the report, in stderr and in the exit code. A failed query does not
// stop the rest, so a report can be partly filled while the exit code is not 0.
TEST_F(CliInfo, PrintsEveryQueryReadably) {
    t_->EditModel([](yrsim::Model &m) { m.lines[2] = yrsim::LineState::kRecording; });
    Result r = Run({"info", ep_, "--channel", "2"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("identity               " + t_->identity() + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("application version    YRSIM 1.0.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("device id (new2)       YRSIM-NEW2\n"), std::string::npos);
    EXPECT_NE(r.out.find("disk                   total 65536 MB, free 40960 MB\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("backup disk            total 32768 MB, free 30000 MB\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("lines                  0:idle 1:idle 2:recording 3:idle"),
              std::string::npos);
    EXPECT_NE(r.out.find("line voltages          480 480 80 480"), std::string::npos);
    EXPECT_NE(r.out.find("hardware record        "), std::string::npos);
    EXPECT_NE(r.out.find("channel status         0203"), std::string::npos);
    EXPECT_NE(r.out.find("library                3.10.0.9"), std::string::npos);
    // The label is padded to 23 columns, so index 27 is the fifth character of the value: the dash
    // after a four-digit year. Only this shape is checked because the clock value is not known in
    // advance.
    std::string time_line = r.out.substr(r.out.find("time                   "));
    EXPECT_EQ(time_line[27], '-') << time_line;
}

TEST_F(CliInfo, ARefusedQueryIsExitThreeAndTheOthersStillRun) {
    // Command 0x44 is the identity query, so only that line of the report may fail.
    t_->SetReply(0x44, Reply::Error(2));
    Result r = Run({"info", ep_});
    EXPECT_EQ(r.exit, 3);
    EXPECT_NE(r.out.find("identity               (failed: exit 3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("application version    YRSIM 1.0.0"), std::string::npos);
    EXPECT_NE(r.err.find("YR_SOCKET_GET_TERMINAL_ID_FAILED"), std::string::npos);
}

TEST_F(CliInfo, ASilentTerminalIsExitFour) {
    t_->SetReply(0x44, Reply::Silent());
    Result r = Run({"info", ep_, "--timeout", "1"});
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("identity               (failed: exit 4)"), std::string::npos);
    EXPECT_NE(r.err.find("no answer within the time-out"), std::string::npos);
}

TEST_F(CliInfo, AWrongPasswordOrNoTerminalIsExitTwo) {
    Result r = Run({"info", ep_, "--password", "wrong", "--timeout", "3"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("cannot connect to " + ep_), std::string::npos) << r.err;
    // The login is replaced on the running terminal, which shows that --user and --password reach
    // it.
    t_->SetCredentials("operator", "secret");
    r = Run({"info", ep_, "--user", "operator", "--password", "secret"});
    EXPECT_EQ(r.exit, 0) << r.err;
    t_->StopListening();
    EXPECT_EQ(Run({"info", ep_, "--timeout", "3"}).exit, 2);
}

}  // namespace
}  // namespace clitest

// yrctl set-time, reboot, set-timeout, get-config, set-config.
#include "cli_fixture.h"

namespace clitest {
namespace {

using yrsim::Reply;
using CliSettings = CliTerminal;

// Changes settings through yrctl and then reads the terminal's model to see what arrived, so that
// the printed confirmation is not taken as proof. Configuration records travel as whole binary
// files: read one, alter a byte, write it back and compare it with the model. The remaining checks
// separate bad local files (exit 5) from bad arguments (exit 1) and silence (exit 4).
TEST_F(CliSettings, SetTimeSendsTheTextGivenOrNow) {
    Result r = Run({"set-time", ep_, "2020-01-02 03:04:05"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "time set: 2020-01-02 03:04:05\n");
    std::string sent;
    t_->EditModel([&](yrsim::Model &m) { sent = m.date_time; });
    // Only the start is compared, since the offset after "UTC" depends on the time zone of the
    // machine.
    EXPECT_EQ(sent.rfind("2020-01-02 03:04:05 UTC", 0), 0u) << sent;
    ASSERT_EQ(Run({"set-time", ep_}).exit, 0);
    t_->EditModel([&](yrsim::Model &m) { sent = m.date_time; });
    // The current time cannot be predicted, so its layout is tested: a dash at index 4, a colon at
    // 13, and something after the 19 characters of date and time.
    EXPECT_EQ(sent.size() > 19 && sent[4] == '-' && sent[13] == ':', true) << sent;
    t_->SetReply(0x1F, Reply::Silent());
    EXPECT_EQ(Run({"set-time", ep_, "--timeout", "1"}).exit, 4);
}

TEST_F(CliSettings, RebootAndTimeout) {
    Result r = Run({"reboot", ep_});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "rebooting: " + ep_ + "\n");
    int reboots = 0;
    t_->EditModel([&](yrsim::Model &m) { reboots = m.reboots; });
    EXPECT_EQ(reboots, 1);
    r = Run({"set-timeout", ep_, "30"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "network time-out set: 30 s\n");
    EXPECT_EQ(Run({"set-timeout", ep_, "soon"}).exit, 1);
}

TEST_F(CliSettings, ConfigRecordsRoundTripThroughFiles) {
    std::string file = Path("global.bin");
    Result r = Run({"get-config", ep_, file});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "global record: 374 bytes to " + file + "\n");
    std::string rec = ReadFile(file);
    std::vector<uint8_t> model;
    t_->EditModel([&](yrsim::Model &m) { model = m.global_cfg; });
    EXPECT_EQ(Bytes(rec), model);

    // One altered byte makes the written record differ from the one the terminal already had;
    // otherwise a set-config that did nothing would pass.
    rec[10] = 'X';
    WriteFile(file, rec);
    r = Run({"set-config", ep_, file, "--save"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "global record set from " + file + "\nini file saved\n");
    int saves = 0;
    t_->EditModel([&](yrsim::Model &m) {
        model = m.global_cfg;
        saves = m.saves;
    });
    EXPECT_EQ(Bytes(rec), model);
    EXPECT_EQ(saves, 1);

    std::string ch = Path("channel2.bin");
    ASSERT_EQ(Run({"get-config", ep_, ch, "--channel", "2"}).exit, 0);
    std::string crec = ReadFile(ch);
    ASSERT_EQ(crec.size(), 1006u);
    crec[0] = 'Y';
    WriteFile(ch, crec);
    ASSERT_EQ(Run({"set-config", ep_, ch, "--channel", "2"}).exit, 0);
    t_->EditModel([&](yrsim::Model &m) { model = m.channel_cfg[2]; });
    EXPECT_EQ(Bytes(crec), model);
}

TEST_F(CliSettings, BadRecordFilesAreExitFive) {
    WriteFile(Path("short.bin"), "too short");
    Result r = Run({"set-config", ep_, Path("short.bin")});
    EXPECT_EQ(r.exit, 5);
    EXPECT_NE(r.err.find("wrong size"), std::string::npos);
    EXPECT_EQ(Run({"set-config", ep_, Path("missing.bin")}).exit, 5);
    EXPECT_EQ(Run({"get-config", ep_, Path("no/such/dir/x.bin")}).exit, 5);
    // Channels run from 0 to 15, so 16 is refused as a usage error and not as a file error.
    EXPECT_EQ(Run({"get-config", ep_, Path("x.bin"), "--channel", "16"}).exit, 1);
}

}  // namespace
}  // namespace clitest

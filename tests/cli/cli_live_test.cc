// yrctl monitor and listen, into WAV files.
#include "cli_fixture.h"

namespace clitest {
namespace {

using CliLive = CliTerminal;

TEST_F(CliLive, MonitorCountsTheAudioAndWritesTheWav) {
    std::string wav = Path("m.wav");
    Result r = Run({"monitor", ep_, "1", "--seconds", "1", "--format", "alaw", "--wav", wav});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("monitoring line 1 of " + ep_ + " to wav:" + wav), std::string::npos)
        << r.out;
    int packets = 0;
    long bytes = 0;
    auto at = r.out.find("monitor line 1: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(
        std::sscanf(r.out.c_str() + at, "monitor line 1: %d packets, %ld bytes", &packets, &bytes),
        2);
    EXPECT_GT(packets, 20);  // 20 ms packets, paced
    EXPECT_EQ(bytes, packets * 160L);
    std::string w = ReadFile(wav);
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    // Decoded as A-law, as the terminal sends it: two bytes a sample, whole
    // 1000-byte pieces of the stream; at most one piece more than yrctl
    // counted arrived before the stop reached the terminal.
    size_t samples = (w.size() - 44) / 2;
    EXPECT_EQ(samples % 1000, 0u);
    EXPECT_LE(samples, static_cast<size_t>(bytes) + 1000);
    EXPECT_GE(samples + 1000, static_cast<size_t>(bytes) / 1000 * 1000);
    EXPECT_TRUE(t_->WaitForPacket(0x19, std::chrono::milliseconds(500)).has_value());  // stopped
}

TEST_F(CliLive, UnknownVoiceFormatIsAUsageError) {
    Result r = Run({"monitor", ep_, "1", "--format", "mp3", "--wav", Path("f.wav")});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("unknown voice format mp3"), std::string::npos) << r.err;
}

TEST_F(CliLive, MonitorRefusedIsExitThree) {
    t_->SetReply(0x24, yrsim::Reply::Error(2));
    EXPECT_EQ(Run({"monitor", ep_, "1", "--seconds", "1", "--wav", Path("x.wav")}).exit, 3);
}

TEST_F(CliLive, ListenPlaysTheRecordingToItsEnd) {
    t_->AddFile("\\rec\\l.pcm", Bytes(std::string(4000, static_cast<char>(0xD5))));
    std::string wav = Path("l.wav");
    Result r = Run({"listen", ep_, "/rec/l.pcm", "--wav", wav});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("listening to \\rec\\l.pcm (4000 bytes) on wav:" + wav), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("listen \\rec\\l.pcm: played in "), std::string::npos);
    EXPECT_GT(ReadFile(wav).size(), 44u);
    r = Run({"listen", ep_, "\\rec\\none.pcm", "--wav", wav});
    EXPECT_EQ(r.exit, 3);
    EXPECT_NE(r.out.find("YR_SOCKET_LISTEN_FILE_NOT_EXIST"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace clitest

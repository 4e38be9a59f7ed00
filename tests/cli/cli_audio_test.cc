// yrctl convert, mix, agc: the converter table on local files.
#include "cli_util.h"

namespace clitest {
namespace {

// Runs yrctl's convert, mix and agc commands on local files and judges them by exit code, printed
// text and output size. Before each test the fixture writes tone.al, 16000 bytes of A-law, under
// its own root, and the sizes expected later derive from that number. Within a test, later
// commands often read what earlier ones wrote, so their order matters.
class CliAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two seconds of a 1 kHz tone in A-law.
        std::string period = "\xD5\x99\x9B\x99\xD5\x19\x1B\x19";
        std::string al;
        // 2000 periods of 8 bytes make 16000 samples, which is two seconds at 8 kHz.
        for (int i = 0; i < 2000; ++i) al += period;
        WriteFile(Path("tone.al"), al);
    }
    Result Run(std::vector<std::string> args) { return Yrctl(args, root_.path()); }
    std::string Path(const std::string &n) const { return root_.path() + "/" + n; }
    size_t Size(const std::string &n) const { return ReadFile(Path(n)).size(); }
    RootDir root_;
};

TEST_F(CliAudio, ConversionsByPlainNames) {
    Result r = Run({"convert", "alaw", "wav", Path("tone.al"), Path("tone.wav")});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // Each A-law byte becomes a 16-bit sample behind a 44-byte header: 16000 * 2 + 44 = 32044.
    EXPECT_EQ(r.out, "convert alaw wav " + Path("tone.al") + " -> " + Path("tone.wav") +
                         ": 16000 bytes -> 32044 bytes\n");
    EXPECT_EQ(ReadFile(Path("tone.wav")).substr(0, 4), "RIFF");
    struct Step {
        const char *from, *to, *in, *out;
    } steps[] = {
        {"wav", "alaw", "tone.wav", "back.al"},  {"alaw", "adpcm", "tone.al", "tone.adp"},
        {"adpcm", "alaw", "tone.adp", "adp.al"}, {"wav", "speex", "tone.wav", "tone.spx"},
        {"speex", "wav", "tone.spx", "spx.wav"}, {"alaw", "mp3", "tone.al", "tone.mp3"},
        {"wav", "mp3", "tone.wav", "wav.mp3"},   {"adpcm", "mp3", "tone.adp", "adp.mp3"},
    };
    // The table runs in order because steps feed each other: tone.adp must exist before adp.al and
    // adp.mp3 are made from it, and tone.spx before spx.wav.
    for (const Step &s : steps) {
        r = Run({"convert", s.from, s.to, Path(s.in), Path(s.out)});
        EXPECT_EQ(r.exit, 0) << s.from << " " << s.to << ": " << r.out << r.err;
        EXPECT_GT(Size(s.out), 0u) << s.out;
    }
    // Expanding A-law to 16 bits and coding it again must give back the same bytes.
    EXPECT_EQ(ReadFile(Path("back.al")), ReadFile(Path("tone.al")));
    EXPECT_EQ(Size("adp.al"), 16000u);
    // ADPCM takes 4 bits per sample, so 16000 samples pack into 8000 bytes.
    EXPECT_EQ(Size("tone.adp"), 8000u);
    // The bit rate makes the MP3 smaller or larger.
    ASSERT_EQ(Run({"convert", "alaw", "mp3", Path("tone.al"), Path("k8.mp3"), "--kbps", "8"}).exit,
              0);
    ASSERT_EQ(
        Run({"convert", "alaw", "mp3", Path("tone.al"), Path("k64.mp3"), "--kbps", "64"}).exit, 0);
    EXPECT_LT(Size("k8.mp3"), Size("k64.mp3"));
}

TEST_F(CliAudio, UnknownPairsMissingInputsAndFailures) {
    Result r = Run({"convert", "alaw", "flac", Path("tone.al"), Path("x")});
    // The exit code tells the failures apart: 1 for a pair yrctl does not know, 5 for a missing
    // input, 3 when the conversion itself fails.
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("no conversion from 'alaw' to 'flac'"), std::string::npos);
    EXPECT_EQ(Run({"convert", "alaw", "wav", Path("none.al"), Path("x.wav")}).exit, 5);
    // Not a WAV file: the library's converter fails and leaves nothing.
    r = Run({"convert", "wav", "alaw", Path("tone.al"), Path("y.al")});
    EXPECT_EQ(r.exit, 3) << r.out;
    EXPECT_NE(r.out.find("failed"), std::string::npos);
}

TEST_F(CliAudio, MixAndAgc) {
    // Mixing the tone with itself keeps its length, so the result is again 16000 bytes.
    Result r = Run({"mix", Path("tone.al"), Path("tone.al"), Path("mix.al")});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(Size("mix.al"), 16000u);
    EXPECT_EQ(Run({"mix", Path("tone.al"), Path("none.al"), Path("m2.al")}).exit, 5);
    ASSERT_EQ(Run({"agc", "alaw", Path("tone.al"), Path("agc.al")}).exit, 0);
    EXPECT_EQ(Size("agc.al"), 16000u);
    ASSERT_EQ(Run({"agc", "alaw-wav", Path("tone.al"), Path("agc.wav")}).exit, 0);
    EXPECT_EQ(Size("agc.wav"), 32044u);
    // This reads the agc.wav made just above; dropping the 44-byte header and halving the rest,
    // (32044 - 44) / 2, gives 16000 bytes again.
    ASSERT_EQ(Run({"agc", "wav-alaw", Path("agc.wav"), Path("agc2.al")}).exit, 0);
    EXPECT_EQ(Size("agc2.al"), 16000u);
    EXPECT_EQ(Run({"agc", "loud", Path("tone.al"), Path("x")}).exit, 1);
}

}  // namespace
}  // namespace clitest

// Block gain control, its converters, the two-file mixer and the per-channel
// gain parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/adpcm.h"
#include "audio/agc.h"
#include "audio/channel_gain.h"
#include "audio/g711.h"
#include "audio_test_util.h"

namespace {

using namespace audiotest;

// Works on its own copy, as ApplyAgc changes samples in place, so callers can still compare with
// their input.
Samples Agc(Samples s) {
    yr::ApplyAgc(s.data(), s.size());
    return s;
}

Samples Fill(size_t n, int16_t v) {
    return Samples(n, v);
}

TEST(AudioAgc, GainTableBoundaries) {
    // A one-sample block has E = |x|.
    const struct {
        int16_t in;
        int16_t out;
    } cases[] = {
        {0, 0},         {199, 199},       {-199, -199},    {200, 2000},      {-200, -2000},
        {499, 4990},    {500, 3000},      {4999, 29994},   {-4999, -29994},  {5000, 20000},
        {8191, 32764},  {8192, 32767},    {-8192, -32768}, {9999, 32767},    {-9999, -32768},
        {10000, 20000}, {16383, 32766},   {19999, 32767},  {-19999, -32768}, {20000, 20000},
        {32767, 32767}, {-32768, -32768},
    };
    for (const auto &c : cases) EXPECT_EQ(Agc({c.in}), Samples{c.out}) << c.in;
}

TEST(AudioAgc, WholeBlocks) {
    // E is the root of the sum of squares, not of their mean: 100 samples of 20 give the root of
    // 40000, which is 200. In the last row the true E is 65540 and the gain 1; a gain of 6 taken
    // from 724 would turn 6554 into 32767.
    const struct {
        const char *name;
        Samples in;
        Samples out;
    } cases[] = {
        {"E 100 unchanged", Fill(100, 10), Fill(100, 10)},
        {"E 200 gain 10", Fill(100, 20), Fill(100, 200)},
        {"E 500 gain 6", Fill(100, 50), Fill(100, 300)},
        {"E 20000 unchanged", Fill(100, 2000), Fill(100, 2000)},
        {"negative samples", Fill(100, -20), Fill(100, -200)},
        // The sum of squares passes 2^32 and wraps in 32 bits to E = 724.
        {"sum beyond 32 bits", Fill(100, 6554), Fill(100, 6554)},
    };
    for (const auto &c : cases) EXPECT_EQ(Agc(c.in), c.out) << c.name;
}

TEST(AudioAgc, EachBlockHasItsOwnGain) {
    // 150 samples are a block of 100 and one of 50.
    Samples in = Fill(100, 20);
    // The short block is summed over its own 50 samples: the root of 50 * 1000 * 1000 is 7071.
    const Samples tail = Fill(50, 1000);  // E = 7071: gain 4
    in.insert(in.end(), tail.begin(), tail.end());
    Samples expected = Fill(100, 200);
    const Samples tail_out = Fill(50, 4000);
    expected.insert(expected.end(), tail_out.begin(), tail_out.end());
    EXPECT_EQ(Agc(in), expected);

    // A spike lifts only its own block's energy.
    Samples spike(300, 20);
    spike[150] = 3000;  // block 2: E = 3012, gain 6
    Samples spiked = Fill(100, 200);
    // Index 150 is position 50 of the second block. The gain of 6 covers the whole block, so the
    // spike becomes 18000 and its neighbours 120, while the blocks on either side keep gain 10 and
    // give 200.
    for (int i = 0; i < 100; ++i) spiked.push_back(i == 50 ? 18000 : 120);
    for (int i = 0; i < 100; ++i) spiked.push_back(200);
    EXPECT_EQ(Agc(spike), spiked);

    // An empty recording has no block to measure and must come back empty.
    EXPECT_EQ(Agc({}), Samples{});
}

class AudioAgcConvert : public AudioFileTest {};

// The gain over a whole recording, as the converters should apply it.
Bytes AgcAlaw(const Bytes &alaw) {
    // Decodes everything first, so the blocks of 100 are counted from the start of the recording
    // and not from the start of a read.
    return ToAlaw(Agc(FromAlaw(alaw)));
}

// Quiet speech with louder and silent stretches, so that blocks take
// different gains.
Samples QuietSpeech(size_t n) {
    // Stretches of 1500 samples take turns: the first is divided by 40, the next two by 4, and
    // then the pattern repeats. Samples 0 to 1499 are therefore quieter than 1500 to 4499.
    Samples s = SpeechLike(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(s[i] / ((i / 1500) % 3 == 0 ? 40 : 4));
    return s;
}

TEST_F(AudioAgcConvert, ConvertersApplyTheGainThroughTheFile) {
    // Around the 2000-byte read: the gain grid runs on across reads.
    for (size_t n : {1u, 150u, 1999u, 2000u, 2150u, 6001u}) {
        SCOPED_TRACE(n);
        const Samples speech = QuietSpeech(n);
        const Bytes alaw = ToAlaw(speech);
        const Bytes gained = AgcAlaw(alaw);
        // Guards against a test that proves nothing: if the gain changed no byte, a plain copy
        // would pass too. The single-sample case is exempt, as one sample may well stay the same.
        if (n > 100) {
            ASSERT_NE(gained, alaw);  // the test audio is quiet enough to gain
        }

        Put("C:\\in.alw", alaw);
        Put("C:\\out", Bytes(20000, 1));  // an older, longer file is cut
        ASSERT_EQ(Run(YR_AlawAGC, "C:\\in.alw", "C:\\out"), 0);
        EXPECT_EQ(Get("C:\\out"), gained);

        ASSERT_EQ(Run(YR_AlawToWaveAGC, "C:\\in.alw", "C:\\out"), 0);
        // The expected samples come from the A-law bytes and not from speech, because the
        // converter never sees what the A-law coding rounded away.
        EXPECT_EQ(Get("C:\\out"), PcmWav(Agc(FromAlaw(alaw)), 2 * n));

        // The zero length in the header must not matter to the reader, and the odd byte must not
        // become a sample.
        Put("C:\\in.wav", Concat(PcmWav(speech, 0), Bytes{0x7F}));  // odd last byte
        // Writes over the longer WAV left by the call before, so this also shows that the
        // destination is cut.
        ASSERT_EQ(Run(YR_WaveToAlawAGC, "C:\\in.wav", "C:\\out"), 0);
        // Here the gain works on the original 16-bit samples and A-law coding comes last, so the
        // result can differ from gained.
        EXPECT_EQ(Get("C:\\out"), ToAlaw(Agc(speech)));
    }
}

TEST_F(AudioAgcConvert, RefusalsAndFailures) {
    Put("C:\\empty", {});
    Put("C:\\alaw", Pattern(5000));
    Put("C:\\wav", PcmWav(QuietSpeech(3000), 6000));
    Bytes not_riff = PcmWav({1, 2}, 4);
    not_riff[1] = 'X';
    Put("C:\\not_riff", not_riff);
    // Rows with an empty faulty name and -1 twice inject nothing; their source alone causes the
    // refusal. A budget of 2000 lets YR_AlawAGC write its first 2000-byte block, as it puts out
    // one byte for each byte read. One good read on the WAV covers its header.
    const struct {
        const char *name;
        Converter fn;
        const char *src;
        const char *faulty;
        int reads;
        int64_t write_budget;
    } cases[] = {
        {"empty source", YR_AlawToWaveAGC, "C:\\empty", "", -1, -1},
        {"no RIFF", YR_WaveToAlawAGC, "C:\\not_riff", "", -1, -1},
        {"empty WAV", YR_WaveToAlawAGC, "C:\\empty", "", -1, -1},
        {"missing source", YR_AlawAGC, "C:\\none", "", -1, -1},
        {"second read", YR_AlawAGC, "C:\\alaw", "C:\\alaw", 1, -1},
        {"second write", YR_AlawAGC, "C:\\alaw", "C:\\out", -1, 2000},
        {"header write", YR_AlawToWaveAGC, "C:\\alaw", "C:\\out", -1, 0},
        {"block read", YR_WaveToAlawAGC, "C:\\wav", "C:\\wav", 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(Run(c.fn, c.src, "C:\\out"), -1);
        yr::SetEnvForTesting(nullptr);
        EXPECT_FALSE(Has("C:\\out"));
    }
    // An empty source is fine for the A-law to A-law call, which has no header to write, though
    // YR_AlawToWaveAGC refused the same file above.
    EXPECT_EQ(Run(YR_AlawAGC, "C:\\empty", "C:\\out"), 0);
    EXPECT_EQ(Get("C:\\out"), Bytes{});

    Close();
    // These sources would convert with the library open, so -1 can only come from the close.
    for (Converter fn : {YR_AlawAGC, YR_AlawToWaveAGC})
        EXPECT_EQ(Run(fn, "C:\\alaw", "C:\\closed"), -1);
    EXPECT_EQ(Run(YR_WaveToAlawAGC, "C:\\wav", "C:\\closed"), -1);
    EXPECT_FALSE(Has("C:\\closed"));
}

class AudioMix : public AudioFileTest {
  protected:
    // Copies the paths into local strings because YR_MixFile takes writable char pointers. The
    // defaults let most tests name only the mode.
    int16_t Mix(int16_t mode, const char *a = "C:\\a", const char *b = "C:\\b",
                const char *dst = "C:\\out") {
        std::string sa = a, sb = b, sd = dst;
        return YR_MixFile(sa.data(), sb.data(), sd.data(), mode);
    }
};

// Mode 0 by its definition: the two files sample by sample, the shorter one
// silent past its end, sums held within 16 bits.
Bytes MixAlaw(const Bytes &a, const Bytes &b) {
    Bytes out;
    // Runs to the longer length, so two empty files give an empty result.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? yr::AlawToSample(a[i]) : 0;
        const int y = i < b.size() ? yr::AlawToSample(b[i]) : 0;
        // The sum is formed in int and clamped before the cast. Casting first would wrap: 32256 +
        // 32256 = 64512 would turn into -1024.
        out.push_back(yr::SampleToAlaw(static_cast<int16_t>(std::clamp(x + y, -32768, 32767))));
    }
    return out;
}

TEST_F(AudioMix, AlawLengths) {
    // Either file may be the longer one or empty, and some lengths end on or just past 1024 bytes.
    // The older 9000-byte output is longer than any result, so leftovers would show.
    const struct {
        size_t a, b;
    } cases[] = {{1500, 500}, {500, 1500},  {1500, 0},    {0, 700},
                 {0, 0},      {1024, 1024}, {2055, 1030}, {3000, 3001}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
        const Bytes a = ToAlaw(QuietSpeech(c.a)), b = Pattern(c.b, 3);
        Put("C:\\a", a);
        Put("C:\\b", b);
        Put("C:\\out", Bytes(9000, 1));
        ASSERT_EQ(Mix(0), 0);
        EXPECT_EQ(Get("C:\\out"), MixAlaw(a, b));
    }
}

TEST_F(AudioMix, AlawSumsAndLimits) {
    const struct {
        uint8_t a, b, out;
    } cases[] = {
        {0xD5, 0xD5, 0xD4},  // 8 + 8 = 16, in the step 16..31 whose value is 24
        {0x55, 0xD5, 0xD5},  // -8 + 8 = 0
        {0xAA, 0xAA, 0xAA},  // 32256 * 2 held at 32767, not wrapped
        {0x2A, 0x2A, 0x2A},  // and at -32768
    };
    for (const auto &c : cases) {
        Put("C:\\a", Bytes(300, c.a));
        Put("C:\\b", Bytes(300, c.b));
        ASSERT_EQ(Mix(0), 0);
        // The unary plus turns the bytes into int; without it they would print as characters and
        // not as hex numbers.
        EXPECT_EQ(Get("C:\\out"), Bytes(300, c.out)) << std::hex << +c.a << " " << +c.b;
    }
}

TEST_F(AudioMix, AdpcmMixesAndKeepsTheTailDecodable) {
    const Samples sa = Sine(3000, 400, 9000), sb = Sine(1000, 1100, 12000);
    // Starts a fresh state on each call, as a separate file would, and packs two samples into a
    // byte: 3000 samples give 1500 bytes.
    auto encode = [](const Samples &s) {
        yr::AdpcmState st;
        Bytes out(s.size() / 2);
        yr::LinearToAdpcm(st, s.data(), s.size(), out.data(), out.size());
        return out;
    };
    auto decode = [](const Bytes &b) {
        yr::AdpcmState st;
        Samples out(2 * b.size());
        yr::AdpcmToLinear(st, b.data(), b.size(), out.data(), out.size());
        return out;
    };
    const Bytes a = encode(sa), b = encode(sb);
    Put("C:\\a", a);
    Put("C:\\b", b);
    ASSERT_EQ(Mix(1), 0);
    const Bytes out = Get("C:\\out");
    // The mix is as long as the longer source.
    ASSERT_EQ(out.size(), a.size());

    const Samples da = decode(a), db = decode(b), mixed = decode(out);
    Samples sum(da.size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = yr::MixSamples(da[i], i < db.size() ? db[i] : 0);
    // ADPCM is lossy and the mix is coded again, so the test asks for closeness to the ideal sum
    // and not for equal samples.
    EXPECT_GT(SnrDb(sum, mixed), 15.0);
    // Past the second file the result still decodes to the first one.
    const Samples tail_ref(da.begin() + 2 * b.size(), da.end());
    const Samples tail(mixed.begin() + 2 * b.size(), mixed.end());
    EXPECT_GT(SnrDb(tail_ref, tail), 15.0);
}

TEST_F(AudioMix, RefusalsAndFailures) {
    Put("C:\\a", Pattern(3000));
    Put("C:\\b", Pattern(2000, 2));
    // Only modes 0 and 1 are accepted. Both sources exist here, so the mode alone causes the
    // refusal.
    for (int16_t mode : {2, -1, 7}) {
        EXPECT_EQ(Mix(mode), -1) << mode;
        EXPECT_FALSE(Has("C:\\out"));
    }
    EXPECT_EQ(Mix(0, "C:\\none", "C:\\b"), -1);
    EXPECT_EQ(Mix(1, "C:\\a", "C:\\none"), -1);
    EXPECT_FALSE(Has("C:\\out"));

    // A failed read on either source must not pass for the end of a shorter file, or the call
    // would return 0 with a cut mix. The budget of 2048 lies past the 2000 bytes of the second
    // file, so that write fails where only the first one is left.
    const struct {
        const char *name;
        const char *faulty;
        int reads;
        int64_t write_budget;
    } cases[] = {
        {"first source read", "C:\\a", 1, -1},
        {"second source read", "C:\\b", 2, -1},
        {"write", "C:\\out", -1, 1024},
        {"tail write", "C:\\out", -1, 2048},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(Mix(0), -1);
        yr::SetEnvForTesting(nullptr);
        EXPECT_FALSE(Has("C:\\out"));
    }

    Close();  // the mixer does not need the library started
    EXPECT_EQ(Mix(0), 0);
    EXPECT_EQ(Get("C:\\out").size(), 3000u);
}

class AudioAgcPar : public AudioFileTest {
  protected:
    // The gain table is global and outlives a test, so each test starts from the defaults.
    void SetUp() override {
        AudioFileTest::SetUp();
        yr::ResetChannelGains();
    }
    void TearDown() override {
        // Back to no channels, the state the next test expects. The gains are reset as well,
        // because a test may have switched some off or changed their parameters.
        yr::gVoiceChannelCount.store(0);
        yr::ResetChannelGains();
        AudioFileTest::TearDown();
    }
    static std::vector<int16_t> Pars(int ch) {
        // Returns a copy of the four parameters for easy comparison. The index is not checked, so
        // ch must lie within the table.
        const auto &p = yr::gtChannelGain[ch].sAgcPar;
        return {p[0], p[1], p[2], p[3]};
    }
};

TEST_F(AudioAgcPar, StoresParametersPerChannel) {
    EXPECT_EQ(Pars(0), (std::vector<int16_t>{1050, 17, 3900, 196}));
    // A channel far beyond those used here, to show that the reset fills the table up to this
    // entry.
    EXPECT_EQ(yr::gtChannelGain[4799].ucAgcEnable, 1);

    // No channel exists before the voice cards are opened.
    EXPECT_EQ(YR_SetRecordAgcPar(0, 1, 1, 2, 3, 4), -1);
    EXPECT_EQ(Pars(0), (std::vector<int16_t>{1050, 17, 3900, 196}));

    // Sets the count directly in place of opening cards; channels 0 to 3 are valid from here on.
    yr::gVoiceChannelCount.store(4);
    EXPECT_EQ(YR_SetRecordAgcPar(3, 7, 100, -200, 300, -400), 0);
    EXPECT_EQ(Pars(3), (std::vector<int16_t>{100, -200, 300, -400}));
    // The 7 passed as enable is stored as 1: a nonzero value is reduced to a plain flag.
    EXPECT_EQ(yr::gtChannelGain[3].ucAgcEnable, 1);
    EXPECT_EQ(Pars(2), (std::vector<int16_t>{1050, 17, 3900, 196}));

    // Enable 0 switches off and keeps the earlier parameters.
    EXPECT_EQ(YR_SetRecordAgcPar(3, 0, 9, 9, 9, 9), 0);
    EXPECT_EQ(yr::gtChannelGain[3].ucAgcEnable, 0);
    EXPECT_EQ(Pars(3), (std::vector<int16_t>{100, -200, 300, -400}));

    // The first number past the count of 4, to catch a limit that is off by one.
    EXPECT_EQ(YR_SetRecordAgcPar(4, 1, 1, 2, 3, 4), -1);
    EXPECT_EQ(YR_SetRecordAgcPar(-1, 1, 1, 2, 3, 4), -1);  // 65535 as a channel number

    // The reset must bring back the flag as well as the parameters, since channel 3 has both
    // changed at this point.
    yr::ResetChannelGains();
    EXPECT_EQ(Pars(3), (std::vector<int16_t>{1050, 17, 3900, 196}));
    EXPECT_EQ(yr::gtChannelGain[3].ucAgcEnable, 1);
}

TEST_F(AudioAgcPar, ClosedLibraryRefusesAndEveryCallLogs) {
    yr::gVoiceChannelCount.store(4);
    ASSERT_EQ(YR_SetRecordAgcPar(2, 1, 1, 2, 3, 4), 0);
    Close();
    // Passes new values, so that a store made in spite of the refusal would show in the next
    // check.
    EXPECT_EQ(YR_SetRecordAgcPar(2, 1, 5, 6, 7, 8), -1);
    EXPECT_EQ(Pars(2), (std::vector<int16_t>{1, 2, 3, 4}));
    // The log is still on after a close: the entry line is written each time
    // (the close's stop of channel 2 logs in between).
    const std::vector<std::string> lines = LogMessages(root_, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "YR_SetRecordAgcPar");
    EXPECT_EQ(lines.back(), "YR_SetRecordAgcPar");
    // One line from the accepted call and one from the refused one, so the entry is logged before
    // the closed state turns the call away.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "YR_SetRecordAgcPar"), 2);
}

}  // namespace

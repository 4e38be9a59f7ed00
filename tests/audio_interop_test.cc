// Our GSM, G.729 and MP3 files against outside decoders: sox, ffmpeg and
// mpg123. Each test is skipped when its tool is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/g711.h"
#include "audio/wav_header.h"
#include "audio_test_util.h"

extern "C" {
#include <bcg729/encoder.h>
}

namespace {

using namespace audiotest;

// Checks the library's converters by passing audio between them and independent tools. A test
// writes its input under the fixture's root with Put, lets the library convert it, then has an
// outside decoder turn the result into headerless 16-bit samples. Those are compared by length and
// by signal-to-noise ratio, because separate decoders need not agree bit for bit. The sox reading
// test works the other way: sox encodes, and the library's decoding must match sox's own. The
// helpers take Windows-style names and map them to native paths with N before a command line is
// built.
class AudioInterop : public AudioFileTest {
  protected:
    // Runs a command, failing the test when it fails.
    static void Sh(const std::string &cmd) {
        std::string out;
        // A fatal assertion returns from Sh alone, so the calling helper or test still runs on.
        // Folding stderr into the captured output puts the tool's own message into the failure
        // text.
        ASSERT_EQ(yrtest::RunCommand(cmd + " 2>&1", &out), 0) << cmd << "\n" << out;
    }
    // Decodes any audio file with ffmpeg to 16-bit samples; *rate and
    // *channels as ffprobe reports them.
    Samples Ffmpeg(const std::string &win, int *rate = nullptr, int *channels = nullptr) {
        const std::string raw = N(win) + ".ff.raw";
        // -y is needed because the MP3 test decodes the same C:\out.mp3 once per case, and the raw
        // file of the previous case is still there.
        Sh("ffmpeg -nostdin -v error -y -i " + N(win) + " -f s16le -acodec pcm_s16le " + raw);
        if (rate || channels) {
            std::string info;
            EXPECT_EQ(
                yrtest::RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels "
                                   "-of csv=p=0 " +
                                       N(win),
                                   &info),
                0);
            int r = 0, c = 0;
            // ffprobe prints one line such as "8000,1", giving r = 8000 and c = 1. Output that
            // does not parse leaves zeros, which the callers' checks reject.
            std::sscanf(info.c_str(), "%d,%d", &r, &c);
            if (rate) *rate = r;
            if (channels) *channels = c;
        }
        return BytesToSamples(yrtest::ReadAll(raw));
    }
    Samples Sox(const std::string &win) {
        const std::string raw = N(win) + ".sox.raw";
        Sh("sox " + N(win) + " -t raw -e signed -b 16 " + raw);
        return BytesToSamples(yrtest::ReadAll(raw));
    }
};

class AudioInteropGsm : public AudioInterop {};

TEST_F(AudioInteropGsm, SoxAndFfmpegPlayOurGsm) {
    if (!yrtest::HaveTool("sox") || !yrtest::HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg";
    const Samples sine = Sine(16000 + 100, 1000, 12000);  // a partial last block
    const Bytes alaw = ToAlaw(sine);
    Put("C:\\in.wav", Concat(Header(yr::WavKind::kAlaw, alaw.size()), alaw));
    ASSERT_EQ(Run(YR_WavAlawToGsm, "C:\\in.wav", "C:\\gsm.wav"), 0);
    // The block count is rounded up: 16100 samples need 51 blocks of 320, so the decoders must
    // return 16320 samples, the tail being padding.
    const size_t samples = (sine.size() + 319) / 320 * 320;

    std::string info;
    // Encoding, rate and sample count are printed one per line in this order, so a single string
    // comparison covers the three.
    ASSERT_EQ(yrtest::RunCommand("sox --i -e " + N("C:\\gsm.wav") + " && sox --i -r " +
                                     N("C:\\gsm.wav") + " && sox --i -s " + N("C:\\gsm.wav"),
                                 &info),
              0);
    EXPECT_EQ(info, "GSM\n8000\n" + std::to_string(samples) + "\n");

    const Samples by_sox = Sox("C:\\gsm.wav");
    EXPECT_EQ(by_sox.size(), samples);
    // SnrDb stops at the shorter signal, so the 220 padding samples are not judged. No lag is
    // passed: the output has to line up with the input from its first sample.
    EXPECT_GT(SnrDb(sine, by_sox), 20.0);
    int rate = 0, channels = 0;
    const Samples by_ffmpeg = Ffmpeg("C:\\gsm.wav", &rate, &channels);
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(by_ffmpeg.size(), samples);
    EXPECT_GT(SnrDb(sine, by_ffmpeg), 20.0);
}

TEST_F(AudioInteropGsm, WeReadSoxGsm) {
    if (!yrtest::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    Put("C:\\in.raw", SampleBytes(SpeechLike(8000 + 50)));
    Sh("sox -t raw -r 8000 -e signed -b 16 -c 1 " + N("C:\\in.raw") + " -e gsm " +
       N("C:\\sox.wav"));
    ASSERT_EQ(Run(YR_WavGsmToAlaw, "C:\\sox.wav", "C:\\out.wav"), 0);
    const Samples by_sox = Sox("C:\\sox.wav");
    // 8050 samples fill 25 blocks of 320 and part of another, so sox decodes 26 blocks, or 8320
    // samples.
    ASSERT_EQ(by_sox.size(), 26u * 320u);
    const Bytes expected = ToAlaw(by_sox);
    // Equality is exact here, header included: after A-law coding, the library's decoding may not
    // differ from sox's in a single byte.
    EXPECT_EQ(Get("C:\\out.wav"), Concat(Header(yr::WavKind::kAlaw, expected.size()), expected));
}

class AudioInteropG729 : public AudioInterop {};

TEST_F(AudioInteropG729, MatchesFfmpegDecoding) {
    if (!yrtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const Samples speech = SpeechLike(8000 * 3);
    // The 0 turns voice activity detection off, so silent stretches also produce full 10-byte
    // frames and the length check in the loop holds.
    bcg729EncoderChannelContextStruct *enc = initBcg729EncoderChannel(0);
    Bytes frames;
    // 24000 samples make exactly 300 frames of 80, or 3000 bytes. A length that is not a multiple
    // of 80 would lose its tail here and break the size comparison below.
    for (size_t at = 0; at + 80 <= speech.size(); at += 80) {
        uint8_t frame[10];
        uint8_t len = 0;
        bcg729Encoder(enc, &speech[at], frame, &len);
        ASSERT_EQ(len, 10);
        frames.insert(frames.end(), frame, frame + 10);
    }
    closeBcg729EncoderChannel(enc);
    Put("C:\\rec.g729", frames);
    std::string src = "C:\\rec.g729", wav = "C:\\rec.wav";
    ASSERT_EQ(YR_AddWavHeader(src.data(), wav.data()), YR_OK);
    ASSERT_EQ(Run(YR_G729ToWave, "C:\\rec.wav", "C:\\out.wav"), 0);

    const Samples ours = BytesToSamples(Get("C:\\out.wav"), 44);
    const Samples theirs = Ffmpeg("C:\\rec.wav");
    ASSERT_EQ(ours.size(), speech.size());
    ASSERT_EQ(theirs.size(), ours.size());
    // Two G.729 decoders agree closely, not bit for bit, and both follow the
    // speech that was encoded.
    EXPECT_GT(SnrDb(theirs, ours), 15.0);
    // The codec delays its output, so lags of 0 to 200 samples (25 ms) are tried. Between the two
    // decoders no lag is needed, since both start from the same frames.
    EXPECT_GT(SnrDb(speech, ours, BestLag(speech, ours, 200)), 5.0);
}

class AudioInteropMp3 : public AudioInterop {};

TEST_F(AudioInteropMp3, DecodesToTheInputAt8kHz) {
    const bool have_mpg123 = yrtest::HaveTool("mpg123");
    const bool have_ffmpeg = yrtest::HaveTool("ffmpeg");
    if (!have_mpg123 && !have_ffmpeg) GTEST_SKIP() << "neither mpg123 nor ffmpeg";
    const Samples speech = SpeechLike(8000 * 3 + 333);
    const Bytes alaw = ToAlaw(speech);
    Put("C:\\pcm.wav", PcmWav(speech, 2 * speech.size()));
    Put("C:\\alaw.wav", Concat(Header(yr::WavKind::kAlaw, alaw.size()), alaw));
    // The type must fit the source: 3 goes with the PCM WAV and 4 with the A-law WAV. The rates
    // fall on both sides of the 24 kbit/s limit tested below.
    const struct {
        const char *src;
        uint8_t type;
        int16_t kbps;
    } cases[] = {{"C:\\pcm.wav", 3, 32},
                 {"C:\\alaw.wav", 4, 24},
                 {"C:\\pcm.wav", 3, 64},
                 {"C:\\pcm.wav", 3, 16},
                 {"C:\\alaw.wav", 4, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " at " + std::to_string(c.kbps));
        std::string src = c.src, dst = "C:\\out.mp3";
        ASSERT_EQ(YR_XToMp3(src.data(), c.type, dst.data(), c.kbps), 0);
        std::vector<std::pair<const char *, Samples>> decoded;
        if (have_mpg123) {
            const std::string raw = N("C:\\out.mp3") + ".mpg123.raw";
            // -q matters: Sh appends 2>&1 after this redirection, so anything mpg123 wrote to
            // stderr would end up among the samples.
            Sh("mpg123 -q -s " + N("C:\\out.mp3") + " > " + raw);
            decoded.emplace_back("mpg123", BytesToSamples(yrtest::ReadAll(raw)));
        }
        if (have_ffmpeg) {
            int rate = 0, channels = 0;
            decoded.emplace_back("ffmpeg", Ffmpeg("C:\\out.mp3", &rate, &channels));
            EXPECT_EQ(rate, 8000);
            EXPECT_EQ(channels, 1);
        }
        // An A-law source has already lost precision before encoding, so its MP3 is measured
        // against the decoded A-law, not the original speech.
        const Samples &ref = c.type == 3 ? speech : FromAlaw(alaw);
        for (const auto &[tool, out] : decoded) {
            SCOPED_TRACE(tool);
            if (c.kbps >= 24) {
                // The Info frame tells the decoders the encoder's delay and
                // padding: the audio comes back sample-aligned, to the sample.
                EXPECT_EQ(out.size(), ref.size());
                EXPECT_GT(SnrDb(ref, out), 12.0);
            } else {
                // At 8 and 16 kbit/s LAME has no room for that frame: the
                // decoders add its delay and the padding of the last frame.
                EXPECT_GE(out.size(), ref.size());
                EXPECT_LT(out.size(), ref.size() + 3 * 576);
                // Nothing trims the delay here, so the best match within 1200 samples (150 ms) is
                // searched for before measuring.
                EXPECT_GT(SnrDb(ref, out, BestLag(ref, out, 1200)), 5.0);
            }
        }
    }
}

}  // namespace

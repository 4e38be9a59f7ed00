// The GSM, Speex and G.729 converters: framing, headers, partial frames and
// failures. Outside decoders are in audio_interop_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/adpcm.h"
#include "audio/frame_codecs.h"
#include "audio/g711.h"
#include "audio/wav_header.h"
#include "audio_test_util.h"

extern "C" {
#include <bcg729/encoder.h>
}

namespace {

using namespace audiotest;

// Our own reference: what the codec makes of the padded or whole frames.
Bytes GsmEncodeAlaw(Bytes alaw) {
    // Rounds up to whole blocks of 320 and fills with 0x55, the A-law code for -8. 321 bytes
    // become 640, while an empty input stays empty and yields no block.
    alaw.resize((alaw.size() + 319) / 320 * 320, 0x55);
    // One codec serves all the blocks, because GSM carries filter state from one block into the
    // next. A new codec per block would give other bytes than the converter.
    yr::GsmCodec gsm;
    Bytes out;
    for (size_t at = 0; at < alaw.size(); at += 320) {
        int16_t pcm[320];
        yr::AlawToLinear(&alaw[at], 320, pcm, 320);
        uint8_t block[65];
        gsm.EncodeBlock(pcm, block);
        out.insert(out.end(), block, block + 65);
    }
    return out;
}

Samples GsmDecode(const Bytes &gsm_data) {
    yr::GsmCodec gsm;
    Samples out;
    // The bound admits whole blocks only: with 129 bytes the loop runs once and ignores the last
    // 64.
    for (size_t at = 0; at + 65 <= gsm_data.size(); at += 65) {
        int16_t pcm[320];
        gsm.DecodeBlock(&gsm_data[at], pcm);
        out.insert(out.end(), pcm, pcm + 320);
    }
    return out;
}

Bytes GsmDecodeToAlaw(const Bytes &gsm_data) {
    Bytes out;
    for (int16_t s : GsmDecode(gsm_data)) out.push_back(yr::SampleToAlaw(s));
    return out;
}

Samples G729Decode(const Bytes &frames) {
    // The decoder predicts from earlier frames, so a single one must see them all in order.
    yr::G729Decoder dec;
    Samples out;
    for (size_t at = 0; at + 10 <= frames.size(); at += 10) {
        int16_t pcm[80];
        dec.DecodeFrame(&frames[at], pcm);
        out.insert(out.end(), pcm, pcm + 80);
    }
    return out;
}

// G.729 frames of real speech-like audio, made by bcg729's encoder.
Bytes G729Encode(const Samples &pcm) {
    // The 0 turns voice activity detection off. With it on, silent frames could come out shorter
    // than 10 bytes, and the fixed stride used for decoding would no longer fit.
    bcg729EncoderChannelContextStruct *enc = initBcg729EncoderChannel(0);
    Bytes out;
    // Up to 79 samples at the end are dropped: 5003 samples give 62 frames, or 620 bytes.
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        uint8_t frame[10];
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[at], frame, &len);
        EXPECT_EQ(len, 10);
        out.insert(out.end(), frame, frame + 10);
    }
    // The channel was allocated by the init call and belongs to this function, so it has to be
    // closed here.
    closeBcg729EncoderChannel(enc);
    return out;
}

class AudioGsm : public AudioFileTest {};

TEST_F(AudioGsm, AlawWavToGsmPadsTheLastBlock) {
    // 321 bytes: the second block holds one real sample and 319 of -8.
    for (size_t n : {0u, 1u, 319u, 320u, 321u, 640u, 4100u}) {
        SCOPED_TRACE(n);
        const Bytes alaw = Pattern(n, 11);
        // The source header is skipped unread, whatever it says.
        Put("C:\\in.wav", Concat(Bytes(58, 0xEE), alaw));
        Put("C:\\out.wav", Bytes(9000, 1));  // an older, longer file is cut
        ASSERT_EQ(Run(YR_WavAlawToGsm, "C:\\in.wav", "C:\\out.wav"), 0);
        const Bytes out = Get("C:\\out.wav");
        const Bytes expected = GsmEncodeAlaw(alaw);
        // Checks the reference itself before it is used: 321 A-law bytes make 2 blocks, or 130
        // bytes, and none make no block at all.
        ASSERT_EQ(expected.size(), (n + 319) / 320 * 65);
        EXPECT_EQ(out, Concat(Header(yr::WavKind::kGsm, expected.size()), expected));
    }
}

TEST_F(AudioGsm, GsmWavToAlawDropsPartialBlock) {
    for (size_t n : {0u, 64u, 65u, 129u, 130u, 1000u}) {
        SCOPED_TRACE(n);
        // Makes one block more than n needs, so that the cut below stays in range. For n = 129
        // this is 640 A-law bytes, hence 130 GSM bytes, of which 129 are taken.
        const Bytes gsm_data = GsmEncodeAlaw(Pattern(n / 65 * 320 + 320, 5));
        const Bytes data(gsm_data.begin(), gsm_data.begin() + n);
        Put("C:\\in.wav", Concat(Bytes(60, 0xEE), data));
        Put("C:\\out.wav", Bytes(9000, 1));
        ASSERT_EQ(Run(YR_WavGsmToAlaw, "C:\\in.wav", "C:\\out.wav"), 0);
        const Bytes expected = GsmDecodeToAlaw(data);
        ASSERT_EQ(expected.size(), n / 65 * 320);
        EXPECT_EQ(Get("C:\\out.wav"),
                  Concat(Header(yr::WavKind::kAlaw, expected.size()), expected));
    }
}

TEST_F(AudioGsm, RoundTripKeepsSine) {
    // 8000 samples are exactly 25 blocks, so nothing is padded and the result has as many A-law
    // bytes as the source.
    const Samples sine = Sine(8000, 1000, 12000);
    Bytes alaw;
    for (int16_t s : sine) alaw.push_back(yr::SampleToAlaw(s));
    Put("C:\\in.wav", Concat(Header(yr::WavKind::kAlaw, alaw.size()), alaw));
    ASSERT_EQ(Run(YR_WavAlawToGsm, "C:\\in.wav", "C:\\gsm.wav"), 0);
    ASSERT_EQ(Run(YR_WavGsmToAlaw, "C:\\gsm.wav", "C:\\back.wav"), 0);
    const Bytes back = Get("C:\\back.wav");
    ASSERT_EQ(back.size(), 58 + alaw.size());
    Samples decoded;
    for (size_t i = 58; i < back.size(); ++i) decoded.push_back(yr::AlawToSample(back[i]));
    // No lag is searched for, so this also requires the round trip to keep the samples in their
    // places.
    EXPECT_GT(SnrDb(sine, decoded), 18.0);
}

// Every failure must return -1 and leave no file at the destination, whether it comes before the
// first write or after part of the output is there.
TEST_F(AudioGsm, FailuresLeaveNoDestination) {
    const Bytes alaw_wav = Concat(Header(yr::WavKind::kAlaw, 3000), Pattern(3000));
    const Bytes gsm_wav = Concat(Header(yr::WavKind::kGsm, 650), GsmEncodeAlaw(Pattern(3200)));
    Put("C:\\a.wav", alaw_wav);
    Put("C:\\g.wav", gsm_wav);
    Put("C:\\short58.wav", Bytes(57, 0));
    Put("C:\\short60.wav", Bytes(59, 0));
    const struct {
        const char *name;
        Converter fn;
        const char *src;
        const char *faulty;  // "" none
        // The data read rows use 1 so that the header can still be read and the failure falls on
        // the audio after it. Rows with -1 do not aim at a read.
        int reads;
        // A budget of 60 or 58 is just the size of the GSM or A-law header, so the first block is
        // what fails to be written; 0 makes the header itself fail.
        int64_t write_budget;
    } cases[] = {
        {"A-law header shorter than 58", YR_WavAlawToGsm, "C:\\short58.wav", "", -1, -1},
        {"GSM header shorter than 60", YR_WavGsmToAlaw, "C:\\short60.wav", "", -1, -1},
        {"missing source", YR_WavAlawToGsm, "C:\\none.wav", "", -1, -1},
        {"missing source", YR_WavGsmToAlaw, "C:\\none.wav", "", -1, -1},
        {"data read", YR_WavAlawToGsm, "C:\\a.wav", "C:\\a.wav", 1, -1},
        {"header write", YR_WavAlawToGsm, "C:\\a.wav", "C:\\out", -1, 0},
        {"block write", YR_WavAlawToGsm, "C:\\a.wav", "C:\\out", -1, 60},
        {"data read", YR_WavGsmToAlaw, "C:\\g.wav", "C:\\g.wav", 1, -1},
        {"block write", YR_WavGsmToAlaw, "C:\\g.wav", "C:\\out", -1, 58},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier row may have left, so the check below speaks of this row alone.
        std::filesystem::remove(N("C:\\out"));
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(Run(c.fn, c.src, "C:\\out"), -1);
        // The faulty Env is a global override, so it is taken out again before the result is
        // looked at and before the next row starts.
        yr::SetEnvForTesting(nullptr);
        EXPECT_FALSE(Has("C:\\out"));
    }
    // The sources must come through all the failures unchanged.
    EXPECT_EQ(Get("C:\\a.wav"), alaw_wav);
    EXPECT_EQ(Get("C:\\g.wav"), gsm_wav);
}

// The GSM converters need no open library, unlike the Speex, G.729 and MP3 ones, which return -1
// once it is closed. The 640 bytes are two whole blocks, so the round trip adds no padding.
TEST_F(AudioGsm, WorksWithTheLibraryClosed) {
    Put("C:\\in.wav", Concat(Header(yr::WavKind::kAlaw, 640), Pattern(640)));
    Close();
    EXPECT_EQ(Run(YR_WavAlawToGsm, "C:\\in.wav", "C:\\gsm.wav"), 0);
    EXPECT_EQ(Run(YR_WavGsmToAlaw, "C:\\gsm.wav", "C:\\back.wav"), 0);
    EXPECT_EQ(Get("C:\\back.wav").size(), 58u + 640u);
}

class AudioSpeex : public AudioFileTest {};

TEST_F(AudioSpeex, WaveToSpxWritesWholeFramesOnly) {
    const Samples speech = SpeechLike(1700);
    // 319 data bytes give an empty destination; a partial frame is dropped.
    for (size_t bytes : {0u, 319u, 320u, 321u, 639u, 640u, 3200u, 3399u}) {
        SCOPED_TRACE(bytes);
        Bytes data = SampleBytes(speech);
        // 1700 samples are 3400 bytes, so each size in the list cuts the data and none extends it.
        data.resize(bytes);
        // The header claims a data length of 0, yet the frames are expected: the converter must go
        // by the bytes that are there, not by the length field.
        Put("C:\\in.wav", Concat(Header(yr::WavKind::kPcm, 0), data));
        Put("C:\\out.spx", Bytes(5000, 1));
        ASSERT_EQ(Run(YR_WaveToSpx, "C:\\in.wav", "C:\\out.spx"), 0);
        // A fresh encoder for each size mirrors a fresh conversion; state left from the previous
        // size would change the frames.
        yr::SpeexEncoder enc;
        Bytes expected;
        // Counts in samples, so an odd last byte falls away first. 3399 bytes are 1699 samples,
        // which give 10 frames and 200 bytes.
        for (size_t at = 0; at + 160 <= bytes / 2; at += 160) {
            uint8_t frame[20];
            enc.EncodeFrame(&speech[at], frame);
            expected.insert(expected.end(), frame, frame + 20);
        }
        EXPECT_EQ(expected.size(), bytes / 320 * 20);
        EXPECT_EQ(Get("C:\\out.spx"), expected);
    }
}

TEST_F(AudioSpeex, SpxToWaveHeaderCountsWholeFrames) {
    Put("C:\\in.wav", PcmWav(SpeechLike(1600), 3200));
    ASSERT_EQ(Run(YR_WaveToSpx, "C:\\in.wav", "C:\\frames.spx"), 0);
    const Bytes frames = Get("C:\\frames.spx");
    ASSERT_EQ(frames.size(), 200u);
    // 45 bytes: two frames, the last 5 bytes ignored.
    for (size_t n : {1u, 19u, 20u, 45u, 200u}) {
        // Sizes 1 and 19 hold no whole frame and still succeed, giving a WAV with a header and no
        // audio. For 45 bytes the header must say 2 * 320 = 640 data bytes.
        SCOPED_TRACE(n);
        Put("C:\\in.spx", Bytes(frames.begin(), frames.begin() + n));
        Put("C:\\out.wav", Bytes(9000, 1));
        ASSERT_EQ(Run(YR_SpxToWave, "C:\\in.spx", "C:\\out.wav"), 0);
        yr::SpeexDecoder dec;
        Samples expected;
        for (size_t at = 0; at + 20 <= n; at += 20) {
            int16_t pcm[160];
            dec.DecodeFrame(&frames[at], pcm);
            expected.insert(expected.end(), pcm, pcm + 160);
        }
        EXPECT_EQ(Get("C:\\out.wav"), PcmWav(expected, n / 20 * 320));
    }
}

TEST_F(AudioSpeex, RoundTripKeepsLengthAndSpeech) {
    const Samples speech = SpeechLike(8000 * 3 + 100);
    Put("C:\\in.wav", PcmWav(speech, 2 * speech.size()));
    ASSERT_EQ(Run(YR_WaveToSpx, "C:\\in.wav", "C:\\mid.spx"), 0);
    // 24100 samples make 150 whole frames, so 3000 bytes here and 24000 samples after decoding;
    // the last 100 samples are lost.
    EXPECT_EQ(Get("C:\\mid.spx").size(), speech.size() / 160 * 20);
    ASSERT_EQ(Run(YR_SpxToWave, "C:\\mid.spx", "C:\\out.wav"), 0);
    const Samples out = BytesToSamples(Get("C:\\out.wav"), 44);
    ASSERT_EQ(out.size(), speech.size() / 160 * 160);
    // Speex delays its output, so the signals are lined up before they are compared. Without this
    // the ratio would measure the shift rather than the quality of the coding.
    const size_t lag = BestLag(speech, out, 400);
    EXPECT_GT(SnrDb(speech, out, lag), 6.0) << "lag " << lag;
}

TEST_F(AudioSpeex, RefusalsAndFailures) {
    const Bytes wav = PcmWav(SpeechLike(1600), 3200);
    Bytes not_riff = wav;
    not_riff[0] = 'X';
    Bytes list = wav;
    // Puts another chunk where the data tag has to be. The converter does not search for a later
    // data chunk but refuses the file.
    std::memcpy(&list[36], "LIST", 4);
    Put("C:\\ok.wav", wav);
    Put("C:\\ok.spx", Pattern(200));
    const struct {
        const char *name;
        Converter fn;
        const char *src;
        Bytes content;  // written to src when not empty
        const char *faulty;
        // A WAV source has its header read first, so 1 moves the failure to the frames. A Speex
        // source has no header, so there 0 already hits the first frame.
        int reads;
        int64_t write_budget;
    } cases[] = {
        {"no RIFF", YR_WaveToSpx, "C:\\bad", not_riff, "", -1, -1},
        {"data not at 36", YR_WaveToSpx, "C:\\bad", list, "", -1, -1},
        {"43 bytes", YR_WaveToSpx, "C:\\bad", Bytes(wav.begin(), wav.begin() + 43), "", -1, -1},
        {"missing WAV", YR_WaveToSpx, "C:\\none", {}, "", -1, -1},
        {"empty Speex source", YR_SpxToWave, "C:\\empty", {}, "", -1, -1},
        {"missing Speex source", YR_SpxToWave, "C:\\none", {}, "", -1, -1},
        {"frame write", YR_WaveToSpx, "C:\\ok.wav", {}, "C:\\out", -1, 0},
        {"frame read", YR_WaveToSpx, "C:\\ok.wav", {}, "C:\\ok.wav", 1, -1},
        {"header write", YR_SpxToWave, "C:\\ok.spx", {}, "C:\\out", -1, 0},
        {"frame read", YR_SpxToWave, "C:\\ok.spx", {}, "C:\\ok.spx", 0, -1},
    };
    // The loop writes only content that is not empty, so the empty source has to be made here;
    // otherwise that row would test a missing file.
    Put("C:\\empty", {});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty()) Put(c.src, c.content);
        std::filesystem::remove(N("C:\\out"));
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(Run(c.fn, c.src, "C:\\out"), -1);
        yr::SetEnvForTesting(nullptr);
        EXPECT_FALSE(Has("C:\\out"));
    }

    // With the library closed, good sources are refused as well, and no destination is created.
    Close();
    EXPECT_EQ(Run(YR_WaveToSpx, "C:\\ok.wav", "C:\\out"), -1);
    EXPECT_EQ(Run(YR_SpxToWave, "C:\\ok.spx", "C:\\out"), -1);
    EXPECT_FALSE(Has("C:\\out"));
}

class AudioG729 : public AudioFileTest {};

// A source cut inside its header is accepted here, while the A-law and GSM converters refuse one.
// Size 65 leaves 9 bytes after the header, one too few for a frame, and 66 gives the first frame.
TEST_F(AudioG729, DecodesWholeFramesAfterTheHeader) {
    const Bytes frames = G729Encode(SpeechLike(800));
    ASSERT_EQ(frames.size(), 100u);
    // 56 + 25 bytes: two frames. A source no longer than the header gives an
    // empty WAV.
    const struct {
        size_t size;  // of the whole source
        size_t frames;
    } cases[] = {{1, 0}, {55, 0}, {56, 0}, {65, 0}, {66, 1}, {81, 2}, {156, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Bytes src = Concat(Header(yr::WavKind::kG729, 100), frames);
        src.resize(c.size);
        Put("C:\\in.wav", src);
        Put("C:\\out.wav", Bytes(9000, 1));
        ASSERT_EQ(Run(YR_G729ToWave, "C:\\in.wav", "C:\\out.wav"), 0);
        // Each frame decodes to 80 samples, so 160 bytes: size 81 leaves 25 bytes, two frames and
        // 320 data bytes.
        const Samples expected = G729Decode(Bytes(frames.begin(), frames.begin() + 10 * c.frames));
        EXPECT_EQ(Get("C:\\out.wav"), PcmWav(expected, 160 * c.frames));
    }
}

TEST_F(AudioG729, ConversionsDoNotShareDecoderState) {
    // The two sources carry different audio, so state leaking from one conversion into the other
    // would change the output.
    const Bytes a = Concat(Header(yr::WavKind::kG729, 0), G729Encode(SpeechLike(16000)));
    const Bytes b = Concat(Header(yr::WavKind::kG729, 0), G729Encode(Sine(16000, 700, 9000)));
    Put("C:\\a.wav", a);
    Put("C:\\b.wav", b);
    ASSERT_EQ(Run(YR_G729ToWave, "C:\\a.wav", "C:\\a1.wav"), 0);
    ASSERT_EQ(Run(YR_G729ToWave, "C:\\b.wav", "C:\\b1.wav"), 0);
    // Each conversion starts afresh, whatever ran before it.
    ASSERT_EQ(Run(YR_G729ToWave, "C:\\a.wav", "C:\\a2.wav"), 0);
    EXPECT_EQ(Get("C:\\a2.wav"), Get("C:\\a1.wav"));
    // And two at once on two threads do not disturb each other.
    for (int round = 0; round < 3; ++round) {
        // A conversion returns 0 or -1 in these tests, so -2 marks a result that was never set.
        int16_t ra = -2, rb = -2;
        // Each thread writes its own result variable and its own destination, and both are joined
        // before anything is read, so the test needs no lock.
        std::thread ta([&] { ra = Run(YR_G729ToWave, "C:\\a.wav", "C:\\a3.wav"); });
        std::thread tb([&] { rb = Run(YR_G729ToWave, "C:\\b.wav", "C:\\b3.wav"); });
        ta.join();
        tb.join();
        ASSERT_EQ(ra, 0);
        ASSERT_EQ(rb, 0);
        EXPECT_EQ(Get("C:\\a3.wav"), Get("C:\\a1.wav"));
        EXPECT_EQ(Get("C:\\b3.wav"), Get("C:\\b1.wav"));
    }
}

TEST_F(AudioG729, RefusalsAndFailures) {
    Put("C:\\ok.wav", Concat(Header(yr::WavKind::kG729, 0), G729Encode(SpeechLike(8000))));
    Put("C:\\empty.wav", {});
    const struct {
        const char *name;
        const char *src;
        const char *faulty;
        int reads;
        // The 8000 samples decode to 16000 bytes. A budget of 44 + 4096 covers the header and some
        // of the samples, so the failure comes when part of the audio has been written.
        int64_t write_budget;
    } cases[] = {
        {"empty source", "C:\\empty.wav", "", -1, -1},
        {"missing source", "C:\\none.wav", "", -1, -1},
        {"header write", "C:\\ok.wav", "C:\\out", -1, 0},
        {"sample write", "C:\\ok.wav", "C:\\out", -1, 44 + 4096},
        {"frame read", "C:\\ok.wav", "C:\\ok.wav", 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(N("C:\\out"));
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(Run(YR_G729ToWave, c.src, "C:\\out"), -1);
        yr::SetEnvForTesting(nullptr);
        EXPECT_FALSE(Has("C:\\out"));
    }
    Close();
    EXPECT_EQ(Run(YR_G729ToWave, "C:\\ok.wav", "C:\\out"), -1);
    EXPECT_FALSE(Has("C:\\out"));
}

class AudioMp3 : public AudioFileTest {
  protected:
    // The strings are taken by value because the converter wants writable char pointers; data()
    // then points into copies that live until the call returns.
    static int16_t Mp3(std::string src, uint8_t type, std::string dst, int16_t kbps = 16) {
        return YR_XToMp3(src.data(), type, dst.data(), kbps);
    }
    // Encodes content as a source of the type and returns the MP3.
    Bytes Encode(const Bytes &content, uint8_t type, int16_t kbps = 16) {
        Put("C:\\src\\in", content);
        // Removes the previous MP3, so a failed run cannot be mistaken for a good one by reading
        // old bytes.
        std::filesystem::remove(N("C:\\out\\x.mp3"));
        // An EXPECT is used because an ASSERT returns without a value and cannot stand in a
        // function that returns Bytes.
        EXPECT_EQ(Mp3("C:\\src\\in", type, "C:\\out\\x.mp3", kbps), 0);
        return Get("C:\\out\\x.mp3");
    }
    // The names in a folder.
    std::vector<std::string> List(const std::string &win) const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception.
        for (const auto &e : std::filesystem::directory_iterator(N(win), ec))
            names.push_back(e.path().filename().string());
        // The order of a directory listing is unspecified, so the names are sorted to make them
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    void SetUp() override {
        // The base class goes first, since the folders are made under the test root.
        AudioFileTest::SetUp();
        std::filesystem::create_directories(N("C:\\out"));
        std::filesystem::create_directories(N("C:\\src"));
    }
};

TEST_F(AudioMp3, EverySourceTypeFeedsTheSameSamples) {
    // Each type is checked against a PCM WAV of the samples it should decode
    // to; LAME is deterministic, so equal input gives equal bytes. Lengths are
    // not multiples of the read units: a short last read still counts for
    // A-law and ADPCM and is dropped for the frame formats.
    const Samples speech = SpeechLike(5003);
    const Bytes alaw = ToAlaw(speech);
    // The reference holds the decoded A-law, not the original speech: A-law loses precision, and
    // only the decoded samples can give identical MP3 bytes.
    const Bytes pcm_of_alaw = PcmWav(FromAlaw(alaw), 0);

    yr::AdpcmState enc, dec;
    // Two samples share a byte, so 5003 samples make 2501 bytes and the reference has 5002
    // samples.
    Bytes adpcm(speech.size() / 2);
    yr::LinearToAdpcm(enc, speech.data(), speech.size(), adpcm.data(), adpcm.size());
    Samples of_adpcm(2 * adpcm.size());
    yr::AdpcmToLinear(dec, adpcm.data(), adpcm.size(), of_adpcm.data(), of_adpcm.size());

    const Bytes gsm = GsmEncodeAlaw(alaw);
    // 30 bytes are less than a GSM block of 65, and the 7 added to G.729 below are less than a
    // frame of 10. The references are made without these tails, so the converter must drop them.
    const Bytes gsm_tail = Concat(gsm, Bytes(30, 0x11));
    const Bytes g729 = G729Encode(speech);
    const Bytes g729_tail = Concat(g729, Bytes(7, 0x11));
    const Samples of_gsm = GsmDecode(gsm);

    const struct {
        const char *name;
        uint8_t type;
        Bytes source;
        Bytes same_as;  // a PCM WAV (type 3)
    } cases[] = {
        {"raw A-law", 0, alaw, pcm_of_alaw},
        {"A-law WAV", 4, Concat(Header(yr::WavKind::kAlaw, alaw.size()), alaw), pcm_of_alaw},
        {"raw ADPCM", 1, adpcm, PcmWav(of_adpcm, 0)},
        {"raw GSM", 2, gsm_tail, PcmWav(of_gsm, 0)},
        {"GSM WAV", 5, Concat(Header(yr::WavKind::kGsm, gsm.size()), gsm_tail), PcmWav(of_gsm, 0)},
        {"raw G.729", 6, g729_tail, PcmWav(G729Decode(g729), 0)},
        {"G.729 WAV", 7, Concat(Header(yr::WavKind::kG729, 0), g729_tail),
         PcmWav(G729Decode(g729), 0)},
    };
    // Both sides go through the same converter and the same bit rate; only the source type
    // differs, so a difference in the MP3 bytes points to the decoding of that type.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes mp3 = Encode(c.source, c.type);
        ASSERT_GT(mp3.size(), 0u);
        EXPECT_EQ(mp3, Encode(c.same_as, 3));
    }
    // The 44 header bytes of a PCM WAV are not audio.
    EXPECT_NE(Encode(pcm_of_alaw, 3), Encode(Concat(Bytes(44, 0), pcm_of_alaw), 3));
}

// MPEG 2.5 layer III bit rates by index, kbit/s.
constexpr int kMpeg25Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

TEST_F(AudioMp3, BitRateIsTheSettingWithinRange) {
    const Bytes wav = PcmWav(SpeechLike(16000), 0);
    const struct {
        int16_t setting;
        int kbps;
    } cases[] = {{-3, 8}, {0, 8}, {8, 8}, {20, 16}, {24, 24}, {40, 40}, {64, 64}, {1000, 64}};
    // Settings below 8 are raised to 8 and those above 64 lowered to 64. One between two rates
    // takes the lower, so 20 gives 16.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        const Bytes mp3 = Encode(wav, 3, c.setting);
        ASSERT_GE(mp3.size(), 4u);
        // Frame sync, MPEG 2.5, layer III, no CRC; 8 kHz; mono.
        EXPECT_EQ(mp3[0], 0xFF);
        EXPECT_EQ(mp3[1], 0xE3);
        // Index 2 in the sample rate field means 8 kHz under MPEG 2.5.
        EXPECT_EQ((mp3[2] >> 2) & 3, 2);
        EXPECT_EQ(mp3[3] >> 6, 3);
        // The high four bits are the index into the table: for 24 kbit/s they hold 3.
        EXPECT_EQ(kMpeg25Kbps[mp3[2] >> 4], c.kbps);
        // Constant bit rate: 2 s of audio take about kbps * 250 bytes.
        EXPECT_NEAR(double(mp3.size()), c.kbps * 250.0, c.kbps * 250.0 * 0.15);
    }
}

TEST_F(AudioMp3, InfoFrameCountsTheFrames) {
    const Bytes mp3 = Encode(PcmWav(SpeechLike(12000), 0), 3, 32);
    // 32 kbit/s at 8 kHz: frames of 72 * 32000 / 8000 = 288 bytes; the Info
    // tag follows the 4-byte header and 9 bytes of mono side information.
    ASSERT_EQ(mp3.size() % 288, 0u);
    // There must be at least one audio frame besides the Info frame, or the count below would
    // prove little.
    ASSERT_GT(mp3.size(), 288u);
    EXPECT_EQ(std::string(mp3.begin() + 13, mp3.begin() + 17), "Info");
    // The tag is followed by four flag bytes, high byte first, so the lowest flag is in byte 20
    // and the frame count starts at byte 21.
    ASSERT_TRUE(mp3[20] & 1);  // frame count present
    // The count is of the audio frames, the Info frame not included.
    const uint32_t frames = mp3[21] << 24 | mp3[22] << 16 | mp3[23] << 8 | mp3[24];
    EXPECT_EQ(frames, mp3.size() / 288 - 1);
    EXPECT_NE(
        std::search(mp3.begin(), mp3.begin() + 288, std::begin("LAME"), std::begin("LAME") + 4),
        mp3.begin() + 288);
}

// The conversion goes through a scratch file in the destination folder, so a failure at any stage
// has two files to clean up. The folder must be empty after each row.
TEST_F(AudioMp3, RefusalsAndFailuresLeaveNoFiles) {
    const Bytes alaw = ToAlaw(SpeechLike(20000));
    Put("C:\\src\\in", alaw);
    const struct {
        const char *name;
        uint8_t type;
        const char *src;
        // A prefix is needed because the scratch name ends in characters that the test cannot know
        // beforehand.
        const char *faulty;  // path prefix of the files that fail
        int reads;
        int64_t write_budget;
    } cases[] = {
        {"type 8", 8, "C:\\src\\in", "", -1, -1},
        {"type 255", 255, "C:\\src\\in", "", -1, -1},
        {"missing source", 0, "C:\\src\\none", "", -1, -1},
        {"source read", 0, "C:\\src\\in", "C:\\src\\in", 1, -1},
        {"scratch write", 0, "C:\\src\\in", "C:\\out\\temp", -1, 1000},
        {"scratch read", 0, "C:\\src\\in", "C:\\out\\temp", 0, -1},
        {"MP3 write", 0, "C:\\src\\in", "C:\\out\\x.mp3", -1, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget, /*whole_path=*/false);
        // Rows without a faulty path run on the normal Env, so their refusal comes from the type
        // or the source itself.
        if (*c.faulty) yr::SetEnvForTesting(&env);
        EXPECT_EQ(Mp3(c.src, c.type, "C:\\out\\x.mp3"), -1);
        yr::SetEnvForTesting(nullptr);
        EXPECT_EQ(List("C:\\out"), std::vector<std::string>{});
    }
    EXPECT_EQ(Get("C:\\src\\in"), alaw);
    // A missing destination folder is an error and is not created on the way.
    EXPECT_EQ(Mp3("C:\\src\\in", 0, "C:\\missing\\x.mp3"), -1);
    EXPECT_FALSE(Has("C:\\missing"));

    ASSERT_EQ(Mp3("C:\\src\\in", 0, "C:\\out\\x.mp3"), 0);
    // After a success only the MP3 remains; the scratch file is gone here too.
    EXPECT_EQ(List("C:\\out"), std::vector<std::string>{"x.mp3"});
    Close();
    EXPECT_EQ(Mp3("C:\\src\\in", 0, "C:\\out\\y.mp3"), -1);
    EXPECT_EQ(List("C:\\out"), std::vector<std::string>{"x.mp3"});
}

// Records the paths opened through the Env.
class SpyEnv : public yr::EnvWrapper {
  public:
    SpyEnv() : EnvWrapper(yr::PosixEnv()) {}
    std::unique_ptr<yr::File> Open(const char *p, yr::OpenMode m) override {
        // The path is noted before the call, so an open that fails is recorded as well.
        opened.push_back(p);
        return target()->Open(p, m);
    }
    std::vector<std::string> opened;
};

TEST_F(AudioMp3, ScratchFileLivesBesideTheDestination) {
    Put("C:\\src\\in", ToAlaw(SpeechLike(8000)));
    const std::string posix_dir = root_.path() + "/plain";
    std::filesystem::create_directories(posix_dir);
    const struct {
        std::string dst;
        std::string folder;  // the text the scratch path starts with
    } cases[] = {
        {"C:\\out\\x.mp3", "C:\\out\\temp"},
        {posix_dir + "/x.mp3", posix_dir + "/temp"},
        {"C:x.mp3", "C:temp"},  // drive without folder: the drive's folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dst);
        auto &spy = KeepEnv<SpyEnv>();
        yr::SetEnvForTesting(&spy);
        EXPECT_EQ(Mp3("C:\\src\\in", 0, c.dst), 0);
        yr::SetEnvForTesting(nullptr);
        const auto scratch = std::find_if(spy.opened.begin(), spy.opened.end(), [&](auto &p) {
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // scratch name must add exactly six characters: with "C:\\out\\temp", 11 characters
            // long, the path has 17.
            return p.rfind(c.folder, 0) == 0 && p.size() == c.folder.size() + 6;
        });
        EXPECT_NE(scratch, spy.opened.end());
        // The expectation above does not stop the test, so the iterator is checked again before it
        // is used.
        if (scratch != spy.opened.end()) {
            EXPECT_FALSE(yrtest::FileExists(N(*scratch)));
        }
    }
}

TEST_F(AudioMp3, ParallelConversionsIntoOneFolder) {
    // Scratch names drawn from the clock would meet within one second.
    constexpr int kThreads = 4;
    std::vector<Bytes> expected;
    for (int i = 0; i < kThreads; ++i) {
        const std::string src = "C:\\src\\in" + std::to_string(i);
        // Each source has its own pitch, 300, 500, 700 and 900 Hz, so conversions that mixed up
        // their scratch files would give the wrong MP3.
        Put(src, ToAlaw(Sine(8000, 300 + 200 * i, 8000)));
        // The references are made one after another before any thread starts, so they cannot
        // suffer from the interference being tested.
        expected.push_back(Encode(Get(src), 0));
    }
    std::vector<int16_t> rc(kThreads, -2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // i is captured by value because the loop goes on changing it. Each thread writes only
            // its own element of rc, which never grows while they run.
            rc[i] = Mp3("C:\\src\\in" + std::to_string(i), 0,
                        "C:\\out\\p" + std::to_string(i) + ".mp3");
        });
    // All threads must have finished before their results and files are read.
    for (auto &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(rc[i], 0);
        EXPECT_EQ(Get("C:\\out\\p" + std::to_string(i) + ".mp3"), expected[i]) << i;
    }
    EXPECT_EQ(List("C:\\out").size(), size_t{kThreads} + 1);  // and x.mp3 of Encode
}

}  // namespace

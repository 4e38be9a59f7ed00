/*
 * Checks the sample codecs and the WAV header code against fixed vectors, whole-range sweeps and
 * round trips. The A-law tests pin both directions down code by code, then bound the error over
 * the full 16-bit range. The ADPCM tests follow predictor and step index as well as the samples,
 * because encoder and decoder must stay in the same state or every later sample drifts. The header
 * tests compare built and repaired headers with a second layout assembled field by field from
 * small byte helpers, so a wrong offset or length shows up as a byte difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/adpcm.h"
#include "audio/g711.h"
#include "audio/wav_header.h"
#include "platform/env.h"
#include "test_util.h"

namespace {

// The quantiser step of an A-law code's segment (16 in segments 0 and 1).
int AlawStep(uint8_t b) {
    // XOR with 0x55 undoes the inversion of alternate bits in A-law, the mask drops the sign, and
    // the shift leaves the segment. For 0xB0 this is 0xE5, then 0x65, then segment 6, whose step
    // is 8 << 6 = 512.
    const int s = ((b ^ 0x55) & 0x7F) >> 4;
    return s <= 1 ? 16 : 8 << s;
}

TEST(AudioCodec, AlawDecodeVectors) {
    const struct {
        uint8_t in;
        int16_t out;
    } cases[] = {
        {0xD5, 8},      {0x55, -8},  {0xAA, 32256},
        {0x2A, -32256}, {0xDA, 248},  // segment 0, top mantissa: 15 * 16 + 8
        {0xC5, 264},                  // segment 1 starts at 0x108
        {0xF5, 528},                  // segment 2
        {0xB0, 11008},                // segment 6, mantissa 5: (5 << 9) + 8448
    };
    for (const auto &c : cases) EXPECT_EQ(yr::AlawToSample(c.in), c.out) << std::hex << +c.in;
}

TEST(AudioCodec, AlawDecodeIsSymmetricAndMonotonic) {
    // e counts segment and mantissa together in rising order of magnitude, so e - 1 is the next
    // smaller code even across a segment boundary.
    for (int e = 0; e < 128; ++e) {
        const auto pos = static_cast<uint8_t>((0x80 | e) ^ 0x55);
        EXPECT_EQ(yr::AlawToSample(pos ^ 0x80), -yr::AlawToSample(pos)) << e;
        EXPECT_GT(yr::AlawToSample(pos), 0);
        if (e > 0) {
            const auto prev = static_cast<uint8_t>((0x80 | (e - 1)) ^ 0x55);
            // Neighbouring codes lie one step of their segment apart; across a
            // segment boundary the gap is the mean of the two steps.
            const int gap = yr::AlawToSample(pos) - yr::AlawToSample(prev);
            // At e = 32 the code enters segment 2: 528 - 504 = 24, the mean of steps 16 and 32.
            // Both sides lie at the middle of their intervals, so half of each step makes up the
            // gap.
            EXPECT_EQ(gap, (e & 15) == 0 ? (AlawStep(pos) + AlawStep(prev)) / 2 : AlawStep(pos))
                << e;
        }
    }
}

// The pairs sit on the edges of intervals: 255 and 256 part segments 0 and 1, and 31743 and 31744
// part the last two codes. Zero takes the positive code 0xD5, while -1 to -15 share 0x55.
TEST(AudioCodec, AlawEncodeVectors) {
    const struct {
        int16_t in;
        uint8_t out;
    } cases[] = {
        {0, 0xD5},
        {-1, 0x55},
        {-15, 0x55},
        {32767, 0xAA},
        {31744, 0xAA},
        {31743, 0xAB},
        {-32768, 0x2A},
        {-31744, 0x2A},
        {-16, 0x54},  // plain negation: magnitude
                      // 16, not 15
        {255, 0xDA},
        {256, 0xC5},
        {-256, 0x45},
        {16384, 0xA5},
    };
    for (const auto &c : cases) EXPECT_EQ(yr::SampleToAlaw(c.in), c.out) << c.in;
}

// This holds because each code decodes to a value inside its own interval, so encoding that value
// finds the same code again. The sign survives too, as no code decodes to 0.
TEST(AudioCodec, AlawRoundTripsEveryByte) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        EXPECT_EQ(yr::SampleToAlaw(yr::AlawToSample(byte)), byte) << b;
    }
}

TEST(AudioCodec, AlawEncodeErrorWithinHalfStep) {
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int x = -32768; x <= 32767; ++x) {
        const uint8_t code = yr::SampleToAlaw(static_cast<int16_t>(x));
        const int back = yr::AlawToSample(code);
        // Also above the 31744 clamp: the top code 32256 is within 512 of them all.
        ASSERT_LE(std::abs(back - x), AlawStep(code) / 2) << x;
        // Zero counts as positive here: it encodes to 0xD5 and comes back as 8, the full half step
        // of 8 away.
        ASSERT_EQ(back >= 0, x >= 0) << x;
    }
}

TEST(AudioCodec, AdpcmCodeSequences) {
    // The state expected after the code has been decoded. At step 16, code 7 adds 16 + 8 + 4 + 2 =
    // 30 and raises the index by 8; code 0 adds only the constant eighth, 2, and leaves the index
    // held at 0.
    struct Step {
        unsigned code;
        int16_t predictor;
        int16_t index;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"code 0 from fresh", {{0, 2, 0}, {0, 4, 0}}},
        {"code 7 climbs to the limits",
         {{7, 30, 8},
          {7, 93, 16},
          {7, 229, 24},
          {7, 522, 32},
          {7, 1153, 40},
          {7, 2047, 48},
          {7, 2047, 48}}},
        // From index 48 a negative small code steps back to 47, whose step is 1408.
        {"index 47",
         {{7, 30, 8},
          {7, 93, 16},
          {7, 229, 24},
          {7, 522, 32},
          {7, 1153, 40},
          {7, 2047, 48},
          {8, 1853, 47},
          {12, 269, 48}}},
        {"code 15 falls to the lower limit",
         {{15, -30, 8},
          {15, -93, 16},
          {15, -229, 24},
          {15, -522, 32},
          {15, -1153, 40},
          {15, -2048, 48},
          {15, -2048, 48}}},
        {"bits 0 and 1", {{1, 6, 0}, {2, 16, 0}, {3, 30, 0}, {9, 24, 0}}},
    };
    for (const auto &c : cases) {
        yr::AdpcmState s;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &st = c.steps[i];
            const int16_t sample = yr::AdpcmDecodeCode(s, st.code);
            EXPECT_EQ(s.predictor, st.predictor) << c.name << " step " << i;
            EXPECT_EQ(s.step_index, st.index) << c.name << " step " << i;
            // The predictor is kept in 12 bits, -2048 to 2047, and the factor 16 widens it to 16
            // bits. The extremes become -32768 and 32752, so the product fits an int16_t.
            EXPECT_EQ(sample, st.predictor * 16) << c.name << " step " << i;
        }
    }
}

TEST(AudioCodec, AdpcmEncodeVectorsFromFreshState) {
    // Fresh step 16: thresholds at 16, 8 and 4 on the 12-bit difference.
    const struct {
        int16_t in;
        unsigned code;
    } cases[] = {
        {0, 0},   {15, 0}, {63, 0},  {64, 1},  {127, 1},   {128, 2},   {192, 3},     {256, 4},
        {448, 7}, {-1, 8}, {-64, 9}, {-65, 9}, {-448, 15}, {32767, 7}, {-32768, 15},
    };
    for (const auto &c : cases) {
        yr::AdpcmState s;
        EXPECT_EQ(yr::AdpcmEncodeSample(s, c.in), c.code) << c.in;
        // Decoding the code from a second fresh state must land where the encoder landed. The
        // encoder has to follow the decoder's rounded result, not the true input, or the two would
        // part after the first sample.
        yr::AdpcmState d;
        yr::AdpcmDecodeCode(d, c.code);
        EXPECT_EQ(s.predictor, d.predictor) << c.in;
        EXPECT_EQ(s.step_index, d.step_index) << c.in;
    }
}

TEST(AudioCodec, AdpcmEncoderTracksSignalAndMatchesDecoder) {
    std::vector<int16_t> in(8000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * i / 8000.0) +
                                     3000 * std::sin(2 * std::numbers::pi * 1230 * i / 8000.0));
    in.push_back(1234);  // odd last sample

    yr::AdpcmState enc;
    // The buffer has four spare bytes and the fill value 0xEE, so a byte written for the unpaired
    // last sample would be seen. The 8001 samples make 4000 bytes.
    std::vector<uint8_t> codes(in.size() / 2 + 4, 0xEE);
    ASSERT_EQ(yr::LinearToAdpcm(enc, in.data(), in.size(), codes.data(), codes.size()),
              in.size() / 2);
    EXPECT_EQ(codes[in.size() / 2], 0xEE);

    yr::AdpcmState dec;
    std::vector<int16_t> out(in.size() - 1);
    ASSERT_EQ(yr::AdpcmToLinear(dec, codes.data(), in.size() / 2, out.data(), out.size()),
              out.size());
    // The decoder never received the odd sample 1234, so equal states also show that the encoder
    // dropped it without letting it move its own state.
    EXPECT_EQ(dec.predictor, enc.predictor);
    EXPECT_EQ(dec.step_index, enc.step_index);

    double signal = 0, noise = 0;
    for (size_t i = 400; i < out.size(); ++i) {  // after the step size has adapted
        signal += double(in[i]) * in[i];
        noise += double(out[i] - in[i]) * (out[i] - in[i]);
    }
    // 15 dB means the noise power stays below about 1/32 of the signal power.
    EXPECT_GT(10 * std::log10(signal / noise), 15.0);
}

// Each call is given more input than its output can hold. The return value is the number of items
// written, and the element after the limit must keep its old value.
TEST(AudioCodec, BlockOperationsKeepToCapacity) {
    const uint8_t alaw[] = {0xD5, 0x55, 0xAA, 0x2A};
    int16_t pcm[4] = {7, 7, 7, 7};
    EXPECT_EQ(yr::AlawToLinear(alaw, 4, pcm, 3), 3u);
    EXPECT_EQ(pcm[2], 32256);
    EXPECT_EQ(pcm[3], 7);

    const int16_t lin[] = {0, -1, 32767, -32768};
    uint8_t bytes[4] = {0, 0, 0, 0};
    EXPECT_EQ(yr::LinearToAlaw(lin, 4, bytes, 2), 2u);
    EXPECT_EQ(bytes[1], 0x55);
    EXPECT_EQ(bytes[2], 0);

    // High nibble first: code 7 then code 0 (whose step is table[8] = 34).
    const uint8_t adpcm[] = {0x70, 0x70};
    int16_t dec[4] = {7, 7, 7, 7};
    yr::AdpcmState s;
    // Two bytes hold four codes and there is room for three samples, yet the result is 2: a byte
    // is decoded only when both of its samples fit.
    EXPECT_EQ(yr::AdpcmToLinear(s, adpcm, 2, dec, 3), 2u);
    EXPECT_EQ(dec[0], 30 * 16);
    EXPECT_EQ(dec[1], 34 * 16);
    EXPECT_EQ(dec[2], 7);

    uint8_t enc[2] = {0xEE, 0xEE};
    yr::AdpcmState e;
    EXPECT_EQ(yr::LinearToAdpcm(e, lin, 4, enc, 1), 1u);
    EXPECT_EQ(enc[1], 0xEE);
}

std::vector<uint8_t> Le32(uint32_t v) {
    // The bytes go low end first, as WAV requires. The explicit casts are needed because a braced
    // list refuses an implicit narrowing.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Text(const char *t) {
    // strlen leaves the terminating zero out, so a tag such as RIFF adds exactly four bytes.
    return std::vector<uint8_t>(t, t + std::strlen(t));
}
std::vector<uint8_t> Le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

// The headers as laid out field by field, for a given data length.
std::vector<uint8_t> ExpectedHeader(yr::WavKind kind, uint32_t riff, uint32_t count,
                                    uint32_t data) {
    // Builds the 36 bytes that the four kinds share, up to and including the bits field. A fmt_len
    // of 18 or 20 announces the 2 or 4 extra bytes that the caller appends before the next chunk.
    auto common = [](uint32_t riff_len, uint32_t fmt_len, uint16_t tag, uint32_t bps,
                     uint16_t align, uint16_t bits) {
        return Bytes({Text("RIFF"), Le32(riff_len), Text("WAVEfmt "), Le32(fmt_len), Le16(tag),
                      Le16(1), Le32(8000), Le32(bps), Le16(align), Le16(bits)});
    };
    switch (kind) {
        case yr::WavKind::kPcm:
            return Bytes({common(riff, 16, 1, 16000, 2, 16), Text("data"), Le32(data)});
        case yr::WavKind::kAlaw:
            return Bytes({common(riff, 18, 6, 8000, 1, 8), Le16(0), Text("fact"), Le32(4),
                          Le32(count), Text("data"), Le32(data)});
        case yr::WavKind::kGsm:
            return Bytes({common(riff, 20, 0x31, 1625, 65, 0), Le16(2), Le16(320), Text("fact"),
                          Le32(4), Le32(count), Text("data"), Le32(data)});
        case yr::WavKind::kG729:
            return Bytes({common(riff, 16, 0x83, 1000, 10, 1), Text("fact"), Le32(4), Le32(count),
                          Text("data"), Le32(data)});
    }
    return {};
}

// The count covers whole frames only. GSM data of 65 * 3 + 64 bytes holds three blocks of 320
// samples, so 960; G.729 data of 1234 bytes holds 123 frames of 80. PCM has no fact chunk, so its
// 0 is not used.
struct HeaderCase {
    yr::WavKind kind;
    size_t size;
    uint32_t data_len;
    uint32_t count;  // fact field
};

const HeaderCase kHeaderCases[] = {
    {yr::WavKind::kPcm, 44, 2, 0},
    {yr::WavKind::kAlaw, 58, 1001, 1001},
    {yr::WavKind::kGsm, 60, 65 * 3 + 64, 960},
    {yr::WavKind::kG729, 56, 4, 0},
    {yr::WavKind::kG729, 56, 1234, 123 * 80},
};

TEST(AudioWavHeader, BuildsEachKindByteForByte) {
    for (const HeaderCase &c : kHeaderCases) {
        SCOPED_TRACE(c.size);
        uint8_t out[yr::kMaxWavHeaderSize + 1];
        ASSERT_EQ(yr::WavHeaderSize(c.kind), c.size);
        ASSERT_EQ(yr::BuildWavHeader(c.kind, c.data_len, out, sizeof out), c.size);
        // The RIFF length leaves out its own tag and length field, hence the 8: two bytes of PCM
        // data give 2 + 44 - 8 = 38.
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.size),
                  ExpectedHeader(c.kind, c.data_len + c.size - 8, c.count, c.data_len));

        // With no data length known, every length and the fact count are written as zero, to be
        // filled in later by FixWavHeader.
        ASSERT_EQ(yr::BuildWavHeader(c.kind, std::nullopt, out, sizeof out), c.size);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.size), ExpectedHeader(c.kind, 0, 0, 0));

        // One byte too little room must give 0 rather than a cut header.
        EXPECT_EQ(yr::BuildWavHeader(c.kind, 0, out, c.size - 1), 0u);
    }
}

TEST(AudioWavHeader, FixRewritesLengthsFromTheFile) {
    yrtest::TempRoot root;
    for (const HeaderCase &c : kHeaderCases) {
        SCOPED_TRACE(c.size);
        auto f = yr::GetEnv()->Open("C:\\fix.wav", yr::OpenMode::kCreateAlways);
        ASSERT_TRUE(f);
        ASSERT_TRUE(yr::WriteWavHeader(*f, c.kind, std::nullopt));
        EXPECT_EQ(f->Tell(), static_cast<int64_t>(c.size));
        std::vector<uint8_t> data(c.data_len, 0x5A);
        ASSERT_EQ(f->Write(data.data(), data.size()), static_cast<int64_t>(data.size()));
        const int64_t end = f->Tell();
        ASSERT_TRUE(yr::FixWavHeader(*f, c.kind));
        // The repair seeks back to the header, so it must restore the position; a caller that went
        // on writing would otherwise overwrite audio.
        EXPECT_EQ(f->Tell(), end);
        // Closes the file before it is read back by its native path.
        f.reset();

        auto expected = ExpectedHeader(c.kind, c.data_len + c.size - 8, c.count, c.data_len);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(yrtest::ReadAll(root.Native("C:\\fix.wav")), expected);
    }
}

TEST(AudioWavHeader, PcmTagCheck) {
    uint8_t h[44];
    yr::BuildWavHeader(yr::WavKind::kPcm, 10, h, sizeof h);
    EXPECT_TRUE(yr::HasPcmWavTags(h, 44));
    EXPECT_FALSE(yr::HasPcmWavTags(h, 43));
    // These are the first and last bytes of the three tags, at 0 to 3, 8 to 15 and 36 to 39.
    // Flipping 0x20 changes a letter's case, so the comparison must also be case-sensitive.
    for (size_t at : {0u, 3u, 8u, 15u, 36u, 39u}) {
        uint8_t bad[44];
        std::memcpy(bad, h, 44);
        bad[at] ^= 0x20;
        EXPECT_FALSE(yr::HasPcmWavTags(bad, 44)) << at;
    }
}

}  // namespace

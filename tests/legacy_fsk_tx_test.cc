// The FSK transmit file: its length bit by bit, its tones decoded back to
// bits, and the play of it.
#include <cmath>
#include <numbers>

#include "audio/g711.h"
#include "legacy/fsk_tx.h"
#include "legacy_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using yrtest::LegacyTest;

// 20 samples for every three bits, in steps of 6, 7, 7.
size_t SamplesForBits(size_t bits) {
    // These are the running totals inside a group of three bits: 6 samples after one bit, 13 after
    // two, and the third bit completes the 20. For example 190 bits are 63 whole groups and one
    // bit over, so 20 * 63 + 6 = 1266 samples.
    const size_t part[3] = {0, 6, 13};
    return 20 * (bits / 3) + part[bits % 3];
}

// The expected bit stream is the optional seizure of 300 alternating bits, starting with a 0, then
// 180 ones of mark, then ten bits for each byte. A 0 opens each byte and a 1 closes it.
std::vector<int> BitsOf(bool seizure, const Bytes &data) {
    std::vector<int> bits;
    if (seizure)
        for (int i = 0; i < 150; ++i) bits.insert(bits.end(), {0, 1});
    bits.insert(bits.end(), 180, 1);
    for (uint8_t b : data) {
        bits.push_back(0);
        // The low bit goes first, so 'A' (0x41) is sent as 0, then 1 0 0 0 0 0 1 0, then 1.
        for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
        bits.push_back(1);
    }
    return bits;
}

// The power of one frequency over a few samples.
double Power(const std::vector<double> &x, double hz) {
    // Correlating with both a cosine and a sine makes the result independent of the phase at which
    // the bit starts. The sum is not divided by the sample count, so only results over the same
    // samples can be compared.
    double re = 0, im = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / 8000.0;
        re += x[n] * std::cos(w);
        im += x[n] * std::sin(w);
    }
    return re * re + im * im;
}

// Each bit's samples, compared at 1200 Hz (a 1) and 2200 Hz (a 0).
std::vector<int> Demodulate(const Bytes &alaw) {
    std::vector<int> bits;
    const size_t steps[3] = {6, 7, 7};
    // Nothing resynchronises on the signal: the 6, 7, 7 steps are counted from the first sample,
    // so one sample too many or too few in the file would shift every later bit. A tail shorter
    // than a full bit is dropped.
    for (size_t at = 0, i = 0; at + steps[i % 3] <= alaw.size(); at += steps[i % 3], ++i) {
        std::vector<double> x;
        for (size_t n = 0; n < steps[i % 3]; ++n) x.push_back(yr::AlawToSample(alaw[at + n]));
        // A bit holds only about one cycle of 1200 Hz (0.9 in 6 samples) and under two of 2200 Hz,
        // so the two powers are weighed against each other and not against a fixed threshold.
        bits.push_back(Power(x, 1200) > Power(x, 2200) ? 1 : 0);
    }
    return bits;
}

class LegacyFskTx : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        Open();
    }
    std::string FileOf(int ch) {
        // The file name carries the channel number, so each channel has a file of its own.
        return N("C:\\Windows\\Temp\\~ufsk" + std::to_string(ch) + ".tmp");
    }
};

TEST(LegacyFskSine, OnePeriodFromTheGivenStart) {
    const uint8_t *sine = yr::FskSineTable();
    const Bytes start = {212, 199, 247, 254, 231, 226, 238, 149, 151, 144, 146, 156};
    EXPECT_EQ(Bytes(sine, sine + start.size()), start);
    int peak = 0;
    for (size_t k = 0; k < yr::kFskSineSize; ++k) {
        const int v = yr::AlawToSample(sine[k]);
        peak = std::max(peak, std::abs(v));
        // Entries 0 and 180 are left out of the sign checks because the sine crosses zero there.
        if (k > 0 && k < 180) {
            EXPECT_GT(v, 0) << k;
        } else if (k > 180) {
            EXPECT_LT(v, 0) << k;
        }
        // Within one A-law step of the sine.
        const double want = 17408.0 * std::sin(std::numbers::pi * static_cast<double>(k) / 180.0);
        // The allowance is a sixteenth of the value, with a floor of 600 for values below 9600. At
        // the top, k = 90, it is 17408 / 16 = 1088.
        EXPECT_LT(std::abs(v - want), std::max(600.0, std::abs(want) / 16)) << k;
    }
    // A-law has no level at 17408 itself; 17920 lies 512 above it, inside the 1088 allowed.
    EXPECT_EQ(peak, 17920);
}

TEST_F(LegacyFskTx, FileLengthBitByBit) {
    struct Row {
        bool seizure;
        size_t bytes;
    };
    // 1023 bytes is the longest message here, since SendStartsAPlayOfTheFile shows 1024 refused.
    const Row rows[] = {{false, 0}, {true, 0},  {false, 1},  {true, 1},
                        {false, 2}, {false, 3}, {true, 100}, {false, 1023}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.bytes);
        Bytes data(r.bytes, 0x5A);
        ASSERT_EQ(YR_StartSendFsk(4, r.seizure, data.data(), static_cast<uint16_t>(data.size())),
                  0);
        const size_t bits = (r.seizure ? 300 : 0) + 180 + 10 * r.bytes;
        // For the row with seizure and 100 bytes this is 300 + 180 + 1000 = 1480 bits, or 493
        // groups and one bit, so 9866 bytes at one A-law byte per sample.
        EXPECT_EQ(yrtest::ReadAll(FileOf(4)).size(), SamplesForBits(bits));
        // The channel must be stopped before the next row, because a send on a channel that is
        // still playing returns -1.
        ASSERT_EQ(YR_StopSendFsk(4), 0);
    }
    // The sizes the interface promises.
    EXPECT_EQ(SamplesForBits(180), 1200u);
    EXPECT_EQ(SamplesForBits(480) - SamplesForBits(180), 2000u);
}

TEST_F(LegacyFskTx, TonesDecodeToTheBitsSent) {
    const Bytes data = {'A', 0x5A, 0xFF, 0x00, 0x81};
    for (bool seizure : {false, true}) {
        SCOPED_TRACE(seizure);
        Bytes copy = data;
        ASSERT_EQ(YR_StartSendFsk(2, seizure, copy.data(), static_cast<uint16_t>(copy.size())), 0);
        // Comparing whole vectors checks the count as well as the values: 230 bits without the
        // seizure and 530 with it.
        EXPECT_EQ(Demodulate(yrtest::ReadAll(FileOf(2))), BitsOf(seizure, data));
        ASSERT_EQ(YR_StopSendFsk(2), 0);
    }
}

TEST_F(LegacyFskTx, SendStartsAPlayOfTheFile) {
    uint8_t data[1024] = {};
    EXPECT_EQ(YR_StartSendFsk(3, 0, data, 1024), -1);
    EXPECT_FALSE(yrtest::FileExists(FileOf(3)));
    EXPECT_EQ(YR_StartSendFsk(3, 0, nullptr, 5), -1);
    EXPECT_EQ(Flags(3), yr::kFlagInit);
    // Both refusals log only the entry line, with no reason after it.
    EXPECT_EQ(NewLines(3), (std::vector<std::string>{"YR_StartSendFsk", "YR_StartSendFsk"}));

    // A null pointer is accepted when the length is 0; the file then holds just the seizure and
    // the mark.
    ASSERT_EQ(YR_StartSendFsk(3, 1, nullptr, 0), 0);
    EXPECT_EQ(Flags(3), yr::kFlagInit | yr::kFlagPlaying);
    EXPECT_EQ(Ch(3).play.usPlayKind, yr::kPlayFsk);
    EXPECT_TRUE(Ch(3).play.hChPlayFile != nullptr);
    EXPECT_EQ(YR_StartSendFsk(3, 0, data, 3), -1);
    // 480 bits give 3200 samples. Had the refused call written its own file, three bytes without
    // seizure would have left 210 bits, or 1400 samples.
    EXPECT_EQ(yrtest::ReadAll(FileOf(3)).size(), 3200u);  // the one that plays
    ASSERT_EQ(YR_StopSendFsk(3), 0);
    EXPECT_TRUE(Ch(3).play.hChPlayFile == nullptr);
    EXPECT_EQ(YR_StopSendFsk(3), -1);
    EXPECT_EQ(NewLines(3), (std::vector<std::string>{
                               "YR_StartSendFsk", "YR_StartSendFsk ok", "YR_StartSendFsk",
                               "YR_StartSendFsk playing", "YR_StopSendFsk", "YR_StopSendFsk ok",
                               "YR_StopSendFsk", "YR_StopSendFsk no played"}));
    // Another play stops it as well.
    ASSERT_EQ(YR_StartSendFsk(3, 0, data, 1), 0);
    EXPECT_EQ(YR_StopPlayVoice(3), 0);
    EXPECT_EQ(Flags(3), yr::kFlagInit);
}

}  // namespace

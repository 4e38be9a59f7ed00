#include "legacy/fsk_tx.h"

#include <array>
#include <cmath>

#include "audio/g711.h"
#include "platform/env.h"

namespace yr {

namespace {

constexpr int kStepMark = 54;    // degrees a sample at 1200 Hz
constexpr int kStepSpace = 99;   // degrees a sample at 2200 Hz
constexpr int kSampleUnit = 33;  // one sample in the bit timing
constexpr int kBitUnits = 220;   // a bit lasts while the count stays at most this
constexpr int kCarry = 253;

// The first codes are fixed; the rest follow a sine whose peak code decodes
// to 17920.
constexpr uint8_t kSineStart[] = {212, 199, 247, 254, 231, 226, 238, 149, 151, 144, 146, 156};
constexpr double kSinePeak = 17408.0;  // the lowest level that codes as 17920

std::array<uint8_t, kFskSineSize> MakeSine() {
    std::array<uint8_t, kFskSineSize> t{};
    const double pi = std::acos(-1.0);
    for (size_t k = 0; k < kFskSineSize; ++k) {
        if (k < std::size(kSineStart)) {
            t[k] = kSineStart[k];
            continue;
        }
        const double v = kSinePeak * std::sin(pi * static_cast<double>(k) / 180.0);
        t[k] = SampleToAlaw(static_cast<int16_t>(v));
    }
    return t;
}

}  // namespace

const uint8_t *FskSineTable() {
    static const std::array<uint8_t, kFskSineSize> table = MakeSine();
    return table.data();
}

void FskModulator::Bit(int bit, std::vector<uint8_t> &out) {
    const uint8_t *sine = FskSineTable();
    const int step = bit ? kStepMark : kStepSpace;
    int count = kSampleUnit - remainder_;
    do {
        phase_ = (phase_ + step) % 360;
        out.push_back(sine[phase_]);
        count += kSampleUnit;
    } while (count <= kBitUnits);
    remainder_ = kCarry - count;
}

void FskModulator::Byte(uint8_t byte, std::vector<uint8_t> &out) {
    Bit(0, out);
    for (int i = 0; i < 8; ++i) Bit((byte >> i) & 1, out);
    Bit(1, out);
}

std::vector<uint8_t> FskTransmitSamples(bool seizure, const uint8_t *data, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(((seizure ? 2 * kFskSeizurePairs : 0) + kFskMarkBits + 10 * n) * 7);
    FskModulator m;
    if (seizure) {
        for (size_t i = 0; i < kFskSeizurePairs; ++i) {
            m.Bit(0, out);
            m.Bit(1, out);
        }
    }
    for (size_t i = 0; i < kFskMarkBits; ++i) m.Bit(1, out);
    for (size_t i = 0; i < n; ++i) m.Byte(data[i], out);
    return out;
}

bool WriteFskTransmitFile(const char *path, bool seizure, const uint8_t *data, size_t n) {
    std::unique_ptr<File> file = GetEnv()->Open(path, OpenMode::kOpenAlways);
    if (!file) return false;
    const std::vector<uint8_t> samples = FskTransmitSamples(seizure, data, n);
    if (!file->Seek(0)) return false;
    if (file->Write(samples.data(), samples.size()) != static_cast<int64_t>(samples.size()))
        return false;
    return file->Truncate();
}

}  // namespace yr

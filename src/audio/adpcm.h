// The terminals' 4-bit ADPCM: IMA-style steps on a 12-bit predictor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace yr {

// One stream's running state; a fresh stream starts at {0, 0}.
struct AdpcmState {
    int16_t predictor = 0;   // last reconstructed sample, -2048..2047
    int16_t step_index = 0;  // 0..48
};

inline constexpr int kAdpcmMaxStepIndex = 48;

inline constexpr std::array<int16_t, 49> kAdpcmStepTable = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1408, 1552};

inline constexpr std::array<int8_t, 8> kAdpcmIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

// Decodes one 4-bit code and returns the linear sample.
inline int16_t AdpcmDecodeCode(AdpcmState &s, unsigned code) {
    const int step = kAdpcmStepTable[s.step_index];
    int d = step >> 3;
    if (code & 1) d += step >> 2;
    if (code & 2) d += step >> 1;
    if (code & 4) d += step;
    if (code & 8) d = -d;
    int p = s.predictor + d;
    p = p < -2048 ? -2048 : (p > 2047 ? 2047 : p);
    int i = s.step_index + kAdpcmIndexAdjust[code & 7];
    i = i < 0 ? 0 : (i > kAdpcmMaxStepIndex ? kAdpcmMaxStepIndex : i);
    s.predictor = static_cast<int16_t>(p);
    s.step_index = static_cast<int16_t>(i);
    return static_cast<int16_t>(p * 16);
}

// Encodes one linear sample and returns its 4-bit code. The state advances
// exactly as a decoder's would on that code.
inline unsigned AdpcmEncodeSample(AdpcmState &s, int16_t x) {
    const int step = kAdpcmStepTable[s.step_index];
    const int diff = (x >> 4) - s.predictor;
    unsigned code = diff < 0 ? 8 : 0;
    int a = diff < 0 ? -diff : diff;
    if (a >= step) {
        code |= 4;
        a -= step;
    }
    if (a >= step / 2) {
        code |= 2;
        a -= step / 2;
    }
    if (a >= step / 4) code |= 1;
    AdpcmDecodeCode(s, code);
    return code;
}

// n bytes give 2n samples, high nibble first; converts only whole bytes whose
// two samples fit. Returns the samples written.
size_t AdpcmToLinear(AdpcmState &s, const uint8_t *in, size_t n, int16_t *out, size_t capacity);
// n samples give n / 2 bytes, the first of each pair in the high nibble; an odd
// last sample is dropped. Returns the bytes written.
size_t LinearToAdpcm(AdpcmState &s, const int16_t *in, size_t n, uint8_t *out, size_t capacity);

}  // namespace yr

// The library's block gain control: each block of 100 samples is amplified by
// a gain chosen from its own energy, quiet blocks most, silence and loud ones
// not at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yr {

inline constexpr size_t kAgcBlock = 100;

// The gain of a block whose sum of squares is sum_sq (energy E = floor(sqrt)).
int AgcGain(uint64_t sum_sq);

// Scales n samples in place, block by block from the start; the last block
// holds the remainder. Products beyond 16 bits saturate.
void ApplyAgc(int16_t *samples, size_t n);

// Adds two samples, saturating.
inline int16_t MixSamples(int16_t a, int16_t b) {
    const int32_t s = int32_t{a} + int32_t{b};
    return static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
}

}  // namespace yr

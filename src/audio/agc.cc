#include "audio/agc.h"

#include <algorithm>

namespace yr {

namespace {

// Energy thresholds squared: comparing the sum of squares with E * E is the
// same as comparing floor(sqrt(sum)) with E, without the root.
constexpr uint64_t Sq(uint64_t e) {
    return e * e;
}

}  // namespace

int AgcGain(uint64_t sum_sq) {
    if (sum_sq < Sq(200)) return 1;
    if (sum_sq < Sq(500)) return 10;
    if (sum_sq < Sq(5000)) return 6;
    if (sum_sq < Sq(10000)) return 4;
    if (sum_sq < Sq(20000)) return 2;
    return 1;
}

void ApplyAgc(int16_t *samples, size_t n) {
    for (size_t start = 0; start < n; start += kAgcBlock) {
        int16_t *block = samples + start;
        const size_t len = std::min(kAgcBlock, n - start);
        // 100 squares of up to 2^30 each need more than 32 bits.
        uint64_t sum_sq = 0;
        for (size_t i = 0; i < len; ++i)
            sum_sq += static_cast<uint64_t>(int32_t{block[i]} * block[i]);
        const int gain = AgcGain(sum_sq);
        if (gain == 1) continue;
        for (size_t i = 0; i < len; ++i) {
            const int32_t v = block[i] * gain;
            block[i] = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
        }
    }
}

}  // namespace yr

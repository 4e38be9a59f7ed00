/*
 * Converts whole buffers between A-law and linear samples by table lookup; one byte pairs with one
 * sample, so a single count bounds both arrays.
 */
#include "audio/g711.h"

#include <algorithm>

namespace yr {

size_t AlawToLinear(const uint8_t *in, size_t n, int16_t *out, size_t capacity) {
    const size_t count = std::min(n, capacity);
    for (size_t i = 0; i < count; ++i) out[i] = AlawToSample(in[i]);
    return count;
}

size_t LinearToAlaw(const int16_t *in, size_t n, uint8_t *out, size_t capacity) {
    const size_t count = std::min(n, capacity);
    for (size_t i = 0; i < count; ++i) out[i] = SampleToAlaw(in[i]);
    return count;
}

}  // namespace yr

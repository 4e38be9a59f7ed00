/*
 * Packs and unpacks two 4-bit codes per byte through the inline sample coder; the caller's state
 * carries over, so a stream may be split at whole bytes across calls made in order.
 */
#include "audio/adpcm.h"

#include <algorithm>

namespace yr {

size_t AdpcmToLinear(AdpcmState &s, const uint8_t *in, size_t n, int16_t *out, size_t capacity) {
    // A capacity of 5 samples admits 2 bytes, so 4 samples come out.
    const size_t bytes = std::min(n, capacity / 2);
    for (size_t i = 0; i < bytes; ++i) {
        out[2 * i] = AdpcmDecodeCode(s, in[i] >> 4);
        out[2 * i + 1] = AdpcmDecodeCode(s, in[i] & 15);
    }
    return 2 * bytes;
}

size_t LinearToAdpcm(AdpcmState &s, const int16_t *in, size_t n, uint8_t *out, size_t capacity) {
    const size_t bytes = std::min(n / 2, capacity);
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned hi = AdpcmEncodeSample(s, in[2 * i]);
        const unsigned lo = AdpcmEncodeSample(s, in[2 * i + 1]);
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return bytes;
}

}  // namespace yr

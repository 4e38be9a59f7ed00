// G.711 A-law at 16-bit linear scale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace yr {

namespace g711_detail {

constexpr int16_t DecodeAlaw(uint8_t b) {
    const int v = b ^ 0x55;
    const int e = v & 0x7F;
    const int s = e >> 4;
    const int m = e & 15;
    const int mag = (s == 0) ? m * 16 + 8 : (m << (s + 3)) + (0x108 << (s - 1));
    return static_cast<int16_t>((v & 0x80) ? mag : -mag);
}

// The code of a magnitude depends only on magnitude >> 4 (the finest step is
// 16), so 2049 entries cover 0..32768; entries past 0x7C00 >> 4 hold the clamp.
constexpr uint8_t EncodeMagnitude(int mag) {
    if (mag > 0x7C00) mag = 0x7C00;
    if (mag < 256) return static_cast<uint8_t>(mag >> 4);
    int s = 1;
    for (int top = mag >> 9; top != 0; top >>= 1) ++s;
    return static_cast<uint8_t>((s << 4) | ((mag >> (s + 3)) & 15));
}

constexpr std::array<int16_t, 256> MakeDecodeTable() {
    std::array<int16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = DecodeAlaw(static_cast<uint8_t>(b));
    return t;
}

constexpr std::array<uint8_t, 2049> MakeEncodeTable() {
    std::array<uint8_t, 2049> t{};
    for (int i = 0; i < 2049; ++i) t[i] = EncodeMagnitude(i << 4);
    return t;
}

inline constexpr std::array<int16_t, 256> kDecode = MakeDecodeTable();
inline constexpr std::array<uint8_t, 2049> kEncode = MakeEncodeTable();

}  // namespace g711_detail

inline int16_t AlawToSample(uint8_t b) {
    return g711_detail::kDecode[b];
}

inline uint8_t SampleToAlaw(int16_t x) {
    // Negatives are coded from -x, not -x - 1, so decode then encode is exact.
    const int32_t v = x;
    const int32_t mag = v < 0 ? -v : v;
    const uint8_t mask = v < 0 ? 0x55 : 0xD5;
    return static_cast<uint8_t>(g711_detail::kEncode[static_cast<uint32_t>(mag) >> 4] ^ mask);
}

// Each converts min(n, capacity) values and returns how many it wrote.
size_t AlawToLinear(const uint8_t *in, size_t n, int16_t *out, size_t capacity);
size_t LinearToAlaw(const int16_t *in, size_t n, uint8_t *out, size_t capacity);

}  // namespace yr

// The payload of a block request of a transfer: u32 offset, u16 length.
#pragma once

#include <cstdint>

namespace yr {

inline constexpr uint16_t kBlockRequestSize = 6;

inline void PutBlockRequest(uint8_t out[kBlockRequestSize], uint32_t offset, uint16_t length) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(offset >> (8 * i));
    out[4] = static_cast<uint8_t>(length);
    out[5] = static_cast<uint8_t>(length >> 8);
}

}  // namespace yr

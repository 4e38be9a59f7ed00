// The legacy entry points' requests to the card driver: the per-channel
// requests on the handle of the channel's entry of the card table, and the
// card's program memory in pieces of at most eight bytes.
#pragma once

#include <cstdint>

namespace yr {

inline constexpr uint8_t kCardMemoryPiece = 8;

// A one-byte request (input in, one output byte not looked at): true on
// success, else false with the system error number in *error.
bool ChannelRequest(uint16_t channel, uint32_t code, uint8_t in, uint32_t *error = nullptr);

// Refused without a request when the library is not open, the card is not
// below the card count or n is above eight.
bool WriteCardMemory(uint16_t card, uint16_t address, const uint8_t *data, uint8_t n);
bool ReadCardMemory(uint16_t card, uint16_t address, uint8_t *out, uint8_t n);

}  // namespace yr

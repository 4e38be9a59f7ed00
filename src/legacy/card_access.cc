/*
 * Sends requests to the card driver through handles looked up in the card table. The memory calls
 * first pass a shared check of library, card and size, then send the address low byte first,
 * followed by a count. The one-byte request checks only the handle.
 */
#include "legacy/card_access.h"

#include <cstring>

#include "core/globals.h"
#include "legacy/channel_info.h"
#include "platform/card_driver.h"

namespace yr {

namespace {

// The card table has one entry per card; a channel past it has no handle.
CardHandle HandleAt(uint16_t index) {
    return index < kMaxCards ? gtCardInfo[index].handle.load() : 0;
}

bool MemoryRequestAllowed(uint16_t card, uint8_t n) {
    // The size limit keeps the writer's copy within its 11-byte buffer.
    return LibraryIsOpen() && card < gusCardCount.load() && card < kMaxCards &&
           n <= kCardMemoryPiece;
}

}  // namespace

bool ChannelRequest(uint16_t channel, uint32_t code, uint8_t in, uint32_t *error) {
    // Preset so that a channel with handle 0 reports an invalid handle without the driver being
    // asked; *error stays untouched on success.
    uint32_t err = kCardErrorInvalidHandle;
    uint8_t out = 0;
    const CardHandle h = HandleAt(channel);
    bool ok = h != 0 && GetCardDriver()->Control(h, code, &in, 1, &out, 1, &err);
    if (!ok && error) *error = err;
    return ok;
}

bool WriteCardMemory(uint16_t card, uint16_t address, const uint8_t *data, uint8_t n) {
    if (!MemoryRequestAllowed(card, n)) return false;
    uint8_t in[3 + kCardMemoryPiece];
    // Address 0x1234 with n = 2 goes out as 34 12 02 and the two data bytes, 5 bytes in all.
    in[0] = static_cast<uint8_t>(address & 0xFF);
    in[1] = static_cast<uint8_t>(address >> 8);
    in[2] = n;
    std::memcpy(in + 3, data, n);
    uint8_t out = 0;
    uint32_t err = 0;
    return GetCardDriver()->Control(HandleAt(card), kCardWriteMemory, in, 3u + n, &out, 1, &err);
}

bool ReadCardMemory(uint16_t card, uint16_t address, uint8_t *out, uint8_t n) {
    if (!MemoryRequestAllowed(card, n)) return false;
    const uint8_t in[3] = {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
                           n};
    uint32_t err = 0;
    return GetCardDriver()->Control(HandleAt(card), kCardReadMemory, in, sizeof in, out, n, &err);
}

}  // namespace yr

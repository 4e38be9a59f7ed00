// The local voice-card driver: cards opened by index, then one synchronous
// device request at a time on a card handle. This build carries no driver of
// its own; the inert one answers every card index and fails every request, so
// the legacy entry points take their failure paths. A real driver replaces it
// behind the same class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yr {

// Device interface of the cards: {5C2E7A14-93B8-4F61-8D0A-6B7E1F2C9D43}.
inline constexpr char kCardInterfaceGuid[] = "{5C2E7A14-93B8-4F61-8D0A-6B7E1F2C9D43}";
inline constexpr int kMaxCards = 300;

// Request codes.
inline constexpr uint32_t kCardStopCidDetect = 0x22204C;   // in: 0
inline constexpr uint32_t kCardStartFskDetect = 0x222050;  // in: 0
inline constexpr uint32_t kCardLink = 0x222060;            // in: 0 link, 1 clear
inline constexpr uint32_t kCardStopDtmfDetect = 0x222068;  // in: 0
inline constexpr uint32_t kCardWriteMemory = 0x222074;     // in: address, n, n bytes
inline constexpr uint32_t kCardReadMemory = 0x222078;      // in: address, n; out: n bytes

// The system's "invalid handle" error number, the answer of the inert driver.
inline constexpr uint32_t kCardErrorInvalidHandle = 6;

using CardHandle = uintptr_t;  // 0: no card

class CardDriver {
  public:
    virtual ~CardDriver() = default;
    // The handle of card index (0 to 299) of the interface, or 0 when there is
    // no such card.
    virtual CardHandle OpenCard(const char *interface_guid, int index) = 0;
    // One device request; false on failure with the system error number in
    // *error.
    virtual bool Control(CardHandle handle, uint32_t code, const void *in, size_t in_len, void *out,
                         size_t out_len, uint32_t *error) = 0;
};

// The driver in use: the inert one unless a test put another in its place.
CardDriver *GetCardDriver();
CardDriver *InertCardDriver();
// Tests only: replaces the driver (nullptr restores the inert one).
void SetCardDriverForTesting(CardDriver *driver);

}  // namespace yr

/*
 * Holds the card driver in use, at first the inert one, behind an atomic pointer, so a swap on one
 * thread reaches the next GetCardDriver call on another.
 */
#include "platform/card_driver.h"

#include <atomic>

namespace yr {

namespace {

// Handle 1 for every index: 300 cards, none of which answers a request.
class InertDriver : public CardDriver {
  public:
    CardHandle OpenCard(const char *, int index) override {
        return index >= 0 && index < kMaxCards ? 1 : 0;
    }
    bool Control(CardHandle, uint32_t, const void *, size_t, void *, size_t,
                 uint32_t *error) override {
        if (error) *error = kCardErrorInvalidHandle;
        return false;
    }
};

InertDriver g_inert;
std::atomic<CardDriver *> g_driver{&g_inert};

}  // namespace

CardDriver *GetCardDriver() {
    return g_driver.load();
}

CardDriver *InertCardDriver() {
    return &g_inert;
}

void SetCardDriverForTesting(CardDriver *driver) {
    // Null is turned into the inert driver here, so GetCardDriver never returns null.
    g_driver.store(driver ? driver : &g_inert);
}

}  // namespace yr

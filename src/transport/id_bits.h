// One bit per packet id, read without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace yr {

// 1024 words of 64 bits cover every uint16_t id, so no index needs a check. Id 130 is bit 2 of
// word 2.
class IdBits {
  public:
    void Set(uint16_t id, bool on) {
        uint64_t bit = uint64_t{1} << (id % 64);
        if (on)
            words_[id / 64].fetch_or(bit, std::memory_order_relaxed);
        else
            words_[id / 64].fetch_and(~bit, std::memory_order_relaxed);
    }
    bool Test(uint16_t id) const {
        // Relaxed order makes the bit itself reliable but orders no other data around it.
        return words_[id / 64].load(std::memory_order_relaxed) >> (id % 64) & 1;
    }
    void ClearAll() {
        for (auto &w : words_) w.store(0, std::memory_order_relaxed);
    }

  private:
    std::atomic<uint64_t> words_[65536 / 64] = {};
};

}  // namespace yr

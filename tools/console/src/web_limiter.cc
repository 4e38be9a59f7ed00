/*
 * Keeps a record per address of failed logins and decides whether the next attempt may start.
 * Begin either marks the address busy and returns zero, or returns the wait; each zero must be
 * followed by Done, which alone clears the mark and updates the failure count.
 */
#include "web_limiter.h"

#include <algorithm>

namespace yrconsole {
namespace {

constexpr size_t kMaxAddresses = 10000;
constexpr auto kForget = std::chrono::hours(1);

}  // namespace

LoginLimiter::LoginLimiter(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::chrono::seconds LoginLimiter::Begin(const std::string &address) {
    auto now = now_();
    std::lock_guard lock(mu_);
    if (by_address_.size() >= kMaxAddresses) {
        // Busy entries stay, whatever their age, because their Done is still to come.
        for (auto it = by_address_.begin(); it != by_address_.end();)
            it = (!it->second.busy && now - it->second.last > kForget) ? by_address_.erase(it)
                                                                       : std::next(it);
    }
    Entry &e = by_address_[address];
    e.last = now;
    if (e.busy) return std::chrono::seconds(1);
    if (now < e.not_before) {
        auto left = std::chrono::ceil<std::chrono::seconds>(e.not_before - now);
        return std::max(left, std::chrono::seconds(1));
    }
    e.busy = true;
    return std::chrono::seconds(0);
}

void LoginLimiter::Done(const std::string &address, bool success) {
    auto now = now_();
    std::lock_guard lock(mu_);
    Entry &e = by_address_[address];
    e.busy = false;
    e.last = now;
    if (success) {
        e.failures = 0;
        e.not_before = {};
        return;
    }
    ++e.failures;
    if (e.failures > kFreeFailures) {
        // 1 s, 2 s, 4 s, ... up to kMaxDelay.
        int doublings = std::min(e.failures - kFreeFailures - 1, 16);
        // With one free failure, the second gives 1 s and the tenth 256 s; the eleventh would give
        // 512 s and is cut to 300.
        auto delay =
            std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), kMaxDelay);
        e.not_before = now + delay;
    }
}

}  // namespace yrconsole

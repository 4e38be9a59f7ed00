// Slows password guessing: after a few wrong passwords from one address,
// each further attempt has to wait longer, and only one attempt per address
// is checked at a time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace yrconsole {

class LoginLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LoginLimiter(std::function<Clock::time_point()> now = Clock::now);

    // Zero when `address` may try now (the attempt is then in progress until
    // Done); otherwise how long it has to wait.
    std::chrono::seconds Begin(const std::string &address);
    void Done(const std::string &address, bool success);

    static constexpr int kFreeFailures = 1;
    static constexpr std::chrono::seconds kMaxDelay{300};

  private:
    struct Entry {
        int failures = 0;
        bool busy = false;
        Clock::time_point not_before{};
        Clock::time_point last{};
    };
    const std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::map<std::string, Entry> by_address_;
};

}  // namespace yrconsole

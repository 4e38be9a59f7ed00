// Logged-in browsers: random session ids, each with its CSRF token, kept
// only in memory and forgotten after a while without use.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace yrconsole {

class SessionTable {
  public:
    using Clock = std::chrono::steady_clock;
    explicit SessionTable(std::chrono::seconds idle = std::chrono::hours(12),
                          std::function<Clock::time_point()> now = Clock::now);

    struct Session {
        std::string id;    // goes into the cookie
        std::string csrf;  // the page sends it back in X-CSRF-Token
    };
    Session Create();
    // The session's CSRF token, refreshing its expiry; nothing when the id is
    // unknown or has expired.
    std::optional<std::string> Find(const std::string &id);
    void Remove(const std::string &id);

  private:
    struct Entry {
        std::string csrf;
        Clock::time_point last_use;
    };
    void DropExpired(Clock::time_point now);

    const std::chrono::seconds idle_;
    const std::function<Clock::time_point()> now_;
    std::mutex mu_;
    // Keyed by a hash of the id, so a lookup's timing tells nothing about
    // the ids themselves.
    std::map<std::string, Entry> by_hash_;
};

}  // namespace yrconsole

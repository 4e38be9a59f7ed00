/*
 * Keeps sessions in a map guarded by one mutex. Create hands out the id but stores only its hash,
 * and Find and Remove hash the id they are given to reach the same entry. No timer runs: expired
 * entries go when Find meets them or when Create sweeps the table.
 */
#include "web_sessions.h"

#include <sodium.h>

#include "web_auth.h"

namespace yrconsole {
namespace {

constexpr size_t kMaxSessions = 1000;

std::string KeyOf(const std::string &id) {
    unsigned char h[crypto_generichash_BYTES];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char *>(id.data()), id.size(),
                       nullptr, 0);
    // The key is the raw digest, which may hold zero bytes, so its length is passed explicitly.
    return std::string(reinterpret_cast<const char *>(h), sizeof h);
}

}  // namespace

SessionTable::SessionTable(std::chrono::seconds idle, std::function<Clock::time_point()> now)
    : idle_(idle), now_(std::move(now)) {}

SessionTable::Session SessionTable::Create() {
    Session s{RandomHex(32), RandomHex(32)};
    std::string key = KeyOf(s.id);
    auto now = now_();
    std::lock_guard lock(mu_);
    DropExpired(now);
    // If 1000 sessions remain after the sweep, the one unused for longest makes room, so the table
    // does not grow past that.
    if (by_hash_.size() >= kMaxSessions) {
        auto oldest = by_hash_.begin();
        for (auto it = by_hash_.begin(); it != by_hash_.end(); ++it)
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        by_hash_.erase(oldest);
    }
    by_hash_[key] = Entry{s.csrf, now};
    return s;
}

std::optional<std::string> SessionTable::Find(const std::string &id) {
    if (id.empty()) return std::nullopt;
    std::string key = KeyOf(id);
    auto now = now_();
    std::lock_guard lock(mu_);
    auto it = by_hash_.find(key);
    if (it == by_hash_.end()) return std::nullopt;
    if (now - it->second.last_use > idle_) {
        by_hash_.erase(it);
        return std::nullopt;
    }
    // Expiry slides: each successful lookup starts the idle time afresh.
    it->second.last_use = now;
    return it->second.csrf;
}

void SessionTable::Remove(const std::string &id) {
    std::string key = KeyOf(id);
    std::lock_guard lock(mu_);
    by_hash_.erase(key);
}

// The caller must hold mu_, as Create does.
void SessionTable::DropExpired(Clock::time_point now) {
    for (auto it = by_hash_.begin(); it != by_hash_.end();) {
        if (now - it->second.last_use > idle_)
            it = by_hash_.erase(it);
        else
            ++it;
    }
}

}  // namespace yrconsole

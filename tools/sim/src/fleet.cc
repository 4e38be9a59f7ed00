/*
 * Owns the event loops and the terminals placed on them in turn. mu_ guards the terminal list, the
 * numbering and the session watch, while the loops are created once in the constructor.
 */
#include "sim/fleet.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "loop.h"

namespace yrsim {

std::string LoopbackAddress(const std::string &base, int n) {
    in_addr a{};
    if (inet_pton(AF_INET, base.c_str(), &a) != 1)
        throw std::invalid_argument("yrsim: not an IPv4 address: " + base);
    uint32_t v = ntohl(a.s_addr);
    for (int i = 0; i < n;) {
        ++v;
        if ((v & 0xFF) != 0 && (v & 0xFF) != 0xFF) ++i;
    }
    a.s_addr = htonl(v);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

Fleet::Fleet(int loop_threads) {
    for (int i = 0; i < std::max(1, loop_threads); ++i) loops_.push_back(std::make_unique<Loop>());
}

Fleet::~Fleet() {
    // The loops stop while their terminals still exist, and before mu_ is taken.
    for (auto &l : loops_) l->Stop();
    std::lock_guard<std::mutex> lock(mu_);
    terminals_.clear();
}

void Fleet::WatchSessions(SessionWatch watch) {
    std::lock_guard<std::mutex> lock(mu_);
    watch_ = std::move(watch);
}

Terminal &Fleet::Add(TerminalConfig config) {
    std::lock_guard<std::mutex> lock(mu_);
    int number = next_number_++;
    // Round robin: with two loops, terminals 1 and 3 share the first.
    Loop &loop = *loops_[static_cast<size_t>(number - 1) % loops_.size()];
    terminals_.push_back(std::make_unique<Terminal>(loop, std::move(config), number, watch_));
    // The list holds pointers, so this reference outlives a regrowth of the vector.
    return *terminals_.back();
}

std::vector<Terminal *> Fleet::AddMany(int count, const TerminalConfig &base,
                                       bool spread_addresses) {
    std::vector<Terminal *> out;
    for (int n = 0; n < count; ++n) {
        TerminalConfig c = base;
        if (spread_addresses) {
            c.address = LoopbackAddress(base.address, n);
        } else {
            c.port = 0;
        }
        if (!base.identity.empty()) c.identity.clear();  // each needs its own
        // Add locks mu_ itself, so it must not be held here.
        out.push_back(&Add(std::move(c)));
    }
    return out;
}

Terminal &Fleet::operator[](size_t i) const {
    std::lock_guard<std::mutex> lock(mu_);
    return *terminals_.at(i);
}

size_t Fleet::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return terminals_.size();
}

}  // namespace yrsim

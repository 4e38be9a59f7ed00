// A set of simulated terminals served by a few event-loop threads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/terminal.h"

namespace yrsim {

// The n-th loopback address from `base` (n = 0 is base itself), skipping
// addresses whose last byte is 0 or 255: 127.0.0.254 + 1 = 127.0.1.1.
std::string LoopbackAddress(const std::string &base, int n);

class Fleet {
  public:
    explicit Fleet(int loop_threads = 1);
    // Stops the loops first, then closes every terminal.
    ~Fleet();
    Fleet(const Fleet &) = delete;
    Fleet &operator=(const Fleet &) = delete;

    // Reports the control connections of the terminals added after it.
    void WatchSessions(SessionWatch watch);

    // Starts one terminal (listening, or dialling). Throws std::runtime_error
    // when it cannot listen, std::invalid_argument for a non-loopback address.
    Terminal &Add(TerminalConfig config);
    // `count` terminals like `base`. With spread_addresses the n-th uses
    // LoopbackAddress(base.address, n) and base.port; otherwise all share
    // base.address, each on a free port.
    std::vector<Terminal *> AddMany(int count, const TerminalConfig &base,
                                    bool spread_addresses = true);

    Terminal &operator[](size_t i) const;
    size_t size() const;

  private:
    std::vector<std::unique_ptr<Loop>> loops_;  // declared first: outlive the terminals
    mutable std::mutex mu_;
    std::vector<std::unique_ptr<Terminal>> terminals_;
    int next_number_ = 1;
    SessionWatch watch_;
};

}  // namespace yrsim

// How regularly the library's heartbeats reached simulated terminals.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "sim/terminal.h"

namespace yrbench {

// The longest time without a heartbeat at any of the terminals between from
// and to, the ends of the span included.
inline double LongestHeartbeatGapMs(const std::vector<yrsim::Terminal *> &terms,
                                    std::chrono::steady_clock::time_point from,
                                    std::chrono::steady_clock::time_point to) {
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double longest = 0;
    for (auto *t : terms) {
        auto last = from;
        for (const auto &p : t->PacketsWith(0x1A)) {
            if (p.at < from || p.at > to) continue;
            longest = std::max(longest, ms(p.at - last));
            last = p.at;
        }
        longest = std::max(longest, ms(to - last));
    }
    return longest;
}

}  // namespace yrbench

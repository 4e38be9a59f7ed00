// Round trips of YR_GetTerminalID on a set of terminals, each keeping one
// call going at a time for a while: its latency from the call to the
// YR_SOCKET_GET_TERMINAL_ID_OK event.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib_session.h"
#include "sim/terminal.h"
#include "yrsocket.h"

namespace yrbench {

struct IdentityRounds {
    std::vector<double> ms;  // each answered round trip
    int refused = 0;         // calls that did not start
    int failed = 0;          // failure events
    size_t open = 0;         // calls without an event when the wait ended
    std::chrono::steady_clock::time_point from, to;
};

// New calls start during `span`; then up to `grace` more for the last events.
// Events of other terminals go to `other`.
inline IdentityRounds RunIdentityRounds(const std::vector<yrsim::Terminal *> &terms,
                                        std::chrono::steady_clock::duration span,
                                        std::chrono::steady_clock::duration grace,
                                        const std::function<void(const MsgInfo &)> &other) {
    using Clock = std::chrono::steady_clock;
    IdentityRounds r;
    std::map<std::string, size_t> index;
    std::vector<std::string> eps;
    for (size_t i = 0; i < terms.size(); ++i) {
        eps.push_back(terms[i]->endpoint());
        index[eps.back()] = i;
    }
    std::vector<Clock::time_point> asked(terms.size());
    r.from = Clock::now();
    const auto stop = r.from + span, give_up = stop + grace;
    auto ask = [&](size_t i) {
        if (Clock::now() >= stop) return;
        asked[i] = Clock::now();
        if (YR_GetTerminalID(eps[i].data(), 0) == 1)
            ++r.open;
        else
            ++r.refused;
    };
    for (size_t i = 0; i < terms.size(); ++i) ask(i);
    MsgInfo m;
    while (r.open > 0 && Clock::now() < give_up) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::yield();
            continue;
        }
        auto it = index.find(EndpointOf(m));
        if (it == index.end()) {
            if (other) other(m);
            continue;
        }
        if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_OK)
            r.ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - asked[it->second])
                    .count());
        else if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_FAILED)
            ++r.failed;
        else
            continue;
        --r.open;
        ask(it->second);
    }
    r.to = Clock::now();
    return r;
}

}  // namespace yrbench

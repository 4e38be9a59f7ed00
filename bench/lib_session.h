// The library against in-process simulated terminals, for the benchmarks: a
// scratch root for its files, connecting many terminals at once, waiting
// for events.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/fleet.h"
#include "yrsocket.h"

namespace yrbench {

using Clock = std::chrono::steady_clock;

// A fresh $YRSOCKET_ROOT for the run, removed at the end.
class ScratchRoot {
  public:
    ScratchRoot() {
        char dir[] = "/tmp/yrbench.XXXXXX";
        if (mkdtemp(dir)) path_ = dir;
        if (!path_.empty()) setenv("YRSOCKET_ROOT", path_.c_str(), 1);
    }
    ~ScratchRoot() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchRoot(const ScratchRoot &) = delete;
    ScratchRoot &operator=(const ScratchRoot &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // Where the library keeps a Windows-form path ("C:\\a\\b" -> <root>/c/a/b).
    std::string Native(const std::string &win) const {
        std::string out = path_ + "/" + static_cast<char>(std::tolower(win.at(0)));
        for (size_t i = 2; i < win.size(); ++i) out += win[i] == '\\' ? '/' : win[i];
        return out;
    }

  private:
    std::string path_;
};

// Loop threads for a Fleet, so that the simulator is not what limits a bench.
inline int SimLoopThreads() {
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 2, 8);
}

inline std::string EndpointOf(const MsgInfo &m) {
    return std::string(m.szIpAddr) + ":" + std::to_string(m.usPort);
}

// Polls until `done` holds for an event (true) or the time-out (false).
inline bool PollUntil(const std::function<bool(const MsgInfo &)> &done, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    MsgInfo m;
    while (Clock::now() < end) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        if (done(m)) return true;
    }
    return false;
}

// Connects to every (address, port) at once; how many reported
// YR_SOCKET_ON_CONNECT before the time-out.
inline int ConnectAll(const std::vector<std::pair<std::string, uint16_t>> &endpoints,
                      Clock::duration timeout) {
    std::string u = "admin", p = "admin";
    for (const auto &[address, port] : endpoints) {
        std::string a = address;
        YR_Connect(u.data(), p.data(), a.data(), port);
    }
    int connected = 0;
    const int want = static_cast<int>(endpoints.size());
    if (want == 0) return 0;
    PollUntil(
        [&](const MsgInfo &m) {
            if (m.usMsgCode == YR_SOCKET_ON_CONNECT) ++connected;
            return connected == want;
        },
        timeout);
    return connected;
}

inline int ConnectAll(const std::vector<yrsim::Terminal *> &terms, Clock::duration timeout) {
    std::vector<std::pair<std::string, uint16_t>> endpoints;
    for (auto *t : terms) endpoints.emplace_back(t->address(), t->port());
    return ConnectAll(endpoints, timeout);
}

}  // namespace yrbench

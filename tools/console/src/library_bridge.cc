// Event polling and the keyed worker pool.
#include "library_bridge.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace yrconsole {

namespace {
constexpr auto kIdleWait = std::chrono::milliseconds(1);
constexpr auto kTickEvery = std::chrono::milliseconds(200);
// Without this limit a steady stream of events would keep the tick from ever running.
constexpr int kBurst = 512;  // events taken before the tick gets a turn
}  // namespace

LibraryBridge::LibraryBridge(Handler on_event, Tick on_tick, int workers)
    : on_event_(std::move(on_event)), on_tick_(std::move(on_tick)), workers_(workers) {}

LibraryBridge::~LibraryBridge() {
    Stop();
}

void LibraryBridge::Start() {
    running_ = true;
    poller_ = std::thread([this] { Poll(); });
    for (int i = 0; i < workers_; ++i) pool_.emplace_back([this] { Work(); });
}

void LibraryBridge::Stop() {
    // Only the first call does the work. It must not come from a handler, a tick or a posted call,
    // as the thread would then join itself.
    if (!running_.exchange(false)) return;
    {
        // Taking mu_ after the flag has changed also closes a gap: a worker that still read true
        // is waiting by now and gets the notify below.
        std::lock_guard<std::mutex> lock(mu_);
        queue_.clear();
    }
    cv_.notify_all();
    if (poller_.joinable()) poller_.join();
    for (std::thread &t : pool_) t.join();
    pool_.clear();
}

void LibraryBridge::Post(int key, std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) return;
        queue_.emplace_back(key, std::move(call));
    }
    cv_.notify_all();
}

void LibraryBridge::Poll() {
    auto next_tick = std::chrono::steady_clock::now();
    MsgInfo m;
    while (running_) {
        int taken = 0;
        while (taken < kBurst && YR_GetMessageForWindows(0, &m) == 0) {
            on_event_(m);
            ++taken;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= next_tick) {
            on_tick_();
            // Counted from now, so ticks missed during a long handler are not made up in a burst.
            next_tick = now + kTickEvery;
        }
        if (taken == 0) std::this_thread::sleep_for(kIdleWait);
    }
}

void LibraryBridge::Work() {
    std::unique_lock<std::mutex> lock(mu_);
    while (running_) {
        // Takes the oldest call whose key is not busy, which keeps the order within a key. With
        // key 3 busy and 3, 3, 5 queued, the call for 5 runs first.
        auto it = queue_.begin();
        while (it != queue_.end() && busy_.count(it->first)) ++it;
        if (it == queue_.end()) {
            cv_.wait(lock);
            continue;
        }
        int key = it->first;
        std::function<void()> call = std::move(it->second);
        queue_.erase(it);
        busy_.insert(key);
        // The call runs unlocked, so others can post and work meanwhile; busy_ alone holds back
        // its key.
        lock.unlock();
        call();
        lock.lock();
        busy_.erase(key);
        // Calls skipped because of this key may be runnable now, so the waiting workers must look
        // again.
        cv_.notify_all();
    }
}

std::vector<char> Writable(const std::string &s, size_t room) {
    std::vector<char> v(s.begin(), s.end());
    // At least one zero follows the text: "abc" gives 4 bytes, or 20 with room 20, the rest zeros
    // the library may write over.
    v.resize(std::max(v.size() + 1, room), 0);
    return v;
}

std::string LibraryNativePath(const std::string &path) {
    std::string rest = path, out;
    // With YRSOCKET_ROOT=/srv/yr, "D:\rec\a.wav" becomes "/srv/yr/d/rec/a.wav". A path without a
    // drive only has its backslashes turned.
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        const char *r = std::getenv("YRSOCKET_ROOT");
        const char *x = std::getenv("XDG_DATA_HOME");
        const char *h = std::getenv("HOME");
        out = r && *r   ? std::string(r)
              : x && *x ? std::string(x) + "/yrsocket"
              : h && *h ? std::string(h) + "/.local/share/yrsocket"
                        : std::string("/tmp/yrsocket");
        out += '/';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
        rest = rest.substr(2);
        if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') out += '/';
    }
    for (char &c : rest)
        if (c == '\\') c = '/';
    return out + rest;
}

std::string EventAddress(const MsgInfo &m) {
    // The array may be filled to its end without a terminator, so the scan is bounded by its size.
    size_t n = 0;
    while (n < sizeof m.szIpAddr && m.szIpAddr[n]) ++n;
    return std::string(m.szIpAddr, n) + ":" + std::to_string(m.usPort);
}

}  // namespace yrconsole

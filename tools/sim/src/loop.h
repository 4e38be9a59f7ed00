// One epoll thread that serves many simulated terminals: socket readiness,
// timers, and work posted from other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace yrsim {

class IoHandler {
  public:
    virtual ~IoHandler() = default;
    virtual void OnIo(uint32_t events) = 0;
};

class Loop {
  public:
    using Fn = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    Loop();
    ~Loop();  // stops and joins
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    // Any thread. Work posted after Stop() is dropped.
    void Post(Fn fn);
    void After(std::chrono::milliseconds delay, Fn fn);
    void At(Clock::time_point when, Fn fn);
    // Runs fn on the loop thread and waits for it (runs it at once when called
    // on the loop thread).
    void Run(const Fn &fn);
    // Ends the loop; from another thread also waits for it to end.
    void Stop();
    bool InLoop() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Loop thread only. The handler is held weakly: once it is gone its
    // events are ignored, so a handler may close itself in OnIo.
    uint64_t Watch(int fd, uint32_t events, std::weak_ptr<IoHandler> handler);
    void Modify(int fd, uint64_t token, uint32_t events);
    void Unwatch(int fd, uint64_t token);

  private:
    struct Timer {
        Clock::time_point when;
        uint64_t seq;
        Fn fn;
        bool operator>(const Timer &o) const {
            return when != o.when ? when > o.when : seq > o.seq;
        }
    };

    void Main();
    void Wake();
    int NextTimeoutMs();
    void RunDue();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::thread thread_;

    std::mutex mu_;  // guards posted_, timers_, stopping_
    std::vector<Fn> posted_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    uint64_t timer_seq_ = 0;
    bool stopping_ = false;
    std::atomic<bool> exited_{false};

    // Loop thread only.
    std::unordered_map<uint64_t, std::weak_ptr<IoHandler>> handlers_;
    uint64_t next_token_ = 1;
};

}  // namespace yrsim

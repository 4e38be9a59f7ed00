// A thread's sleep that another thread can end early: Notify() makes the next
// (or the current) Wait() return at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace yr {

class Wakeup {
  public:
    void Notify() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            due_ = true;
        }
        cv_.notify_one();
    }
    // Waits up to the time unless notified; the notice is used up.
    void Wait(std::chrono::milliseconds most) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, most, [this] { return due_; });
        due_ = false;
    }
    // Waits only when idle() holds under the lock and no notice is there.
    template <class Idle>
    void WaitIf(std::chrono::milliseconds idle_most, std::chrono::milliseconds busy_most,
                Idle idle) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, idle() ? idle_most : busy_most, [this] { return due_; });
        due_ = false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        due_ = false;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool due_ = false;
};

}  // namespace yr

/*
 * Waits in epoll on one thread and runs everything from there: handlers of ready descriptors,
 * posted work and due timers. Other threads queue work under mu_ and write to an eventfd to cut
 * the wait short, while handlers_ has no lock and belongs to the loop thread. A callback that
 * blocks holds up all the others.
 */
#include "loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>

namespace yrsim {

Loop::Loop() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("yrsim: epoll/eventfd failed");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // token 0 is the wake-up
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    thread_ = std::thread([this] { Main(); });
}

Loop::~Loop() {
    Stop();
    close(wake_fd_);
    close(epoll_fd_);
}

void Loop::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    Wake();
    // The loop thread cannot join itself; there Stop only sets the flag, and Main leaves at its
    // next round.
    if (!InLoop() && thread_.joinable()) thread_.join();
}

void Loop::Wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
}

void Loop::Post(Fn fn) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        // Work already waiting means a wake-up is on its way.
        wake = posted_.empty();
        posted_.push_back(std::move(fn));
    }
    if (wake) Wake();
}

void Loop::After(std::chrono::milliseconds delay, Fn fn) {
    At(Clock::now() + delay, std::move(fn));
}

void Loop::At(Clock::time_point when, Fn fn) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        timers_.push(Timer{when, ++timer_seq_, std::move(fn)});
    }
    // On the loop thread the timeout is worked out afresh before the next wait, so no wake-up is
    // needed.
    if (!InLoop()) Wake();
}

void Loop::Run(const Fn &fn) {
    if (InLoop()) {
        fn();
        return;
    }
    // Shared, because the posted closure can stay queued after Run has given up on an ended loop.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    Post([&fn, done] {
        fn();
        done->set_value();
    });
    // A loop that has ended never runs it; do not wait for ever then.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (exited_.load()) return;
    }
}

uint64_t Loop::Watch(int fd, uint32_t events, std::weak_ptr<IoHandler> handler) {
    uint64_t token = next_token_++;
    handlers_[token] = std::move(handler);
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        handlers_.erase(token);
        throw std::runtime_error("yrsim: epoll_ctl add failed: " + std::to_string(errno));
    }
    return token;
}

void Loop::Modify(int fd, uint64_t token, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
}

void Loop::Unwatch(int fd, uint64_t token) {
    // Events already fetched in this round may still carry the token; tokens are not reused, so
    // Main finds no handler and skips them.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(token);
}

int Loop::NextTimeoutMs() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!posted_.empty()) return 0;
    if (timers_.empty()) return 1000;
    // Rounded up: a timer 0.4 ms away waits 1 ms, where 0 would spin until it is due.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.top().when - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
}

void Loop::RunDue() {
    std::vector<Fn> work;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Taken out under the lock but run after it is released, so that work may call Post or At
        // itself. What it adds waits for the next round.
        work.swap(posted_);
        auto now = Clock::now();
        while (!timers_.empty() && timers_.top().when <= now) {
            work.push_back(timers_.top().fn);
            timers_.pop();
        }
    }
    for (auto &fn : work) fn();
}

void Loop::Main() {
    // Named, so that CPU counts per thread tell the simulator from the library.
    pthread_setname_np(pthread_self(), "yrsim-loop");
    epoll_event events[256];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) break;
        }
        int n = epoll_wait(epoll_fd_, events, 256, NextTimeoutMs());
        for (int i = 0; i < n; ++i) {
            uint64_t token = events[i].data.u64;
            if (token == 0) {
                uint64_t count;
                // Empties the counter; left readable, it would end every later wait at once.
                while (read(wake_fd_, &count, sizeof count) > 0) {
                }
                continue;
            }
            auto it = handlers_.find(token);
            if (it == handlers_.end()) continue;
            if (auto h = it->second.lock()) h->OnIo(events[i].events);
        }
        RunDue();
    }
    exited_.store(true);
}

}  // namespace yrsim

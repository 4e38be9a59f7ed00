// Keeps the library sending requests to a terminal that stopped reading,
// through the public calls only: each round asks for its identity and sets
// its 16 channel records, phone book, user and global records (about 19 KB
// in all), so a few rounds fill any TCP window. Every call that started is kept with the failure
// event it is to end with and when it was made; whoever polls the events hands them over with
// TakeStarted, and a round starts only once the last one has ended, so each event is paired with
// its own round.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/terminal.h"
#include "yrsocket.h"

namespace yrbench {

class StuckFeeder {
  public:
    using Clock = std::chrono::steady_clock;

    StuckFeeder(std::string endpoint, std::chrono::milliseconds round_gap)
        : endpoint_(std::move(endpoint)), gap_(round_gap) {}
    ~StuckFeeder() { Stop(); }
    StuckFeeder(const StuckFeeder &) = delete;
    StuckFeeder &operator=(const StuckFeeder &) = delete;

    void Start() {
        running_ = true;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    // Pairs an event of the terminal with the oldest started call it ends;
    // false when it ends none. *at: when that call was made; *failed: the
    // event is its failure.
    bool Take(uint16_t code, Clock::time_point *at = nullptr, bool *failed = nullptr) {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            if (code != kKinds[k].ok && code != kKinds[k].failed) continue;
            auto &calls = started_[k];
            if (calls.empty()) return false;
            if (at) *at = calls.front();
            if (failed) *failed = code == kKinds[k].failed;
            calls.pop_front();
            return true;
        }
        return false;
    }
    // Started calls whose event has not been taken.
    size_t Outstanding() {
        std::lock_guard<std::mutex> lock(mu_);
        size_t n = 0;
        for (const auto &calls : started_) n += calls.size();
        return n;
    }
    // The oldest call still outstanding, or Clock::time_point::max().
    Clock::time_point OldestOutstanding() {
        std::lock_guard<std::mutex> lock(mu_);
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto &calls : started_)
            if (!calls.empty()) oldest = std::min(oldest, calls.front());
        return oldest;
    }
    int rounds() const { return rounds_.load(); }

  private:
    void Run() {
        std::vector<uint8_t> record(1024, 0x30);
        while (running_) {
            while (running_ && Outstanding() > 0) std::this_thread::sleep_for(kTick);
            if (!running_) break;
            ++rounds_;
            std::string ep = endpoint_;
            for (size_t k = 0; k < std::size(kKinds); ++k)
                for (int ch = 0; ch < kKinds[k].channels && running_; ++ch)
                    Call(k, [&] { return kKinds[k].call(ep.data(), ch, record.data()); });
            for (auto left = gap_; left.count() > 0 && running_; left -= kTick)
                std::this_thread::sleep_for(kTick);
        }
    }
    // Noted before the call, since its event may be polled before the call returns.
    template <typename Fn>
    void Call(size_t kind, Fn fn) {
        const auto at = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mu_);
            started_[kind].push_back(at);
        }
        if (fn() == 1) return;
        // Not started: no event comes.
        std::lock_guard<std::mutex> lock(mu_);
        auto &calls = started_[kind];
        if (!calls.empty() && calls.back() == at) calls.pop_back();
    }

    struct Kind {
        uint16_t ok, failed;
        int channels;  // calls per round, one per channel from 0
        int32_t (*call)(char *address, int channel, uint8_t *record);
    };
    static constexpr Kind kKinds[] = {
        {YR_SOCKET_GET_TERMINAL_ID_OK, YR_SOCKET_GET_TERMINAL_ID_FAILED, 1,
         [](char *a, int, uint8_t *) { return YR_GetTerminalID(a, 0); }},
        {YR_SOCKET_SET_CHANNEL_CFG0_OK, YR_SOCKET_SET_CHANNEL_CFG0_FAILED, 16,
         [](char *a, int ch, uint8_t *r) { return YR_SetChannelCfg0(a, ch, r); }},
        {YR_SOCKET_ADD_PHONE_BOOK_RECORD_OK, YR_SOCKET_ADD_PHONE_BOOK_RECORD_FAILED, 1,
         [](char *a, int, uint8_t *r) { return YR_AddPhoneBookRecord(a, r); }},
        {YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_OK, YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_FAILED, 1,
         [](char *a, int, uint8_t *r) { return YR_UpdatePhoneBookRecord(a, r); }},
        {YR_SOCKET_ADD_USER_INFO_RECORD_OK, YR_SOCKET_ADD_USER_INFO_RECORD_FAILED, 1,
         [](char *a, int, uint8_t *r) { return YR_AddUserInfoRecord(a, r); }},
        {YR_SOCKET_UPDATE_USER_INFO_RECORD_OK, YR_SOCKET_UPDATE_USER_INFO_RECORD_FAILED, 1,
         [](char *a, int, uint8_t *r) { return YR_UpdateUserInfoRecord(a, r); }},
        {YR_SOCKET_SET_GLOBAL_CFG0_OK, YR_SOCKET_SET_GLOBAL_CFG0_FAILED, 1,
         [](char *a, int, uint8_t *r) { return YR_SetGlobalCfg0(a, r); }},
    };
    static constexpr std::chrono::milliseconds kTick{10};
    const std::string endpoint_;
    const std::chrono::milliseconds gap_;
    std::atomic<bool> running_{false};
    std::atomic<int> rounds_{0};
    std::mutex mu_;
    std::deque<Clock::time_point> started_[std::size(kKinds)];
    std::thread thread_;
};

// Waits until the terminal's window has stayed closed with bytes held back
// on the library's side for `steady` (true), or the time-out; every event
// polled meanwhile goes to on_event.
inline bool WaitWindowFull(yrsim::Terminal &t, std::chrono::milliseconds steady,
                           std::chrono::milliseconds timeout,
                           const std::function<void(const MsgInfo &)> &on_event) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    auto since = Clock::time_point::max();
    MsgInfo m;
    while (Clock::now() < end) {
        while (YR_GetMessageForWindows(0, &m) == 0) on_event(m);
        if (t.PeerBacklog() == 0) {
            since = Clock::time_point::max();
        } else if (since == Clock::time_point::max()) {
            since = Clock::now();
        } else if (Clock::now() - since >= steady) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace yrbench

// The request-and-wait step: a waiting worker is woken by its own answer,
// at its time-out and at the shut-down, each at once rather than at its
// next look.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/globals.h"
#include "transport/answers.h"
#include "transport/send_queue.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

class TransportAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetSendQueue();
        saved_running_ = yr::gnSysRunning.load();
        yr::gnSysRunning = 1;
    }
    void TearDown() override {
        yr::gnSysRunning = saved_running_;
        yr::ResetSendQueue();
    }
    int32_t saved_running_ = 1;
};

TEST_F(TransportAnswers, AnswerWakesItsWorkerOthersSleepOn) {
    yr::Answer mine, other;
    auto t0 = Clock::now();
    auto waiter = std::async(std::launch::async, [&] {
        return yr::AwaitAnswer(7, yr::Deadline::AfterMs(5000), {}, &mine);
    });
    auto bystander = std::async(std::launch::async, [&] {
        return yr::AwaitAnswer(8, yr::Deadline::AfterMs(600), {}, &other);
    });
    std::this_thread::sleep_for(50ms);
    // A refusal whose reason is 0 does not end the wait; the next answer does.
    yr::SetSendPacketStatusMsg(7, 0, 0, nullptr);
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    const uint8_t payload[] = {'o', 'k'};
    yr::SetSendPacketStatusMsg(7, 1, 2, payload);
    ASSERT_EQ(waiter.wait_for(1000ms), std::future_status::ready);
    EXPECT_EQ(waiter.get(), yr::Awaited::kAnswer);
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_EQ(mine.state, 1);
    EXPECT_EQ(mine.length, 2);
    EXPECT_EQ(mine.data[1], 'k');
    // The answer was for id 7 only.
    EXPECT_EQ(bystander.get(), yr::Awaited::kTimedOut);
}

TEST_F(TransportAnswers, TimeOutEndsTheWaitWhenItPasses) {
    struct Case {
        uint32_t ms;
    } cases[] = {{1}, {120}, {400}};
    for (const Case &c : cases) {
        yr::Answer a;
        auto t0 = Clock::now();
        EXPECT_EQ(yr::AwaitAnswer(9, yr::Deadline::AfterMs(c.ms), {}, &a), yr::Awaited::kTimedOut);
        long took = MsSince(t0);
        EXPECT_GE(took, static_cast<long>(c.ms) - 1) << c.ms;
        EXPECT_LT(took, static_cast<long>(c.ms) + 60) << c.ms;
    }
    // Counted in calendar seconds: more than one whole second after the start.
    std::atomic<uint32_t> one{1};
    yr::Answer a;
    auto t0 = Clock::now();
    EXPECT_EQ(yr::AwaitAnswer(9, yr::Deadline::AfterSeconds(&one), {}, &a), yr::Awaited::kTimedOut);
    long took = MsSince(t0);
    EXPECT_GE(took, 990);
    EXPECT_LT(took, 2600);
}

TEST_F(TransportAnswers, ShutDownWakesEveryWaiterButAnAnswerWins) {
    std::atomic<uint32_t> long_wait{60};
    std::vector<std::future<yr::Awaited>> waiting;
    yr::Answer answers[4];
    yr::AwaitRules keep_on;
    keep_on.watch_shutdown = false;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [&, i] {
            return yr::AwaitAnswer(static_cast<uint16_t>(20 + i),
                                   yr::Deadline::AfterSeconds(&long_wait), {}, &answers[i]);
        }));
    // This one ignores the shut-down, as the searches do.
    auto ignoring = std::async(std::launch::async, [&] {
        return yr::AwaitAnswer(30, yr::Deadline::AfterMs(800), keep_on, &answers[3]);
    });
    std::this_thread::sleep_for(100ms);
    auto t0 = Clock::now();
    yr::gnSysRunning = 0;
    yr::WakeAnswerWaiters();
    for (auto &w : waiting) {
        ASSERT_EQ(w.wait_for(1000ms), std::future_status::ready);
        EXPECT_EQ(w.get(), yr::Awaited::kShutDown);
    }
    EXPECT_LT(MsSince(t0), 100);
    EXPECT_EQ(ignoring.get(), yr::Awaited::kTimedOut);

    // An answer already recorded is taken even after the shut-down.
    yr::SetSendPacketStatusMsg(40, 2, 0, nullptr);
    yr::Answer a;
    EXPECT_EQ(yr::AwaitAnswer(40, yr::Deadline::AfterMs(5000), {}, &a), yr::Awaited::kAnswer);
    EXPECT_EQ(a.state, 2);
}

}  // namespace

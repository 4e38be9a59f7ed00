// A pass visits every connected slot's features. Passes run when something
// became due, every 2 ms while a feature has paced work (the pauses of the
// queries), and otherwise only once a second: an idle library waits.
#include "transport/file_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/globals.h"
#include "platform/env.h"
#include "transport/feature.h"
#include "transport/sock_info.h"

namespace yr {

namespace {

constexpr std::chrono::milliseconds kPacedInterval{2};
constexpr std::chrono::milliseconds kIdleInterval{1000};

std::mutex g_wake_mu;
std::condition_variable g_wake_cv;
bool g_wake_due = false;

}  // namespace

void WakeFileThread() {
    {
        std::lock_guard<std::mutex> lock(g_wake_mu);
        g_wake_due = true;
    }
    g_wake_cv.notify_one();
}

void ResetFileThread() {
    std::lock_guard<std::mutex> lock(g_wake_mu);
    g_wake_due = false;
}

void YrFileSockThread(void *) {
    SetCurrentThreadName("YrFileSockThread");
    bool paced = false;
    while (!gnSockExit.load()) {
        {
            std::unique_lock<std::mutex> lock(g_wake_mu);
            g_wake_cv.wait_for(lock, paced ? kPacedInterval : kIdleInterval,
                               [] { return g_wake_due; });
            g_wake_due = false;
        }
        paced = false;
        for (auto &entry : gtClientSockInfo) {
            ClientSockInfo *s = entry.load(std::memory_order_acquire);
            if (!s || s->ucConnState.load() < kConnConnected) continue;
            if (PumpFeatures(s)) paced = true;
        }
    }
    ThreadExit();
}

}  // namespace yr

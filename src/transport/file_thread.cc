// A pass visits every connected slot's features. Passes run when something
// became due, every 2 ms while a feature has paced work (the pauses of the
// queries), and otherwise only once a second: an idle library waits.
#include "transport/file_thread.h"

#include <chrono>

#include "core/globals.h"
#include "core/wakeup.h"
#include "platform/env.h"
#include "transport/feature.h"
#include "transport/sock_info.h"

namespace yr {

namespace {

constexpr std::chrono::milliseconds kPacedInterval{2};
constexpr std::chrono::milliseconds kIdleInterval{1000};

Wakeup g_wake;

}  // namespace

void WakeFileThread() {
    g_wake.Notify();
}

void ResetFileThread() {
    g_wake.Clear();
}

void YrFileSockThread(void *) {
    SetCurrentThreadName("YrFileSockThread");
    bool paced = false;
    while (!gnSockExit.load()) {
        g_wake.Wait(paced ? kPacedInterval : kIdleInterval);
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

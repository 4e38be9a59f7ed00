// One pass visits every connected slot: the download, the multi-step
// commands, the update push. Passes run when something became due and at
// least every few milliseconds, which notices failed requests and serves
// the paced polls of the queries.
#include "transfer/file_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "commands/query_slot.h"
#include "core/globals.h"
#include "platform/env.h"
#include "transfer/download.h"
#include "transfer/update_push.h"
#include "transport/sock_info.h"

namespace yr {

namespace {

constexpr auto kPassInterval = std::chrono::milliseconds(2);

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
    while (!gnSockExit.load()) {
        {
            std::unique_lock<std::mutex> lock(g_wake_mu);
            g_wake_cv.wait_for(lock, kPassInterval, [] { return g_wake_due; });
            g_wake_due = false;
        }
        for (auto &entry : gtClientSockInfo) {
            ClientSockInfo *s = entry.load(std::memory_order_acquire);
            if (!s || s->ucConnState.load() < kConnConnected) continue;
            PumpDownload(s);
            PumpQueries(s);
            PumpUpdate(s);
        }
    }
    ThreadExit();
}

}  // namespace yr

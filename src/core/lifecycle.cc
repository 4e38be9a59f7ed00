// Library threads, the version calls and the save path.
#include "core/lifecycle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/globals.h"
#include "yrsocket.h"

namespace yr {

namespace {

// Threads that ran a task wait a while for the next one: a woken thread is
// scheduled at once, a new one often only after the running ones' turn,
// and a call's worker is on the path of its answer.
constexpr auto kIdleLife = std::chrono::seconds(5);

struct Task {
    ThreadFn fn;
    void *arg;
};

std::mutex g_pool_mu;
std::condition_variable g_pool_cv;
std::deque<Task> g_tasks;
int g_idle = 0;
std::atomic<int> g_pool_threads{0};
bool g_pool_stop = false;

void PoolThread(void *first) {
    Task task = *static_cast<Task *>(first);
    delete static_cast<Task *>(first);
    for (;;) {
        task.fn(task.arg);  // the task ends with its own ThreadExit
        std::unique_lock<std::mutex> lock(g_pool_mu);
        ++g_idle;
        g_pool_cv.wait_for(lock, kIdleLife, [] { return !g_tasks.empty() || g_pool_stop; });
        --g_idle;
        if (g_tasks.empty()) break;
        task = g_tasks.front();
        g_tasks.pop_front();
    }
    NoteThreadGone(g_pool_threads);
}

}  // namespace

bool StartLibraryThread(ThreadFn fn, void *arg, bool high_priority) {
    ThreadEnter();
    // Counted first, then the flag: a shut-down that lowered it before this
    // count was taken may already have seen no thread left and freed what a
    // worker would use, so none starts now.
    if (gnSysRunning.load() == 0) {
        ThreadExit();
        return false;
    }
    if (high_priority) {
        if (GetEnv()->StartThread(fn, arg, true)) return true;
        ThreadExit();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_pool_mu);
        if (g_idle > static_cast<int>(g_tasks.size())) {
            g_tasks.push_back(Task{fn, arg});
            g_pool_cv.notify_one();
            return true;
        }
    }
    g_pool_threads.fetch_add(1);
    auto *task = new Task{fn, arg};
    if (GetEnv()->StartThread(PoolThread, task, false)) return true;
    delete task;
    g_pool_threads.fetch_sub(1);
    ThreadExit();
    return false;
}

void StartWorkerPool() {
    std::lock_guard<std::mutex> lock(g_pool_mu);
    g_pool_stop = false;
}

void StopWorkerPool() {
    std::lock_guard<std::mutex> lock(g_pool_mu);
    g_pool_stop = true;
    g_pool_cv.notify_all();
}

void WaitForLibraryThreads() {
    for (;;) {
        // Read before the look, so an exit between the two ends the wait.
        const uint64_t seen = ThreadExitCount();
        if (LiveThreadCount() == 0 && g_pool_threads.load() == 0) {
            // The last pool thread lowers its count and wakes us under the
            // count lock: taking that lock once more waits until it is done
            // with the wait's state, which the host may unload after we return.
            (void)ThreadExitCount();
            return;
        }
        WaitForThreadExit(seen, 2);
    }
}

}  // namespace yr

using namespace yr;

extern "C" YR_API int16_t YR_GetVer(char *buffer) {
    if (buffer) std::memcpy(buffer, "V02C01C02", 10);
    return 0;
}

extern "C" YR_API int16_t YR_GetDriverVer(char *buffer) {
    if (!LibraryIsStarted()) return -1;
    if (buffer) std::sprintf(buffer, "V02C01C%2d.%2d", 1, 1);
    return 0;
}

extern "C" YR_API int32_t YR_GetYrSocketDllVersion(char *buffer) {
    if (buffer) std::memcpy(buffer, "3.10.0.9", 9);
    return 1;
}

extern "C" YR_API int32_t YR_SetSavePath(char *path) {
    if (!path) return 1;
    if (std::strlen(path) > kSavePathSize - 1) path[kSavePathSize - 1] = '\0';
    SetSavePathText(path);
    GetEnv()->CreateFolder(path);
    return 1;
}

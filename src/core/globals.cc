/*
 * Holds the library's shared flags, the save path and the thread accounting a shut-down waits on.
 * The flags are atomics used without a lock, the path has its own mutex, and the live count and
 * exit count share another with one condition variable. A waiter reads ThreadExitCount first, then
 * checks whether threads remain, and passes that count to WaitForThreadExit, which returns at once
 * if an exit came in between.
 */
#include "core/globals.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace yr {

std::atomic<int16_t> gsInitFlag{-1};
std::atomic<int32_t> gnSysRunning{1};
std::atomic<int32_t> gnSockExit{0};
std::atomic<uint8_t> gucBugMsg{1};
std::atomic<uint8_t> gucOpenHeartPkt{1};
std::atomic<uint16_t> gusDefPort{12345};
std::atomic<uint32_t> gunDefNetTimeout{5};
std::atomic<bool> gbLegacyWriteOpen{false};

namespace {
std::mutex g_save_path_mu;
char gszSavePath[kSavePathSize] = "C:\\record";

std::mutex g_thread_count_mu;
uint32_t gunThreadCnt = 0;
uint64_t g_thread_exits = 0;
std::condition_variable g_thread_exit_cv;
}  // namespace

void GetSavePath(char out[kSavePathSize]) {
    std::lock_guard<std::mutex> lock(g_save_path_mu);
    std::memcpy(out, gszSavePath, kSavePathSize);
}

void SetSavePathText(const char *path) {
    std::lock_guard<std::mutex> lock(g_save_path_mu);
    // strncpy adds no NUL when the path has 63 characters or more, so the last byte is set
    // separately.
    std::strncpy(gszSavePath, path, kSavePathSize - 1);
    gszSavePath[kSavePathSize - 1] = '\0';
}

void ThreadEnter() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    ++gunThreadCnt;
}

// The notices go out under the lock: a shut-down woken by the last one
// returns only after it, so no thread touches the wait's state once the
// host may be unloading the library.
void ThreadExit() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    // The count is unsigned: lowering it at 0 would wrap to 4294967295, and a shut-down waiting
    // for 0 would not end.
    if (gunThreadCnt > 0) --gunThreadCnt;
    ++g_thread_exits;
    g_thread_exit_cv.notify_all();
}

uint64_t ThreadExitCount() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    return g_thread_exits;
}

void NoteThreadGone(std::atomic<int> &count) {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    count.fetch_sub(1);
    ++g_thread_exits;
    g_thread_exit_cv.notify_all();
}

void WaitForThreadExit(uint64_t seen, int ms) {
    std::unique_lock<std::mutex> lock(g_thread_count_mu);
    g_thread_exit_cv.wait_for(lock, std::chrono::milliseconds(ms),
                              [seen] { return g_thread_exits != seen; });
}

uint32_t LiveThreadCount() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    return gunThreadCnt;
}

}  // namespace yr

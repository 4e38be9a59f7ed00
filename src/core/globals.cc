#include "core/globals.h"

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
}  // namespace

void GetSavePath(char out[kSavePathSize]) {
    std::lock_guard<std::mutex> lock(g_save_path_mu);
    std::memcpy(out, gszSavePath, kSavePathSize);
}

void SetSavePathText(const char *path) {
    std::lock_guard<std::mutex> lock(g_save_path_mu);
    std::strncpy(gszSavePath, path, kSavePathSize - 1);
    gszSavePath[kSavePathSize - 1] = '\0';
}

void ThreadEnter() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    ++gunThreadCnt;
}

void ThreadExit() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    if (gunThreadCnt > 0) --gunThreadCnt;
}

uint32_t LiveThreadCount() {
    std::lock_guard<std::mutex> lock(g_thread_count_mu);
    return gunThreadCnt;
}

}  // namespace yr

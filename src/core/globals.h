// Library-wide flags and settings. Single words read fresh by every loop.
#pragma once

#include <atomic>
#include <cstdint>

namespace yr {

extern std::atomic<int16_t> gsInitFlag;       // 0 started, -1 not
extern std::atomic<int32_t> gnSysRunning;     // workers and playback run while 1
extern std::atomic<int32_t> gnSockExit;       // transport threads leave when non-zero
extern std::atomic<uint8_t> gucBugMsg;        // diagnostic log switch
extern std::atomic<uint8_t> gucOpenHeartPkt;  // heartbeat switch
extern std::atomic<uint16_t> gusDefPort;
extern std::atomic<uint32_t> gunDefNetTimeout;

// Set by the legacy card open (YR_InitializeWrite) when it succeeds.
extern std::atomic<bool> gbLegacyWriteOpen;

// Save path: a 64-byte text guarded by its own lock; read with a copy.
inline constexpr int kSavePathSize = 64;
void GetSavePath(char out[kSavePathSize]);
void SetSavePathText(const char *path);  // at most 63 characters kept

// "Checks open": started by YR_InitializeSystem or by YR_InitializeWrite.
inline bool LibraryIsOpen() {
    return gsInitFlag.load() == 0 || gbLegacyWriteOpen.load();
}
inline bool LibraryIsStarted() {
    return gsInitFlag.load() == 0;
}

// The live-thread count: every library thread enters first and exits last.
void ThreadEnter();
void ThreadExit();
uint32_t LiveThreadCount();

// Counts the thread exits, so a shut-down that waits for the last thread
// wakes when one leaves rather than at its next look. NoteThreadGone takes
// one from a count of threads the live count does not hold (the pool's) and
// counts the exit; the thread touches nothing of the library's after it.
uint64_t ThreadExitCount();
void NoteThreadGone(std::atomic<int> &count);
// Returns once an exit after the count `seen` was noted, or after ms.
void WaitForThreadExit(uint64_t seen, int ms);

}  // namespace yr

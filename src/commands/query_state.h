// Per-connection state of the multi-step commands: catalogue queries, range
// deletion and the user-database query, in tables of their own beside the
// connection table.
//
// The flags are single bytes shared by the workers, the file thread and the
// dispatcher without a lock. The result files and the user-database buffer
// are touched only under QueryLock().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/env.h"

namespace yr {

// Save root (63), backslash, address (15), underscore, result name (255).
inline constexpr size_t kQueryPathSize = 400;
inline constexpr size_t kQueryIdSize = 64;
inline constexpr uint32_t kUserQueryBufSize = 102400;

struct QueryState {
    // Catalogue search.
    std::atomic<uint8_t> ucQueryFileFlag{0};   // 1 while the query runs
    std::atomic<uint8_t> ucQueryFileNext{0};   // 1 when the next result request is due
    std::atomic<uint8_t> ucQueryFilePause{0};  // 1: that request waits 5 ms
    std::atomic<uint32_t> dwQueryFileTick{0};  // tick of the last result request
    std::unique_ptr<File> hQueryFile;          // under QueryLock()
    char szQueryFileName[kQueryPathSize] = {};
    char szQueryFileId[kQueryIdSize] = {};
    // Ours: counts the searches started, so a late stop answer never closes
    // the file of a search that began after it.
    uint32_t unQueryFileRun = 0;

    // Unanswered-call search, the same set.
    std::atomic<uint8_t> ucQueryNoAnsFlag{0};
    std::atomic<uint8_t> ucQueryNoAnsNext{0};
    std::atomic<uint8_t> ucQueryNoAnsPause{0};
    std::atomic<uint32_t> dwQueryNoAnsTick{0};
    std::unique_ptr<File> hQueryNoAnsFile;
    char szQueryNoAnsFileName[kQueryPathSize] = {};
    char szQueryNoAnsId[kQueryIdSize] = {};
    uint32_t unQueryNoAnsRun = 0;

    // Range deletion.
    std::atomic<uint8_t> ucDelSomeFileFlag{0};  // 1 while a deletion runs
    std::atomic<uint8_t> ucDelSomeFileNext{0};  // 1 when the next progress poll is due
    std::atomic<uint32_t> dwDelSomeFileTick{0};
};

struct UserDbState {
    std::atomic<uint8_t> ucUserQueryFlag{0};  // 0 none, 1 running, 2 finished, result waiting
    std::atomic<uint8_t> ucUserQueryNext{0};
    std::atomic<uint8_t> ucUserQueryPause{0};  // 1: wait until the tick has moved on
    std::atomic<uint32_t> dwUserQueryTick{0};
    // Under QueryLock().
    std::unique_ptr<uint8_t[]> pcUserQueryResult;
    uint32_t unUserQueryLen = 0;
};

struct ClientSockInfo;

// A connection's query state, by the record's index in the connection table.
QueryState &QueryOf(const ClientSockInfo *slot);
UserDbState &UserDbOf(const ClientSockInfo *slot);

// Guards the result files of the searches and the user-database buffers of
// every connection. Only the event lock may be taken while it is held.
std::mutex &QueryLock();

}  // namespace yr

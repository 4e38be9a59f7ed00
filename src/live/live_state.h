// The state of live audio: the library-wide monitor and listen flags and, per
// connection, the monitor's and the listen's fields in tables of their own
// beside the connection table (indexed by unSockIndex).
//
// Flags and counters are single words shared by the entry points, workers,
// pumps and the receive thread; the listen file is guarded by the sound lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/env.h"

namespace yr {

struct ClientSockInfo;

// Values of ucMonitorFlag and ucListenFileFlag. A start call holds the flag
// at kLiveStarting until its worker has the answer, so two starts never both
// run.
enum LiveFlag : uint8_t { kLiveNone = 0, kLiveRunning = 1, kLiveStarting = 2 };

extern std::atomic<uint8_t> ucMonitorFlag;
extern std::atomic<uint8_t> ucListenFileFlag;

inline constexpr uint8_t kDataOnly = 0x80;  // channel bit: events only, no sound

struct MonitorState {
    std::atomic<uint8_t> ucMonitorChannel{0};
    std::atomic<uint8_t> ucMonitorNext{0};  // 1 next live request due
    std::atomic<uint16_t> usMonitorPktId{0};
    // Ours: this connection's monitor runs, so live packets from another
    // connection never start a request stream there.
    std::atomic<bool> running{false};
};

inline constexpr size_t kListenNameSize = 256;  // 255 characters and a NUL

struct ListenState {
    char szListenFileName[kListenNameSize] = {};
    char szListenLocalName[kListenNameSize] = {};
    std::unique_ptr<File> hListenFile;  // sound lock
    std::atomic<int32_t> lListenStart{0};
    std::atomic<int32_t> lListenLen{0};
    std::atomic<uint32_t> lListenSrcTime{0};
    std::atomic<int32_t> lListenSrcSize{0};
    std::atomic<int32_t> lListenOffset{0};
    std::atomic<int32_t> lListenPlayLen{0};
    std::atomic<int32_t> lListenRecv{0};
    std::atomic<uint8_t> ucListenNext{0};  // 1 next block due, 0 one outstanding
    std::atomic<uint16_t> usListenPktId{0};
    // Ours: the stream of this connection is arriving; whoever ends it
    // first (last block, error, stop, close) ends it once.
    std::atomic<bool> streaming{false};
};

MonitorState &MonitorOf(const ClientSockInfo *slot);
ListenState &ListenOf(const ClientSockInfo *slot);

// Start-up: no monitor, no listen.
void ResetLiveState();

}  // namespace yr

// The live ring: monitor audio waiting to be played, 32 chunks of 1000 bytes.
// The receive thread appends; the playback thread takes whole chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace yr {

inline constexpr int kLiveChunks = 32;
inline constexpr size_t kLiveChunkBytes = 1000;

std::mutex &LiveVoiceLock();

// Appends the bytes; a writer more than 32 chunks ahead overwrites unplayed
// chunks.
void AppendLive(const uint8_t *bytes, size_t n);
// Unplayed chunks are dropped (a monitor starts).
void DropUnplayedLive();
// Start-up: the ring empty.
void ResetLiveRing();

// The playback thread's live step: plays (or, without monitor sound, only
// consumes) one whole chunk. False when the ring held none.
bool LiveChunkStep();
bool LiveRingEmpty();

}  // namespace yr

#include "live/live_ring.h"

#include <cstring>

#include "audio/voice_format.h"
#include "live/live_state.h"
#include "live/playback.h"
#include "platform/sound_output.h"

namespace yr {

namespace {

std::mutex g_live_lock;
uint8_t g_chunks[kLiveChunks][kLiveChunkBytes];
uint32_t g_write_pos = 0;
uint8_t g_write_index = 0;
uint8_t g_read_index = 0;

uint8_t NextIndex(uint8_t i) {
    return static_cast<uint8_t>((i + 1) % kLiveChunks);
}

}  // namespace

std::mutex &LiveVoiceLock() {
    return g_live_lock;
}

void AppendLive(const uint8_t *bytes, size_t n) {
    bool chunk_done = false;
    {
        std::lock_guard<std::mutex> lock(g_live_lock);
        while (n > 0) {
            size_t room = kLiveChunkBytes - g_write_pos;
            size_t take = n < room ? n : room;
            std::memcpy(&g_chunks[g_write_index][g_write_pos], bytes, take);
            bytes += take;
            n -= take;
            g_write_pos += static_cast<uint32_t>(take);
            if (g_write_pos == kLiveChunkBytes) {
                g_write_pos = 0;
                g_write_index = NextIndex(g_write_index);
                chunk_done = true;
            }
        }
    }
    if (chunk_done) WakePlayThread();
}

void DropUnplayedLive() {
    std::lock_guard<std::mutex> lock(g_live_lock);
    g_read_index = g_write_index;
    // The chunk half filled by an earlier stream starts afresh too.
    g_write_pos = 0;
}

void ResetLiveRing() {
    std::lock_guard<std::mutex> lock(g_live_lock);
    g_write_pos = 0;
    g_write_index = 0;
    g_read_index = 0;
}

bool LiveRingEmpty() {
    std::lock_guard<std::mutex> lock(g_live_lock);
    return g_read_index == g_write_index;
}

bool LiveChunkStep() {
    uint8_t chunk[kLiveChunkBytes];
    {
        // The chunk is copied out, so the receive thread never waits for a
        // decode.
        std::lock_guard<std::mutex> lock(g_live_lock);
        if (g_read_index == g_write_index) return false;
        std::memcpy(chunk, g_chunks[g_read_index], kLiveChunkBytes);
        g_read_index = NextIndex(g_read_index);
    }
    // Monitor sound is switched under the sound lock: once it is off, no
    // more of the stream reaches the output.
    std::lock_guard<std::mutex> sound(SoundLock());
    PlayState &p = Playback();
    if (ucMonitorFlag.load() == kLiveRunning && (p.usPlayState.load() & kPlayingMonitor)) {
        int16_t pcm[kMaxStepSamples];
        size_t samples =
            p.decoder.Decode(LiveCodec(VoiceCompress.load()), chunk, kLiveChunkBytes, pcm);
        if (samples) SoundQueue(pcm, samples * sizeof(int16_t));
    }
    return true;
}

}  // namespace yr

// The one playback engine on the PC's sound output: local files, the listen
// file of a remote recording while it grows, and the live monitor stream.
// File playback and monitor sound are two switches of one state; at most one
// file plays at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "live/live_state.h"
#include "live/play_decoder.h"
#include "platform/env.h"

namespace yr {

// Bits of usPlayState.
inline constexpr uint16_t kPlayingFile = 2;
inline constexpr uint16_t kPlayingMonitor = 4;

inline constexpr uint32_t kPlayToEnd = 0xFFFFFFFF;
inline constexpr uint16_t kPlaySoundEnd = 28721;   // MESSAGE_PLAY_SOUND_END
inline constexpr uint16_t kPlaySoundExit = 28722;  // MESSAGE_PLAY_SOUND_EXIT

// Fields other than the atomics are guarded by the sound lock.
struct PlayState {
    std::atomic<uint16_t> usPlayState{0};
    std::unique_ptr<File> hPlayFile;
    uint32_t lPlayLimit = kPlayToEnd;
    uint32_t lPlayPos = 0;
    std::atomic<uint16_t> usSoundOpen{0};
    std::atomic<uint16_t> usPlayStopped{0};
    std::atomic<uint8_t> ucListenPlay{0};
    std::atomic<uint8_t> ucListenRecv{0};
    char szListenTempName[kListenNameSize] = {};
    // The channel of the last monitor sound, the channel field of the end
    // codes; -1 after any stop.
    int16_t end_channel = -1;
    PlayDecoder decoder;
};

PlayState &Playback();
std::mutex &SoundLock();

bool SoundBusy();  // a file plays or monitor sound is on

// Sound lock held: opens the output when it is not yet open.
bool OpenSoundLocked();
// Sound lock held: playback of the listen file (already in hPlayFile) from
// its start, limit bytes; without an output the file is closed and nothing
// plays.
void StartListenPlaybackLocked(uint32_t limit);
// Sound lock held: file playback off and the file closed.
void StopFileLocked();

// The end of file playback with its code (see the listen rules there).
// Sound lock held.
void EndFilePlaybackLocked(uint16_t code);

// The playback thread looks again at once (something started).
void WakePlayThread();

void YrPlaySoundThread(void *);

// Start-up: nothing plays, no file, the output not yet opened.
void ResetPlayback();
// YR_CloseSystem: the file closed and the output closed.
void ClosePlayback();

}  // namespace yr

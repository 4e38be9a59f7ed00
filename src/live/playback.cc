// The playback state, its starts, stops and end, and the local-file calls.
#include "live/playback.h"

#include <cstring>

#include "audio/voice_format.h"
#include "core/event_queue.h"
#include "core/log.h"
#include "platform/sound_output.h"
#include "yrsocket.h"

namespace yr {

namespace {

PlayState g_play;
std::mutex g_sound_lock;

// Sound lock held: file playback on from the file's current position.
void StartFileLocked(uint32_t limit) {
    PlayState &p = g_play;
    p.usPlayStopped.store(0);
    p.usPlayState.fetch_or(kPlayingFile);
    // The limit counts bytes from where the file now stands, not from its start, so lPlayPos
    // begins at 0 whatever the offset.
    p.lPlayLimit = limit;
    p.lPlayPos = 0;
    p.decoder.ResetFor(VoiceCompress.load());
}

// The header a file of the voice format starts with.
int32_t SkipHeader(int32_t offset) {
    switch (VoiceCompress.load()) {
        case kVoiceAlaw:
            return offset + 58;
        case kVoiceGsm:
            // Rounds down to a whole 65-byte block before adding the header, so decoding begins on
            // a block boundary: offset 200 gives 3 * 65 + 60 = 255.
            return offset / 65 * 65 + 60;
        case kVoiceG729:
            return offset + 56;
    }
    return offset;
}

}  // namespace

PlayState &Playback() {
    return g_play;
}

std::mutex &SoundLock() {
    return g_sound_lock;
}

bool SoundBusy() {
    return (g_play.usPlayState.load() & (kPlayingFile | kPlayingMonitor)) != 0;
}

bool OpenSoundLocked() {
    // Opened once and kept open across stops; a failed open leaves the flag 0, so the next start
    // tries again.
    if (g_play.usSoundOpen.load() == 0 && SoundOpen()) g_play.usSoundOpen.store(1);
    return g_play.usSoundOpen.load() != 0;
}

void StartListenPlaybackLocked(uint32_t limit) {
    if (!OpenSoundLocked()) {
        g_play.hPlayFile.reset();
        return;
    }
    StartFileLocked(limit);
    // From here on, an end reached while ucListenRecv is 1 does not stop playback, and the final
    // end deletes the temp file.
    g_play.ucListenPlay.store(1);
    WakePlayThread();
}

void StopFileLocked() {
    g_play.hPlayFile.reset();
    // Clears the file bit alone, so monitor sound that is on keeps its own bit.
    g_play.usPlayState.fetch_and(static_cast<uint16_t>(~kPlayingFile));
    g_play.usPlayStopped.store(1);
    g_play.end_channel = -1;
}

void EndFilePlaybackLocked(uint16_t code) {
    PlayState &p = g_play;
    // The listen file is still growing: the next step reads on.
    if (p.ucListenPlay.load() == 1 && p.ucListenRecv.load() == 1) return;
    bool listen = p.ucListenPlay.load() == 1;
    // Saved first, because StopFileLocked sets end_channel to -1.
    int16_t channel = p.end_channel;
    StopFileLocked();
    if (listen) {
        // StopFileLocked has already closed the file, so it is deleted only after its last use;
        // resetting ucListenFileFlag lets YR_StartPlaySound run again.
        GetEnv()->Delete(p.szListenTempName);
        p.ucListenPlay.store(0);
        ucListenFileFlag.store(kLiveNone);
    }
    // Outside the event range: the queue does not take it.
    PutSockMsg(code, static_cast<uint16_t>(channel), 0, nullptr, "", 0);
}

void ResetPlayback() {
    std::lock_guard<std::mutex> lock(g_sound_lock);
    g_play.usPlayState.store(0);
    g_play.hPlayFile.reset();
    g_play.usSoundOpen.store(0);
    g_play.usPlayStopped.store(0);
    g_play.ucListenPlay.store(0);
    g_play.ucListenRecv.store(0);
    g_play.szListenTempName[0] = '\0';
    g_play.end_channel = -1;
}

void ClosePlayback() {
    std::lock_guard<std::mutex> lock(g_sound_lock);
    // Read before the state is cleared. A start leaves a playing bit and a stop leaves
    // usPlayStopped at 1; where neither holds, the output is not closed.
    bool used = g_play.usPlayState.load() != 0 || g_play.usPlayStopped.load() == 1;
    g_play.hPlayFile.reset();
    g_play.usPlayState.store(0);
    if (used) SoundClose();
}

}  // namespace yr

using namespace yr;

// Checks for other sound, opens and positions the file outside the sound lock, then installs it
// under the lock. A length of -1 becomes 0xFFFFFFFF, which is kPlayToEnd, and plays to the file's
// end.
extern "C" YR_API int16_t YR_StartPlaySound(char *path, int32_t offset, int32_t length,
                                            int32_t has_header) {
    WriteSockLog(kTagCore, "YR_StartPlaySound");
    // A listen holds the playback's file from its start on.
    if (SoundBusy() || ucListenFileFlag.load() != kLiveNone) {
        WriteSockLog(kTagCore, "YR_StartPlaySound play or listen");
        return -1;
    }
    std::unique_ptr<File> file = path ? GetEnv()->Open(path, OpenMode::kRead) : nullptr;
    if (!file) {
        LogF(kTagCore, "YR_StartPlaySound open file %s error", path ? path : "");
        return -1;
    }
    if (has_header) offset = SkipHeader(offset);
    file->Seek(static_cast<uint32_t>(offset));
    {
        std::lock_guard<std::mutex> lock(g_sound_lock);
        // Asked again because another start may have come between the first check and the lock;
        // returning here closes the file just opened.
        if (SoundBusy()) {
            WriteSockLog(kTagCore, "YR_StartPlaySound play or listen");
            return -1;
        }
        if (!OpenSoundLocked()) return -1;
        g_play.hPlayFile = std::move(file);
        StartFileLocked(static_cast<uint32_t>(length));
    }
    // The playing bit must be set before this notice, or the thread could find itself idle and go
    // on sleeping.
    WakePlayThread();
    WriteSockLog(kTagCore, "YR_StartPlaySound ok");
    return 0;
}

extern "C" YR_API int16_t YR_StopPlaySound(void) {
    WriteSockLog(kTagCore, "YR_StopPlaySound");
    std::lock_guard<std::mutex> lock(g_sound_lock);
    if (!(g_play.usPlayState.load() & kPlayingFile)) {
        WriteSockLog(kTagCore, "YR_StopPlaySound no played");
        return -1;
    }
    // Puts no end code, unlike an end reached by the playback thread.
    StopFileLocked();
    WriteSockLog(kTagCore, "YR_StopPlaySound ok");
    return 0;
}

extern "C" YR_API int16_t YR_StartMonitorSound(int16_t channel) {
    WriteSockLog(channel, "YR_StartMonitorSound");
    std::lock_guard<std::mutex> lock(g_sound_lock);
    if (!OpenSoundLocked()) return -1;
    // Set beside the file bit without a busy check, so monitor sound may start while a file plays.
    g_play.usPlayState.fetch_or(kPlayingMonitor);
    g_play.usPlayStopped.store(0);
    g_play.end_channel = channel;
    WriteSockLog(channel, "YR_StartMonitorSound ok");
    WakePlayThread();
    return 0;
}

extern "C" YR_API int16_t YR_StopMonitorSound(void) {
    WriteSockLog(kTagCore, "YR_StopMonitorSound");
    std::lock_guard<std::mutex> lock(g_sound_lock);
    if (!(g_play.usPlayState.load() & kPlayingMonitor)) {
        WriteSockLog(kTagCore, "YR_StopMonitorSound no listend");
        return -1;
    }
    g_play.usPlayState.fetch_and(static_cast<uint16_t>(~kPlayingMonitor));
    g_play.usPlayStopped.store(1);
    g_play.end_channel = -1;
    WriteSockLog(kTagCore, "YR_StopMonitorSound ok");
    return 0;
}

// The playback thread: file steps while the output has room, then up to
// eight live chunks, each pass; an idle thread (nothing plays, the ring empty) sleeps until woken.
#include <chrono>
#include <cstdio>

#include "audio/voice_format.h"
#include "core/globals.h"
#include "core/wakeup.h"
#include "live/live_ring.h"
#include "live/playback.h"
#include "platform/env.h"
#include "platform/sound_output.h"

namespace yr {

namespace {

constexpr int kMaxQueuedBuffers = 3;
constexpr int kLiveStepsPerPass = 8;
constexpr int kFileStepsPerPass = 16;
constexpr std::chrono::milliseconds kIdleWait{1000};

constexpr std::chrono::milliseconds kPassInterval{1};
Wakeup g_wake;

// The step's read, decode and hand-over. Sound lock held.
void FileStepLocked() {
    PlayState &p = Playback();
    if (!(p.usPlayState.load() & kPlayingFile)) return;
    const PlayCodecRow &row = FileCodec(VoiceCompress.load());
    size_t want = row.file_chunk;
    if (p.lPlayLimit != kPlayToEnd && p.lPlayLimit < want) want = p.lPlayLimit;
    uint8_t bytes[4096];
    int64_t got = p.hPlayFile ? p.hPlayFile->Read(bytes, want) : -1;
    if (got < 0) {
        EndFilePlaybackLocked(kPlaySoundExit);
        return;
    }
    size_t n = static_cast<size_t>(got);
    bool short_read = n < want;
    // A listen file still arriving may end inside a frame: the partial frame
    // is read again once the rest is there, not dropped.
    if (short_read && p.ucListenPlay.load() == 1 && p.ucListenRecv.load() == 1) {
        size_t partial = n % row.frame;
        if (partial && p.hPlayFile->Seek(p.hPlayFile->Tell() - static_cast<int64_t>(partial)))
            n -= partial;
    }
    if (p.lPlayLimit - p.lPlayPos <= n) n = p.lPlayLimit - p.lPlayPos;
    int16_t pcm[kMaxStepSamples];
    size_t samples = p.decoder.Decode(row, bytes, n, pcm);
    if (samples) SoundQueue(pcm, samples * sizeof(int16_t));
    p.lPlayPos += static_cast<uint32_t>(n);
    if (p.lPlayPos == p.lPlayLimit || short_read) EndFilePlaybackLocked(kPlaySoundEnd);
}

// File steps while the output has room: one per pass where the output
// plays in real time (three buffers wait at once), several where buffers
// count as played at once, so a pass does more than wake up.
void FileSteps() {
    for (int i = 0; i < kFileStepsPerPass; ++i) {
        if (!(Playback().usPlayState.load() & kPlayingFile)) return;
        if (SoundQueued() >= kMaxQueuedBuffers) return;
        std::lock_guard<std::mutex> lock(SoundLock());
        FileStepLocked();
    }
}

// No file to step through and no whole chunk to play: the next chunk's
// append, or a start, wakes the thread.
bool Idle() {
    return !(Playback().usPlayState.load() & kPlayingFile) && LiveRingEmpty();
}

// The note file under "c:\bug"; its folder is not made.
std::unique_ptr<File> OpenNote() {
    LocalTime t = GetEnv()->Local();
    char path[64];
    std::snprintf(path, sizeof path, "c:\\bug\\%04d%02d%02d%02d%02d%02d.txt", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    return GetEnv()->Open(path, OpenMode::kCreateAlways);
}

void WriteNote(File *note, const char *what) {
    if (!note) return;
    LocalTime t = GetEnv()->Local();
    char line[64];
    int n =
        std::snprintf(line, sizeof line, "%02d:%02d:%02d %s\r\n", t.hour, t.minute, t.second, what);
    note->Write(line, static_cast<size_t>(n));
}

}  // namespace

void WakePlayThread() {
    g_wake.Notify();
}

void YrPlaySoundThread(void *) {
    SetCurrentThreadName("YrPlaySound");
    std::unique_ptr<File> note;
    if (gucBugMsg.load()) {
        note = OpenNote();
        WriteNote(note.get(), "thread init ok");
    }
    while (gnSysRunning.load() == 1) {
        FileSteps();
        for (int i = 0; i < kLiveStepsPerPass && LiveChunkStep(); ++i) {
        }
        // Idle() looks under the wake lock: a start or an append after it
        // leaves its notice, so the sleep ends at once.
        g_wake.WaitIf(kIdleWait, kPassInterval, Idle);
    }
    if (gucBugMsg.load()) {
        if (!note) note = OpenNote();
        WriteNote(note.get(), "thread exit ok");
    }
    note.reset();
    ThreadExit();
}

}  // namespace yr

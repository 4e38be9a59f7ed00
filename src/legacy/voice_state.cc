/*
 * Carries out the steps that play and record starts and stops have in common. A start claims its
 * bit, opens any file through OpenForStart, sets the fields of its own kind, then calls BeginPlay
 * or BeginRecord, which reset the counters and hand the file over last. EndPlay and EndRecord
 * clear the bit and take the file back in one locked step. ChannelLock covers that hand-over,
 * while the other start fields rely on the claim the caller already holds.
 */
#include "legacy/voice_state.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/frame_codecs.h"
#include "audio/voice_format.h"
#include "legacy/gain_state.h"
#include "platform/path.h"

namespace yr {

namespace {

// ADPCM starts from a fresh predictor, GSM from a fresh state; the other
// formats keep nothing between frames.
void PrepareCodec(ChannelCodec &codec) {
    switch (VoiceCompress.load()) {
        case kVoiceAdpcm:
            codec.adpcm = AdpcmState{};
            break;
        case kVoiceGsm:
            // Built on the first GSM start and kept for later ones, so the reset below is what
            // clears the state of an earlier run.
            if (!codec.gsm) codec.gsm = std::make_unique<GsmCodec>();
            codec.gsm->Reset();
            codec.usGsmFill = 0;
            break;
        default:
            break;
    }
}

}  // namespace

void BeginPlay(ChannelInfo &c, uint16_t kind, uintptr_t user, int8_t option, bool prepare_codec,
               std::unique_ptr<File> file) {
    ChannelPlay &p = c.play;
    p.usPlayKind = kind;
    p.pPlayUser = user;
    p.sPlayOption = option;
    p.ulPlayLength = 0;
    p.ucRunning[0] = 1;
    p.ucRunning[1] = p.ucRunning[2] = 0;
    p.ulRunPos = p.ulRunBytes = 0;
    p.ucRunHalf = 0;
    p.usRunCount = 0;
    p.dwPlayStart = LegacyTick();
    if (prepare_codec) PrepareCodec(p.codec);
    // The file goes in after all counters are set. A play without a file stores null, so EndPlay
    // finds nothing to close.
    std::lock_guard<std::mutex> lock(ChannelLock());
    p.hChPlayFile = std::move(file);
}

void BeginRecord(uint16_t channel, uint16_t kind, uint32_t limit, int8_t option,
                 std::unique_ptr<File> file) {
    // The index is not checked here; callers pass the channel number only after their claim has
    // succeeded.
    ChannelRecord &r = gtChannelInfo[channel].rec;
    r.usRecKind = kind;
    r.ulRecLimit = limit;
    r.sRecOption = option;
    r.ulRecLength = 0;
    PrepareCodec(r.codec);
    PrepareChannelGain(channel);
    std::lock_guard<std::mutex> lock(ChannelLock());
    r.hChRecFile = std::move(file);
}

bool EndPlay(ChannelInfo &c) {
    std::unique_ptr<File> file;
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        // Tested under the lock, so of two stops at the same time only one ends the play and the
        // other gets false.
        if (!(c.usChannelFlags & kFlagPlaying)) return false;
        file = std::move(c.play.hChPlayFile);
        c.usChannelFlags &= static_cast<uint16_t>(~kFlagPlaying);
        c.play.ucRunning[2] = 0;
    }
    return true;  // the file closes here, outside the lock
}

int16_t StopPlayCall(int16_t channel, const char *name, const char *not_playing) {
    ChannelCall call(channel, name);
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    if (!EndPlay(*c)) return call.Refuse(not_playing);
    return call.Ok();
}

std::unique_ptr<File> OpenForStart(const ChannelCall &call, const char *path, OpenMode mode,
                                   const char *fail_fmt) {
    // A null path fails like a file that cannot be opened, and is logged as an empty text because
    // %s must not be given null.
    std::unique_ptr<File> file = path ? GetEnv()->Open(path, mode) : nullptr;
    if (!file) call.RefuseF(fail_fmt, path ? path : "");
    return file;
}

EndedRecord EndRecord(ChannelInfo &c) {
    std::lock_guard<std::mutex> lock(ChannelLock());
    // The bit is not tested here; YR_StopRecordVoice has done so before calling.
    c.usChannelFlags &= static_cast<uint16_t>(~kFlagRecording);
    EndedRecord ended{std::move(c.rec.hChRecFile), std::nullopt};
    // wav_kind keeps its value from an earlier WAV record, so it is handed back only when this
    // record was one.
    if (c.rec.usRecKind == kRecordWav) ended.header = c.rec.wav_kind;
    return ended;
}

uint32_t UsableCircleSize(uint32_t size) {
    const uint32_t block = VoiceBlockSize.load();
    // With blocks of 320 bytes, 1000 gives 960. An unset block size yields 0 instead of a division
    // by zero, and callers refuse on 0.
    return block ? size - size % block : 0;
}

uint32_t GsmBlockOffset(uint32_t offset) {
    return offset - offset % kGsmBlockBytes;
}

IndexAdd AddIndexFile(ChannelInfo &c, const char *path) {
    ChannelPlay &p = c.play;
    if (p.usIndexCount >= kIndexFileCount) return IndexAdd::kFull;
    // The length count stops at the entry size, so a longer path is not read further. The longest
    // path accepted is kIndexPathSize - 1 characters, which leaves room for the terminator copied
    // below.
    const size_t n = strnlen(path, kIndexPathSize);
    if (n >= kIndexPathSize) return IndexAdd::kTooLong;
    std::memcpy(p.szIndexFile[p.usIndexCount], path, n + 1);
    ++p.usIndexCount;
    return IndexAdd::kAdded;
}

void PromptPath(const char *name, char *out, size_t size) {
    std::snprintf(out, size, "%s\\PcmVoice%s", kWindowsFolder, name);
}

}  // namespace yr

// Plays from files, buffers, circular buffers and WAV files: the channel
// record is prepared and the playing bit set; no audio moves.
#include "audio/voice_format.h"
#include "audio/wav_header.h"
#include "legacy/channel_call.h"
#include "legacy/voice_state.h"
#include "yrsocket.h"

using namespace yr;

// The order shared by the starts here: claim the playing bit, check and open the source, fill the
// record through BeginPlay, and only then confirm with Started. An exit before that returns -1
// without confirming the claim.
extern "C" YR_API int16_t YR_StartPlayFile(int16_t channel, char *path, uint32_t offset,
                                           uint32_t user, int8_t option) {
    ChannelCall call(channel, "YR_StartPlayFile");
    FlagClaim claim;
    ChannelInfo *c =
        call.CheckClaim(claim, kFlagPlaying, "YR_StartPlayFile playing", CheckTexts::kNamed);
    if (!c) return -1;
    std::unique_ptr<File> file =
        OpenForStart(call, path, OpenMode::kRead, "YR_StartPlayFile open file %s error");
    if (!file) return -1;
    // GSM can only be entered at a block boundary, so its offset is rounded down; the other
    // formats seek to the exact byte.
    file->Seek(VoiceCompress == kVoiceGsm ? GsmBlockOffset(offset) : offset);
    BeginPlay(*c, kPlayFile, user, option, true, std::move(file));
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StartPlayBuffer(int16_t channel, uint8_t *buffer, uint32_t length,
                                             uint32_t user, int8_t option) {
    ChannelCall call(channel, "YR_StartPlayBuffer");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagPlaying, "YR_StartPlayBuffer playing");
    if (!c) return -1;
    // Holds the end of the data, not its start: a buffer at 0x1000 with length 0x200 is kept as
    // 0x1200. A null buffer stays null instead of becoming a bare length, and the start still goes
    // ahead.
    c->play.pPlayBuf = buffer ? buffer + length : nullptr;
    BeginPlay(*c, kPlayBuffer, user, option, true);
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StartPlayCircleBuffer(int16_t channel, uint8_t *buffer, uint32_t size,
                                                   int8_t option) {
    ChannelCall call(channel, "YR_StartPlayCircleBuffer");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagPlaying, "YR_StartPlayCircleBuffer playing");
    if (!c) return -1;
    // Zero when the buffer is shorter than one voice block or no block size is set; either is
    // refused without a log text.
    const uint32_t usable = UsableCircleSize(size);
    if (usable == 0) return -1;
    // Unlike YR_StartPlayBuffer, the same field takes the start of the buffer here, so pPlayBuf
    // can only be read together with the play kind.
    c->play.pPlayBuf = buffer;
    c->play.ulCircleSize = usable;
    BeginPlay(*c, kPlayCircle, 0, option, true);
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StartPlayWavFile(int16_t channel, char *path, uint32_t offset,
                                              uint32_t user, int8_t option) {
    ChannelCall call(channel, "YR_StartPlayWavFile");
    FlagClaim claim;
    ChannelInfo *c =
        call.CheckClaim(claim, kFlagPlaying, "YR_StartPlayWavFile playing", CheckTexts::kNamed);
    if (!c) return -1;
    // Read once, so that the format check and the choice of header size below agree even if
    // VoiceCompress changes in between.
    const int16_t format = VoiceCompress.load();
    if (format != kVoiceAlaw && format != kVoiceGsm)
        return call.Refuse("YR_StartPlayWavFile rate error");
    std::unique_ptr<File> file =
        OpenForStart(call, path, OpenMode::kRead, "YR_StartPlayWavFile open file %s error");
    if (!file) return -1;
    // The offset counts audio bytes behind the header. It is rounded before the header size is
    // added, which keeps blocks aligned to the end of the header rather than to the start of the
    // file.
    if (format == kVoiceGsm)
        file->Seek(GsmBlockOffset(offset) + kGsmWavHeaderSize);
    else
        file->Seek(int64_t{offset} + kAlawWavHeaderSize);
    BeginPlay(*c, kPlayWav, user, option, true, std::move(file));
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StopPlayVoice(int16_t channel) {
    return StopPlayCall(channel, "YR_StopPlayVoice", "YR_StopPlayVoice no played");
}

extern "C" YR_API int16_t YR_GetPlayLength(int16_t channel, uint32_t *length) {
    ChannelCall call(channel, "YR_GetPlayLength");
    ChannelInfo *c = call.Check();
    // The length can be had only while the play runs; after a stop the call returns -1 and leaves
    // *length untouched.
    if (!c || !(c->usChannelFlags & kFlagPlaying) || !length) return -1;
    *length = c->play.ulPlayLength;
    return call.Ok();
}

extern "C" YR_API int16_t YR_GetRecordLength(int16_t channel, uint32_t *length) {
    ChannelCall call(channel, "YR_GetRecordLength");
    ChannelInfo *c = call.Check();
    // The same rule as for plays: ask before YR_StopRecordVoice, which clears the recording bit.
    if (!c || !(c->usChannelFlags & kFlagRecording) || !length) return -1;
    *length = c->rec.ulRecLength;
    return call.Ok();
}

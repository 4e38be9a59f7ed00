// Records to files, WAV files, buffers and circular buffers: the channel
// record is prepared, the file positioned and cut, the recording bit set; a
// stop completes a WAV header.
#include "audio/voice_format.h"
#include "audio/wav_header.h"
#include "legacy/channel_call.h"
#include "legacy/voice_state.h"
#include "yrsocket.h"

using namespace yr;

namespace {

// At the offset when it lies inside the file, else at its end; the rest cut.
bool PositionAndCut(File &file, int64_t size, uint32_t offset, int64_t header) {
    // With header 0, a file of 1000 bytes and offset 400 is cut to 400 bytes, while offset 1000 or
    // more goes to the end and keeps it all. If the seek fails nothing is cut, since the position
    // would be wrong.
    bool ok = offset < size ? file.Seek(int64_t{offset} + header) : file.SeekToEnd();
    return ok && file.Truncate();
}

// The common body of both circular starts. A null events marks the plain kind and leaves the event
// values of the record alone.
int16_t StartCircle(const ChannelCall &call, uint8_t *buffer, uint32_t size, int8_t option,
                    uint16_t kind, const uint32_t *events) {
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagRecording, "YR_StartRecordCircleBuffer recording");
    if (!c) return -1;
    // Whole voice blocks only; a buffer too small for one block is refused without a log text.
    const uint32_t usable = UsableCircleSize(size);
    if (usable == 0) return -1;
    ChannelRecord &r = c->rec;
    r.pRecBuf = buffer;
    r.ucRecCircleMark = 0;
    r.ulRecCircleSize = usable;
    // The two values are copied, because the caller's array lives on its stack and is gone once
    // the start returns.
    if (events) {
        r.ulCircleEvent[0] = events[0];
        r.ulCircleEvent[1] = events[1];
    }
    // The limit is passed as 0, as the circular entry points take none from their callers.
    BeginRecord(call.channel(), kind, 0, option);
    return call.Started(claim);
}

// The member pointer picks which time is set, so both setters share this loop. The value is stored
// in each current channel's record rather than once for the library.
int16_t SetHookTime(const char *name, std::atomic<uint16_t> ChannelInfo::*field, uint16_t value) {
    ChannelCall call = ChannelCall::NoChannel(name);
    if (!call.Open()) return -1;
    const int count = gVoiceChannelCount.load();
    for (int ch = 0; ch < count && ch < kMaxChannels; ++ch) (gtChannelInfo[ch].*field) = value;
    return call.Ok();
}

}  // namespace

extern "C" YR_API int16_t YR_StartRecordFile(int16_t channel, char *path, uint32_t offset,
                                             uint32_t limit, int8_t option) {
    ChannelCall call(channel, "YR_StartRecordFile");
    FlagClaim claim;
    ChannelInfo *c =
        call.CheckClaim(claim, kFlagRecording, "YR_StartRecordFile recording", CheckTexts::kNamed);
    if (!c) return -1;
    std::unique_ptr<File> file =
        OpenForStart(call, path, OpenMode::kOpenAlways, "YR_StartRecordFile create file  %s error");
    // An existing file is kept on opening and changed only by the cut below: offset 0 empties it,
    // an offset at or past its end appends.
    if (!file) return -1;
    const int64_t size = file->Size();
    // The size is tested first, since a negative one would make PositionAndCut treat any offset as
    // past the end. Both failures share one text, and the file is closed on return.
    if (size < 0 || !PositionAndCut(*file, size, offset, 0))
        return call.Refuse("YR_StartRecordFile len error(max)");
    // Passes the channel number, not the record, because the gain state prepared there is looked
    // up by number.
    BeginRecord(call.channel(), kRecordFile, limit, option, std::move(file));
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StartRecordBuffer(int16_t channel, uint8_t *buffer, uint32_t size,
                                               uint32_t limit, int8_t option) {
    ChannelCall call(channel, "YR_StartRecordBuffer");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagRecording, "YR_StartRecordBuffer recording");
    if (!c) return -1;
    // The end of the buffer, as in YR_StartPlayBuffer, whereas the circular starts keep the
    // beginning in this field. Null stays null.
    c->rec.pRecBuf = buffer ? buffer + size : nullptr;
    BeginRecord(call.channel(), kRecordBuffer, limit, option);
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StartRecordCircleBuffer(int16_t channel, uint8_t *buffer,
                                                     uint32_t size, int8_t option) {
    ChannelCall call(channel, "YR_StartRecordCircleBuffer");
    return StartCircle(call, buffer, size, option, kRecordCircle, nullptr);
}

// Logs as YR_StartRecordCircleBuffer.
extern "C" YR_API int16_t YR_StartRecordCircleBufferEvent(int16_t channel, uint8_t *buffer,
                                                          uint32_t size, int8_t option,
                                                          uint32_t event1, uint32_t event2) {
    ChannelCall call(channel, "YR_StartRecordCircleBuffer");
    const uint32_t events[2] = {event1, event2};
    return StartCircle(call, buffer, size, option, kRecordCircleEvent, events);
}

extern "C" YR_API int16_t YR_StartRecordWaveFile(int16_t channel, char *path, uint32_t offset,
                                                 uint32_t limit, int8_t option) {
    ChannelCall call(channel, "YR_StartRecordWaveFile");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagRecording, "YR_StartRecordWaveFile recording",
                                     CheckTexts::kNamed);
    if (!c) return -1;
    // Read once, so the check and the header kind chosen below come from the same value.
    const int16_t format = VoiceCompress.load();
    if (format != kVoiceAlaw && format != kVoiceGsm)
        return call.Refuse("YR_StartRecordWaveFile rate error");
    std::unique_ptr<File> file = OpenForStart(call, path, OpenMode::kOpenAlways,
                                              "YR_StartRecordWaveFile create file %s error");
    if (!file) return -1;
    const WavKind kind = format == kVoiceGsm ? WavKind::kGsm : WavKind::kAlaw;
    // The header goes in before the size is taken, so even a new file has a size that covers it.
    // Offset 0 then lies inside the file, and the recording begins right behind the header. No
    // length is known yet; the stop completes it.
    if (!WriteWavHeader(*file, kind, std::nullopt))
        return call.Refuse("YR_StartRecordWaveFile write file error");
    const int64_t size = file->Size();
    if (size < 0) return call.Refuse("YR_StartRecordWaveFile len error");
    if (!PositionAndCut(*file, size, offset, static_cast<int64_t>(WavHeaderSize(kind))))
        return call.Refuse("YR_StartRecordWaveFile write file error");
    // Remembered for the stop: EndRecord hands this kind back so that the finished header matches
    // the one written here.
    c->rec.wav_kind = kind;
    BeginRecord(call.channel(), kRecordWav, limit, option, std::move(file));
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StopRecordVoice(int16_t channel) {
    ChannelCall call(channel, "YR_StopRecordVoice");
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usChannelFlags, kFlagRecording, true,
                                   "YR_StopRecordVoice no record");
    if (!c) return -1;
    // Clears the recording bit and takes the file out of the record in one locked step. The slower
    // file work below then runs on a file this call alone owns, and it closes on return.
    EndedRecord ended = EndRecord(*c);
    // Records to buffers have no file, so they are finished already.
    if (ended.file) {
        // Cuts at the position the recording left, so it has to come before FixWavHeader goes back
        // to the header.
        ended.file->Truncate();
        // The header of the start: the format may have changed since.
        if (ended.header) FixWavHeader(*ended.file, *ended.header);
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_SetRecordHookonTime(uint16_t time) {
    return SetHookTime("YR_SetRecordHookonTime", &ChannelInfo::usRecordHookOn, time);
}

extern "C" YR_API int16_t YR_SetRecordHookoffTime(uint16_t time) {
    return SetHookTime("YR_SetRecordHookoffTime", &ChannelInfo::usRecordHookOff, time);
}

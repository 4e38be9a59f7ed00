// Signal prompts: dial, ring-back and busy tones played from the prompt files.
#include "legacy/channel_call.h"
#include "legacy/voice_state.h"
#include "yrsocket.h"

using namespace yr;

namespace {

// The prompt file of a signal type.
const char *SignalFile(uint16_t type) {
    switch (type) {
        case 0:
            return "\\dial.pcm";
        case 1:
            return "\\back.pcm";
        case 2:
            return "\\busy1.pcm";
        case 3:
            return "\\busy2.pcm";
        default:
            return "\\other.pcm";
    }
}

// The signal type from the generator's fourth and fifth values.
uint16_t SignalType(uint16_t on, uint16_t off) {
    if (on == 1000) return off == 0 ? 0 : (off == 5000 ? 1 : 4);
    if (on == 350 && off == 350) return 2;
    if (on == 700 && off == 700) return 3;
    return 4;
}

}  // namespace

extern "C" YR_API int16_t YR_StartPlaySignal(int16_t channel, uint16_t type, uint16_t repeat,
                                             int8_t option) {
    ChannelCall call(channel, "YR_StartPlaySignal");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagPlaying, "YR_StartPlaySignal playing");
    if (!c) return -1;
    if (repeat == 0) return call.Refuse("YR_StartPlaySignal totaltimes error");
    char path[300];
    PromptPath(SignalFile(type), path, sizeof path);
    std::unique_ptr<File> file = GetEnv()->Open(path, OpenMode::kRead);
    if (!file) return call.Refuse("YR_StartPlaySignal file error");
    c->play.usIndexCount = repeat;
    BeginPlay(*c, kPlaySignal, kNoUserValue, option, true, std::move(file));
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StopPlaySignal(int16_t channel) {
    ChannelCall call(channel, "YR_StopPlaySignal");
    if (!call.Check()) return -1;
    call.Ok();
    return YR_StopPlayVoice(channel);
}

// Only c and d choose the signal; e is the repeat count, f the play option.
extern "C" YR_API int16_t YR_StartGenerateSignal(int16_t channel, uint16_t, uint16_t, uint16_t c,
                                                 uint16_t d, uint16_t e, uint16_t f) {
    ChannelCall call(channel, "YR_StartGenerateSignal");
    if (!call.Check()) return -1;
    call.Ok();
    return YR_StartPlaySignal(channel, SignalType(c, d), e, static_cast<int8_t>(f));
}

extern "C" YR_API int16_t YR_StopGenerateSignal(int16_t channel) {
    ChannelCall call(channel, "YR_StopGenerateSignal");
    if (!call.Check()) return -1;
    call.Ok();
    return YR_StopPlaySignal(channel);
}

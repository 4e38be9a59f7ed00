// Tone and signal detection, silence, trunk polarity, timers and the tone
// parameters. Nothing detects anything: the calls keep the channel's mask.
#include <mutex>

#include "legacy/channel_call.h"
#include "legacy/channel_info.h"
#include "yrsocket.h"

using namespace yr;

namespace {

// The tone detector runs while any tone detection is asked for. Starting it
// clears its working fields.
void StartToneDetector(ChannelInfo &c) {
    // A detector already running keeps its working fields, so asking for a second tone does not
    // throw away the progress of the first.
    if (c.usChannelFlags & kFlagToneDetector) return;
    // The fields are cleared and the flag raised under one lock, so nobody holding it sees the
    // flag together with old working fields.
    std::lock_guard<std::mutex> lock(ChannelLock());
    c.tone_work = {};
    c.usChannelFlags |= kFlagToneDetector;
}

// Runs before the caller clears its own bit, so stopping the last detection
// leaves the detector running; the next stop finds no bits and ends it.
void StopToneDetector(ChannelInfo &c) {
    // Bits outside kToneDetectorMask do not keep the detector alive.
    if (!(c.usChannelFlags & kFlagToneDetector) || (c.usToneMask & kToneDetectorMask)) return;
    ClearChannelFlags(c, kFlagToneDetector);
}

// Null means the channel check failed and nothing was changed. Starting a tone that is already on
// is accepted and has no further effect on the mask or detector, unlike the silence and polarity
// starts, which refuse.
ChannelInfo *StartTone(const ChannelCall &call, uint16_t bit) {
    ChannelInfo *c = call.Check();
    if (!c) return nullptr;
    StartToneDetector(*c);
    SetToneBits(*c, bit);
    return c;
}

// Clears a detection's bit, after the tone detector's stop rule for the tone
// detections.
int16_t StopTone(int16_t channel, const char *name, uint16_t bit) {
    // Does not ask whether the bit was set: a repeated stop succeeds. That matters, as it is the
    // repeated stop that can end the detector.
    ChannelCall call(channel, name);
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    if (bit & kToneDetectorMask) StopToneDetector(*c);
    ClearToneBits(*c, bit);
    return call.Ok();
}

int16_t StartTimer(const char *name, int16_t channel, uint32_t ms) {
    ChannelCall call(channel, name);
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    {
        // The three fields change together under the lock, so the new length is not paired with an
        // old start tick. Calling this on a running timer restarts it from now.
        std::lock_guard<std::mutex> lock(ChannelLock());
        c->usTimerActive = 1;
        c->ulTimerMs = ms;
        c->dwTimerStart = LegacyTick();
    }
    return call.Ok();
}

// Fields 1, 2, 3, 7 and 8 are durations kept in units of 25 ms.
constexpr bool kToneInfoIn25Ms[kToneInfoCount] = {true, true, true,  false, false, false,
                                                  true, true, false, false, false};

}  // namespace

// The detections with one start and one stop each; a start takes one argument
// that nothing uses.
#define YR_TONE_DETECTIONS(X) \
    X(DialTone, kToneDial)    \
    X(BackTone, kToneBack)    \
    X(BusyTone, kToneBusy)    \
    X(HelloVoice, kToneHello)

// Makes a start and a stop from each row: DialTone gives YR_StartDetectDialTone and
// YR_StopDetectDialTone, with the log names built from the same word. YR_StopAllOperate lists its
// stops by hand, so a new row does not join it by itself.
#define YR_TONE_START(what, bit)                                               \
    extern "C" YR_API int16_t YR_StartDetect##what(int16_t channel, int16_t) { \
        ChannelCall call(channel, "YR_StartDetect" #what);                     \
        return StartTone(call, bit) ? call.Ok() : -1;                          \
    }                                                                          \
    extern "C" YR_API int16_t YR_StopDetect##what(int16_t channel) {           \
        return StopTone(channel, "YR_StopDetect" #what, bit);                  \
    }
YR_TONE_DETECTIONS(YR_TONE_START)
#undef YR_TONE_START

extern "C" YR_API int16_t YR_StartDetectBackToneHalt(int16_t channel, uint16_t value) {
    ChannelCall call(channel, "YR_StartDetectBackToneHalt");
    ChannelInfo *c = StartTone(call, kToneBackHalt);
    if (!c) return -1;
    // A repeated start is accepted: it replaces the value and stamps a new start tick.
    c->usBackHaltValue = value;
    c->dwBackHaltStart = LegacyTick();
    return call.Ok();
}

extern "C" YR_API int16_t YR_StopDetectBackToneHalt(int16_t channel) {
    return StopTone(channel, "YR_StopDetectBackToneHalt", kToneBackHalt);
}

extern "C" YR_API int16_t YR_StartDetectSilence(int16_t channel, uint16_t limit) {
    ChannelCall call(channel, "YR_StartDetectSilence");
    ChannelInfo *c = call.Check();
    // A second start is refused without a log text, so it cannot reset the counts of a running
    // detection. To change the limit, stop first.
    if (!c || (c->usToneMask & kToneSilence)) return -1;
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        c->usToneMask |= kToneSilence;
        // The level is fixed at 15 on each start; callers choose only the limit.
        c->usSilenceLevel = 15;
        c->usSilenceLimit = limit;
        c->usSilenceCount = c->usSilenceRun = 0;
        c->ulSilenceSum = 0;
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_StopDetectSilence(int16_t channel) {
    return StopTone(channel, "YR_StopDetectSilence", kToneSilence);
}

extern "C" YR_API int16_t YR_StartDetectTrunkPolarity(int16_t channel) {
    ChannelCall call(channel, "YR_StartDetectTrunkPolarity");
    // Refuses when the bit is already set, like the silence start, but logs the reason.
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usToneMask, kTonePolarity, false,
                                   "YR_StartDetectTrunkPolarity detected");
    if (!c) return -1;
    SetToneBits(*c, kTonePolarity);
    return call.Ok();
}

extern "C" YR_API int16_t YR_StopDetectTrunkPolarity(int16_t channel) {
    return StopTone(channel, "YR_StopDetectTrunkPolarity", kTonePolarity);
}

extern "C" YR_API int16_t YR_StartTimeOutForWindows(int16_t channel, uint16_t seconds) {
    // The product is computed in 32 bits: the largest argument, 65535 seconds, gives 65535000 ms
    // and fits.
    return StartTimer("YR_StartTimeOutForWindows", channel, seconds * 1000u);
}

// Logs as YR_StartTimeOutForWindows.
extern "C" YR_API int16_t YR_StartTimeOut(int16_t channel, uint16_t ms) {
    // Takes milliseconds as they are, so the longest time here is 65535 ms, a little over 65
    // seconds.
    return StartTimer("YR_StartTimeOutForWindows", channel, ms);
}

extern "C" YR_API int16_t YR_SetTimeOutValueForWindows(int16_t channel, uint16_t seconds) {
    // Does the same as YR_StartTimeOutForWindows apart from the logged name: it also activates a
    // stopped timer and counts from now, rather than changing only the length.
    return StartTimer("YR_SetTimeOutValueForWindows", channel, seconds * 1000u);
}

extern "C" YR_API int16_t YR_StopTimeOutForWindows(int16_t channel) {
    ChannelCall call(channel, "YR_StopTimeOutForWindows");
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        // The length and start tick stay in the record. Stopping a timer that is not running
        // succeeds too.
        c->usTimerActive = 0;
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_SetToneInfo(int16_t channel, const uint16_t *tone) {
    ChannelCall call(channel, "YR_SetToneInfo");
    ChannelInfo *c = call.Check();
    if (!c || !tone) return -1;
    // Reads kToneInfoCount values from the caller. Durations lose what is below 25 ms: 360 is
    // stored as 14, the same as 350, and anything under 25 becomes 0.
    for (int i = 0; i < kToneInfoCount; ++i)
        c->usToneInfo[i] = kToneInfoIn25Ms[i] ? static_cast<uint16_t>(tone[i] / 25) : tone[i];
    return call.Ok();
}

extern "C" YR_API int16_t YR_GetToneInfo(int16_t channel, uint16_t *tone) {
    ChannelCall call(channel, "YR_GetToneInfo");
    ChannelInfo *c = call.Check();
    if (!c || !tone) return -1;
    // Turns the units back into milliseconds, so a duration set as 360 returns as 350. Values
    // stored by YR_SetToneInfo cannot overflow here: 65535 is kept as 2621 and comes back as
    // 65525.
    for (int i = 0; i < kToneInfoCount; ++i)
        tone[i] =
            kToneInfoIn25Ms[i] ? static_cast<uint16_t>(c->usToneInfo[i] * 25) : c->usToneInfo[i];
    return call.Ok();
}

// Counts, types and status, ring, hook, listen and link.
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "legacy/card_access.h"
#include "legacy/channel_call.h"
#include "legacy/channel_info.h"
#include "platform/card_driver.h"
#include "yrsocket.h"

using namespace yr;

namespace {

// The count queries: the count while the library is open, else 0.
int16_t CountWhileOpen(const char *name, uint16_t count) {
    // The 0 of a closed library looks the same as a count of zero. The callers have already read
    // the count before Open is asked.
    return ChannelCall::NoChannel(name).Open() ? static_cast<int16_t>(count) : 0;
}

}  // namespace

extern "C" YR_API int16_t YR_GetTotalCardCount(void) {
    return CountWhileOpen("YR_GetTotalCardCount", gusCardCount.load());
}

extern "C" YR_API int16_t YR_GetTotalChannelCount(void) {
    return CountWhileOpen("YR_GetTotalChannelCount", gusTotalChannelCount.load());
}

extern "C" YR_API int16_t YR_GetTotalVoiceChannel(void) {
    return CountWhileOpen("YR_GetTotalVoiceChannel", static_cast<uint16_t>(gVoiceChannelCount));
}

extern "C" YR_API int16_t YR_GetTotalFaxChannel(void) {
    return CountWhileOpen("YR_GetTotalFaxChannel", gusFaxChannelCount.load());
}

extern "C" YR_API int16_t YR_GetChannelType(int16_t channel) {
    ChannelCall call(channel, "YR_GetChannelType");
    if (!call.Check()) return 0;
    // The table is read only after Check has passed; a refused call answers 0.
    return static_cast<int16_t>(gusChannelType[call.channel()].load());
}

extern "C" YR_API int16_t YR_GetCardStatus(int16_t card) {
    ChannelCall call = ChannelCall::NoChannel("YR_GetCardStatus");
    // Unsigned, so that one comparison covers both ends: card -1 becomes 65535 and fails the range
    // test below.
    const auto index = static_cast<uint16_t>(card);
    // The kMaxCards test keeps the index inside the table even if the card count were larger.
    if (!call.Open() || index >= gusCardCount.load() || index >= kMaxCards) return -2;
    return static_cast<int16_t>(gtCardInfo[index].usStatus.load());
}

extern "C" YR_API int16_t YR_GetChannelStatus(int16_t channel) {
    ChannelInfo *c = ChannelCall(channel, "YR_GetChannelStatus").Check();
    // The whole flag word is returned, or 1 when the check fails. With bit 15 set, the signed
    // result is negative.
    return c ? static_cast<int16_t>(c->usChannelFlags.load()) : 1;
}

extern "C" YR_API int16_t YR_UserRingOn(int16_t channel, uint16_t a, uint16_t b, uint16_t c) {
    ChannelCall call(channel, "YR_UserRingOn");
    ChannelInfo *ch = call.Check();
    if (!ch || gusChannelType[call.channel()] != kTypeUser) return -1;
    // Refusing a line that already rings keeps its running cadence and start tick from being
    // overwritten.
    if ((ch->usChannelFlags & kFlagRinging) || c == 0) return -1;
    ch->ucRingActive = 1;
    // The last argument is stored first: a call with 1000, 4000, 2 leaves the cadence as 2, 1000,
    // 4000.
    ch->usRingCadence[0] = c;
    ch->usRingCadence[1] = a;
    ch->usRingCadence[2] = b;
    ch->dwRingStart = LegacyTick();
    // Raised last, once the cadence and the start tick are in place.
    SetChannelFlags(*ch, kFlagRinging);
    return call.Ok();
}

extern "C" YR_API int16_t YR_UserRingOff(int16_t channel) {
    ChannelCall call(channel, "YR_UserRingOff");
    ChannelInfo *ch = call.Check();
    if (!ch || gusChannelType[call.channel()] != kTypeUser) return -1;
    // A line that is not ringing passes too, and the call still ends in Ok.
    ClearChannelFlags(*ch, kFlagRinging);
    return call.Ok();
}

extern "C" YR_API int16_t YR_SetUserPickUpTime(uint16_t time) {
    ChannelCall call = ChannelCall::NoChannel("YR_SetUserPickUpTime");
    if (!call.Open()) return -1;
    // One value for the whole library, not one per channel; no range is enforced, and 0 is
    // accepted.
    gusUserPickUpTime = time;
    return call.Ok();
}

extern "C" YR_API int16_t YR_TrunkHookOff(int16_t channel) {
    ChannelCall call(channel, "YR_TrunkHookOff");
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    if (!IsTrunk(call.channel())) return call.Refuse("YR_TrunkHookOff no trunk model");
    {
        // The flag and the caller-ID states change together under the lock, which the inner block
        // releases before Ok is called.
        std::lock_guard<std::mutex> lock(ChannelLock());
        c->usChannelFlags |= kFlagTrunkOffHook;
        c->ucDtmfCidState = 2;
        c->usEngineCounter = 0;
        // Caller-ID detection waits while the line is taken.
        if (c->ucCidState == kCidFsk && (c->usChannelFlags & kFlagCallerId))
            c->ucCidState = kCidHeld;
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_TrunkHookOn(int16_t channel) {
    ChannelCall call(channel, "YR_TrunkHookOn");
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    if (!IsTrunk(call.channel())) return call.Refuse("YR_TrunkHookOn no turnk model");
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        c->usChannelFlags &= static_cast<uint16_t>(~kFlagTrunkOffHook);
        c->ucDtmfCidState = 0;
        c->ucDtmfCidLen = 0;
        // Undoes the hold set by YR_TrunkHookOff. A channel in another state, or with its
        // caller-ID flag cleared, is left as it is.
        if (c->ucCidState == kCidHeld && (c->usChannelFlags & kFlagCallerId))
            c->ucCidState = kCidFsk;
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_StartTrunkPickUp(int16_t channel, uint16_t delay) {
    ChannelCall call(channel, "YR_StartTrunkPickUp");
    ChannelInfo *c = call.Check();
    // A pick-up already under way is refused, so its start tick and delay stay as they were.
    if (!c || !IsTrunk(call.channel()) || c->usPickUpActive) return -1;
    // The line goes on hook first, and a failure there leaves the pick-up fields untouched. This
    // call takes ChannelLock itself, and a std::mutex is not recursive, so it must not be made
    // with that lock held.
    if (YR_TrunkHookOn(channel) != 0) return -1;
    c->usPickUpActive = 1;
    c->dwPickUpStart = LegacyTick();
    // Only the start tick and the delay are recorded; the function returns without waiting.
    c->ulPickUpDelay = delay;
    return call.Ok();
}

extern "C" YR_API int16_t YR_StopTrunkPickUp(int16_t channel) {
    ChannelCall call(channel, "YR_StopTrunkPickUp");
    ChannelInfo *c = call.Check();
    // Bit 0x0001 is never cleared, so this refuses on every channel.
    if (!c || (c->usChannelFlags & kFlagInit)) return -1;
    if (!IsTrunk(call.channel()) || !c->usPickUpActive) return -1;
    c->usPickUpActive = 0;
    YR_TrunkHookOff(channel);
    return call.Ok();
}

extern "C" YR_API int16_t YR_ListenChannel(int16_t channel, int16_t listened) {
    ChannelCall call(channel, "YR_ListenChannel");
    // Channel 0 is the only listener accepted, and the channel to be heard must lie below the
    // channel count.
    if (!call.Check() || channel != 0 || !ChannelBelowCount(static_cast<uint16_t>(listened)))
        return -1;
    WriteSockLog(0, "YR_ListenChannel ok");
    // The caller gets the monitor's own result, so the "ok" logged above means only that the
    // arguments passed.
    return YR_StartMonitorSound(listened);
}

extern "C" YR_API int16_t YR_UnListenChannel(int16_t channel) {
    ChannelCall call(channel, "YR_UnListenChannel");
    // Asks only that the library be open, where YR_ListenChannel runs the full channel check.
    if (!call.Open() || channel != 0) return -1;
    WriteSockLog(0, "YR_UnListenChannel ok");
    return YR_StopMonitorSound();
}

extern "C" YR_API int16_t YR_SetLink(int16_t channel, int16_t other) {
    ChannelCall call(channel, "YR_SetLink");
    if (!call.Check() || !ChannelBelowCount(static_cast<uint16_t>(other))) return -1;
    // The last argument chooses the direction: 0 links, and 1 in YR_ClearLink releases.
    if (!ChannelRequest(call.channel(), kCardLink, 0)) return call.Refuse("YR_SetLink sys error");
    return call.Ok();
}

extern "C" YR_API int16_t YR_ClearLink(int16_t channel, int16_t other) {
    ChannelCall call(channel, "YR_ClearLink");
    if (!call.Check() || !ChannelBelowCount(static_cast<uint16_t>(other))) return -1;
    // A release that the card refuses is still reported as done.
    if (!ChannelRequest(call.channel(), kCardLink, 1)) {
        // The result of Refuse is dropped here, whereas YR_SetLink returns it.
        call.Refuse("YR_ClearLink sys error");
        return 0;
    }
    return call.Ok();
}

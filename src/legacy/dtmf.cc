// DTMF detection and its key ring, the DTMF caller-ID digits, and the
// library-wide choice between software and card decoding.
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "legacy/card_access.h"
#include "legacy/channel_call.h"
#include "platform/card_driver.h"
#include "yrsocket.h"

using namespace yr;

namespace {

// The ring is empty when both positions are equal, so at most 63 keys can wait. Adding the size
// keeps the difference from going negative once the write position has wrapped: write 2 and read
// 60 give (2 - 60 + 64) % 64 = 6.
uint16_t WaitingKeys(const ChannelInfo &c) {
    return static_cast<uint16_t>((c.usDtmfWrite - c.usDtmfRead + kDtmfRingSize) % kDtmfRingSize);
}

// Whether starting DTMF detection begins a new DTMF caller-ID: on an idle line
// of its type.
bool CallerIdRestarts(uint16_t type, const ChannelInfo &c) {
    // Only the two trunk types look at this; user lines go by the caller-ID mode alone.
    const bool on_hook = !(c.usChannelFlags & kFlagTrunkOffHook);
    switch (type) {
        case kTypeUser:
        case kTypeUserAlt:
            return c.ucDtmfCidMode == 0;
        case kTypeTrunk:
            return on_hook;
        case kTypeTrunkAlt:
            return on_hook && c.ucDtmfCidMode == 0;
        // Any other type leaves the caller-ID state as it was.
        default:
            return false;
    }
}

// DTMF detection on or off; either way the collected caller-ID digits go.
void SwitchDtmf(ChannelInfo &c, bool on, uint16_t type) {
    // State, flag and length change under one hold of the lock, so YR_GetDTMFCallerID, which reads
    // state and length under the same lock, sees them together.
    std::lock_guard<std::mutex> lock(ChannelLock());
    if (!on)
        c.ucDtmfCidState = 2;
    else if (CallerIdRestarts(type, c))
        c.ucDtmfCidState = 0;
    c.usChannelFlags =
        static_cast<uint16_t>(on ? c.usChannelFlags | kFlagDtmf : c.usChannelFlags & ~kFlagDtmf);
    // With the length at zero YR_GetDTMFCallerID answers that there is no message, even though a
    // stop has set the state to 2.
    c.ucDtmfCidLen = 0;
}

int16_t SetSoftDecode(const char *name, std::atomic<uint8_t> &flag, int16_t value) {
    // Logged before the open check, so a refused change leaves its values in the log too.
    LogF(0, "%s new=%d,old=%d", name, value, flag.load());
    if (!LibraryIsOpen()) {
        LogF(0, "%s device no open", name);
        return -1;
    }
    // Only the low byte is kept: 256 stores 0, which selects decoding by the card, and -1 stores
    // 255.
    flag = static_cast<uint8_t>(value & 0xFF);
    LogF(0, "%s ok", name);
    return 0;
}

}  // namespace

extern "C" YR_API int16_t YR_StartDetectDTMF(int16_t channel, int16_t) {
    ChannelCall call(channel, "YR_StartDetectDTMF");
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usChannelFlags, kFlagDtmf, false,
                                   "YR_StartDetectDTMF detected");
    if (!c) return -1;
    SwitchDtmf(*c, true, gusChannelType[call.channel()]);
    return call.Ok();
}

extern "C" YR_API int16_t YR_StopDetectDTMF(int16_t channel) {
    ChannelCall call(channel, "YR_StopDetectDTMF");
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usChannelFlags, kFlagDtmf, true,
                                   "YR_StopDetectDTMF no detected");
    if (!c) return -1;
    // When the card decodes, it must accept the stop first. If it refuses, the flag stays set and
    // detection remains on, so the stop can be called again.
    if (ucSoftDecodeDtmf == 0) {
        uint32_t error = 0;
        if (!ChannelRequest(call.channel(), kCardStopDtmfDetect, 0, &error))
            return call.RefuseF("YR_StopDetectDTMF sys error:%ld", static_cast<long>(error));
    } else {
        c->ulDtmfReset = 0;
    }
    // The type is read only when switching on, so 0 serves here.
    SwitchDtmf(*c, false, 0);
    return call.Ok();
}

extern "C" YR_API int16_t YR_ClearDTMFBuffer(int16_t channel) {
    ChannelCall call(channel, "YR_ClearDTMFBuffer");
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usChannelFlags, kFlagDtmf, true,
                                   "YR_ClearDTMFBuffer no detected");
    if (!c) return -1;
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        // Equal positions empty the ring; the key bytes stay in place.
        c->usDtmfRead = 0;
        c->usDtmfWrite = 0;
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_GetDTMFKey(int16_t channel, uint16_t count, char *keys) {
    ChannelCall call(channel, "YR_GetDTMFKey");
    ChannelInfo *c = call.Check();
    if (!c || !keys) return -1;
    if (!(c->usChannelFlags & kFlagDtmf)) return call.Refuse("YR_GetDTMFKey no detected");
    // All or nothing: with 3 keys waiting, a request for 4 takes none and leaves them in the ring.
    if (WaitingKeys(*c) < count) return call.Refuse("YR_GetDTMFKey no geted(clear)");
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        uint16_t r = c->usDtmfRead % kDtmfRingSize;
        for (uint16_t i = 0; i < count; ++i) {
            keys[i] = static_cast<char>(c->ucDtmfKeys[r]);
            r = (r + 1) % kDtmfRingSize;
        }
        c->usDtmfRead = r;
        // The caller's buffer needs count + 1 bytes; a count of 0 gives an empty string and
        // returns 0.
        keys[count] = '\0';
    }
    LogF(call.channel(), "YR_GetDTMFKey %s", keys);
    return 0;
}

extern "C" YR_API int16_t YR_CheckHitDTMF(int16_t channel) {
    ChannelCall call(channel, "YR_CheckHitDTMF");
    ChannelInfo *c = call.Check();
    if (!c) return -1;
    call.Ok();
    // The detection flag is not looked at: keys left from before a stop still count here, though
    // YR_GetDTMFKey refuses to hand them out then.
    return WaitingKeys(*c) > 0 ? 0 : -1;
}

extern "C" YR_API int16_t YR_GetDTMFCallerID(int16_t channel, char *digits) {
    ChannelCall call(channel, "YR_GetDTMFCallerID");
    ChannelInfo *c = call.Check();
    if (!c || !digits) return -1;
    char got[kDtmfCidDigits + 1] = {};
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        const uint8_t len = c->ucDtmfCidLen;
        if (c->ucDtmfCidState != 0 && len != 0) {
            // A length above 64 is cut to 64, so the terminator lands at the latest in the last of
            // the 65 bytes.
            const size_t n = len < kDtmfCidDigits ? len : kDtmfCidDigits;
            c->szDtmfCid[n] = '\0';
            std::memcpy(got, c->szDtmfCid, n + 1);
            // The digits are handed out once; the next call finds no message until the length is
            // nonzero again.
            c->ucDtmfCidLen = 0;
        }
    }
    // The caller's buffer is written only past this point, so a refusal leaves it as it was; a
    // full number needs 65 bytes.
    if (got[0] == '\0') return call.Refuse("YR_GetDTMFCallerID ok(no message)");
    std::memcpy(digits, got, std::strlen(got) + 1);
    LogF(call.channel(), "YR_GetDTMFCallerID %s", got);
    return 0;
}

extern "C" YR_API int16_t YR_SetSoftDecodeDtmf(int16_t value) {
    return SetSoftDecode("YR_SetSoftDecodeDtmf", ucSoftDecodeDtmf, value);
}

extern "C" YR_API int16_t YR_SetSoftDecodeFsk(int16_t value, int16_t) {
    return SetSoftDecode("YR_SetSoftDecodeFsk", ucSoftDecodeFsk, value);
}

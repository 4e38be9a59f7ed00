// Caller-ID and FSK data detection, and the readers of the FSK ring. Nothing
// fills the ring here; the parser reads whatever it holds.
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "legacy/card_access.h"
#include "legacy/channel_call.h"
#include "legacy/fsk_parse.h"
#include "platform/card_driver.h"
#include "yrsocket.h"

using namespace yr;

namespace {

bool HardwareFsk() {
    return ucSoftDecodeFsk.load() == 0;
}

// The bytes waiting in the FSK ring, not consumed, at most max of them.
size_t PeekFsk(const ChannelInfo &c, uint8_t *out, size_t max) {
    std::lock_guard<std::mutex> lock(ChannelLock());
    size_t n = 0;
    for (uint16_t r = c.usFskRead % kFskRingSize; r != c.usFskWrite % kFskRingSize && n < max;
         r = (r + 1) % kFskRingSize)
        out[n++] = c.ucFskBuf[r];
    return n;
}

// The start of caller-ID (state 1) or FSK data (state 3) detection.
void StartDetection(ChannelInfo &c, uint8_t state) {
    std::lock_guard<std::mutex> lock(ChannelLock());
    c.ulFskReset = 0;
    c.usChannelFlags |= kFlagCallerId;
    c.ucCidState = state;
}

// The stop of either; false when the card refused it (the detection stays on).
bool StopDetection(ChannelInfo &c, uint16_t channel, uint32_t *error) {
    if (HardwareFsk()) {
        if (!ChannelRequest(channel, kCardStopCidDetect, 0, error)) return false;
    } else {
        c.ulFskReset = 0;
    }
    std::lock_guard<std::mutex> lock(ChannelLock());
    c.usChannelFlags &= static_cast<uint16_t>(~kFlagCallerId);
    c.ucEngineByte = 0;
    c.ucCidState = kCidIdle;
    return true;
}

// The log text of a parse that found nothing to give.
const char *ParseFailureText(FskParse r) {
    switch (r) {
        case FskParse::kNoHead:
            return "YR_GetFskCallerID no data(not find head)";
        case FskParse::kSingleShort2:
            return "YR_GetFskCallerID single len error2";
        case FskParse::kSingleShort1:
            return "YR_GetFskCallerID single len error1";
        default:
            return nullptr;
    }
}

void SetEmpty(char *s) {
    if (s) s[0] = '\0';
}

// A detection start: refused while one is on; FSK data detection asks the
// card first when the card decodes.
int16_t StartDetectionCall(const ChannelCall &call, const char *detected, CheckTexts texts,
                           uint8_t state, const char *sys_error) {
    ChannelInfo *c =
        call.CheckBit(&ChannelInfo::usChannelFlags, kFlagCallerId, false, detected, texts);
    if (!c) return -1;
    if (sys_error && HardwareFsk() && !ChannelRequest(call.channel(), kCardStartFskDetect, 0))
        return call.Refuse(sys_error);
    StartDetection(*c, state);
    return call.Ok();
}

// A detection stop; the card's refusal is logged with its error number when
// the text has a place for it.
int16_t StopDetectionCall(int16_t channel, const char *name, const char *off,
                          const char *sys_error) {
    ChannelCall call(channel, name);
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usChannelFlags, kFlagCallerId, true, off);
    if (!c) return -1;
    uint32_t error = 0;
    if (!StopDetection(*c, call.channel(), &error))
        return call.RefuseF(sys_error, static_cast<long>(error));
    return call.Ok();
}

}  // namespace

extern "C" YR_API int16_t YR_StartDetectCallerID(int16_t channel) {
    return StartDetectionCall(ChannelCall(channel, "YR_StartDetectCallerID"),
                              "YR_StartDetectCallerID detected", CheckTexts::kSilent, kCidFsk,
                              nullptr);
}

extern "C" YR_API int16_t YR_StopDetectCallerID(int16_t channel) {
    return StopDetectionCall(channel, "YR_StopDetectCallerID", "YR_StopDetectCallerID no detected",
                             "YR_StopDetectCallerID sys error:%ld");
}

extern "C" YR_API int16_t YR_StartDetectFsk(int16_t channel) {
    return StartDetectionCall(ChannelCall(channel, "YR_StartDetectFsk"),
                              "YR_StartDetectFsk detected", CheckTexts::kNamed, kCidFskData,
                              "YR_StartDetectFsk sys error");
}

extern "C" YR_API int16_t YR_StopDetectFsk(int16_t channel) {
    return StopDetectionCall(channel, "YR_StopDetectFsk", "YR_StopDetectFsk no detected",
                             "YR_StopDetectFsk sys error");
}

extern "C" YR_API int16_t YR_GetRawFskCallerID(int16_t channel, uint8_t *out) {
    ChannelCall call(channel, "YR_GetRawFskCallerID");
    ChannelInfo *c = call.Check();
    if (!c || !out) return -1;
    const size_t n = PeekFsk(*c, out, kFskRingSize);
    call.Ok();
    return n > 0 ? 0 : -1;
}

extern "C" YR_API int16_t YR_GetFskData(int16_t channel, uint8_t *out, uint16_t max) {
    ChannelCall call(channel, "YR_GetFskData");
    ChannelInfo *c = call.Check();
    if (!c || !out) return -1;
    const size_t n = PeekFsk(*c, out, max);
    call.Ok();
    return n > 0 ? 0 : -1;
}

extern "C" YR_API int16_t YR_GetFskCallerID(int16_t channel, char *date_time, char *number,
                                            char *name) {
    ChannelCall call(channel, "YR_GetFskCallerID");
    SetEmpty(date_time);
    SetEmpty(number);
    SetEmpty(name);
    ChannelInfo *c = call.Check();
    if (!c) return -1;

    // The ring is emptied whatever its bytes turn out to be.
    uint8_t work[kFskWorkSize] = {};
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(ChannelLock());
        for (uint16_t r = c->usFskRead % kFskRingSize, w = c->usFskWrite % kFskRingSize; r != w;
             r = (r + 1) % kFskRingSize)
            work[n++] = c->ucFskBuf[r];
        c->usFskRead = 0;
        c->usFskWrite = 0;
    }

    FskCallerId id;
    FskChecksum crc;
    const FskParse r = ParseFskCallerId(work, n, &id, &crc);
    // A wrong checksum is noted and the message read all the same.
    if (crc.checked && crc.received != crc.expected)
        LogF(call.channel(), "YR_GetFskCallerID crc old=%x,new=%x", crc.received, crc.expected);
    if (r != FskParse::kOk) return call.Refuse(ParseFailureText(r));
    if (date_time) std::memcpy(date_time, id.date_time, std::strlen(id.date_time) + 1);
    if (number) std::memcpy(number, id.number, std::strlen(id.number) + 1);
    if (name) std::memcpy(name, id.name, std::strlen(id.name) + 1);
    LogF(call.channel(), "YR_GetFskCallerID ok tel:%s name:%s", id.number, id.name);
    return 0;
}

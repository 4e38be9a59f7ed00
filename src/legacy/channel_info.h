// The legacy channel records: one per telephone line of the local voice
// cards, with the counts, types and card tables they hang off. No engine runs
// behind them; the entry points only record what was asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/adpcm.h"
#include "audio/channel_gain.h"
#include "audio/frame_codecs.h"
#include "audio/wav_header.h"
#include "core/lazy_table.h"
#include "platform/card_driver.h"
#include "platform/env.h"

namespace yr {

// usChannelFlags.
inline constexpr uint16_t kFlagInit = 0x0001;  // never cleared
inline constexpr uint16_t kFlagTrunkOffHook = 0x0004;
inline constexpr uint16_t kFlagRinging = 0x0008;
inline constexpr uint16_t kFlagPlaying = 0x0010;
inline constexpr uint16_t kFlagRecording = 0x0020;
inline constexpr uint16_t kFlagDtmf = 0x0200;
inline constexpr uint16_t kFlagCallerId = 0x0400;
inline constexpr uint16_t kFlagToneDetector = 0x1000;

// usToneMask.
inline constexpr uint16_t kToneDial = 0x0001;
inline constexpr uint16_t kToneBack = 0x0002;
inline constexpr uint16_t kToneBusy = 0x0004;
inline constexpr uint16_t kToneBackHalt = 0x0010;
inline constexpr uint16_t kToneHello = 0x0020;
inline constexpr uint16_t kToneSilence = 0x0040;
inline constexpr uint16_t kTonePolarity = 0x0100;
// The detections that keep the tone detector running.
inline constexpr uint16_t kToneDetectorMask =
    kToneDial | kToneBack | kToneBusy | kToneBackHalt | kToneHello;

// Channel types.
inline constexpr uint16_t kTypeUser = 1;
inline constexpr uint16_t kTypeTrunk = 2;
inline constexpr uint16_t kTypeUserAlt = 3;
inline constexpr uint16_t kTypeTrunkAlt = 4;

// ucCidState.
inline constexpr uint8_t kCidIdle = 0;
inline constexpr uint8_t kCidFsk = 1;
inline constexpr uint8_t kCidHeld = 2;
inline constexpr uint8_t kCidFskData = 3;

// usPlayKind.
enum PlayKind : uint16_t {
    kPlayFile = 0,
    kPlayBuffer = 1,
    kPlayIndexFiles = 2,
    kPlayIndexBuffers = 3,
    kPlayCircle = 4,
    kPlayWav = 5,
    kPlayDtmfString = 6,
    kPlaySignal = 7,
    kPlayFsk = 8,
};

// usRecKind.
enum RecordKind : uint16_t {
    kRecordFile = 0,
    kRecordBuffer = 1,
    kRecordCircle = 3,
    kRecordWav = 4,
    kRecordCircleEvent = 5,
};

inline constexpr int kIndexFileCount = 64;
inline constexpr int kIndexPathSize = 128;
inline constexpr int kDtmfRingSize = 64;
inline constexpr int kFskRingSize = 128;
inline constexpr int kDtmfCidDigits = 64;
inline constexpr int kToneInfoCount = 11;
inline constexpr uintptr_t kNoUserValue = ~uintptr_t{0};

// The codec of one direction, prepared at each start as the format needs.
struct ChannelCodec {
    AdpcmState adpcm;
    std::unique_ptr<GsmCodec> gsm;  // made at the first GSM start
    uint16_t usGsmFill = 0;
};

struct ChannelPlay {
    uint16_t usPlayKind = kPlayFile;
    std::unique_ptr<File> hChPlayFile;  // moved in and out under ChannelLock
    const uint8_t *pPlayBuf = nullptr;
    uintptr_t pPlayUser = kNoUserValue;
    uint16_t usIndexCount = 0;
    char szIndexFile[kIndexFileCount][kIndexPathSize];  // left unset: only the counted ones count
    uint16_t usIndexPos = 0;
    uint32_t ulIndexValue = 0;  // the two values of YR_StartPlayIndexBuffer
    uint16_t usIndexWidth = 0;
    uint16_t usIndexWork = 0;
    uint32_t ulIndexWork = 0;
    uint32_t ulCircleSize = 0;
    int16_t sPlayOption = 0;
    std::atomic<uint32_t> ulPlayLength{0};
    // The double-buffer state; the third byte is the play's active byte.
    uint8_t ucRunning[3] = {};
    uint32_t ulRunPos = 0;
    uint8_t ucRunHalf = 0;
    uint16_t usRunCount = 0;
    uint32_t ulRunBytes = 0;
    uint32_t dwPlayStart = 0;
    ChannelCodec codec;
};

struct ChannelRecord {
    uint16_t usRecKind = kRecordFile;
    std::unique_ptr<File> hChRecFile;  // moved in and out under ChannelLock
    uint8_t *pRecBuf = nullptr;
    uint32_t ulRecLimit = 0;
    uint32_t ulRecCircleSize = 0;
    uint8_t ucRecCircleMark = 0;
    int16_t sRecOption = 0;
    std::atomic<uint32_t> ulRecLength{0};
    uint32_t ulCircleEvent[2] = {};
    WavKind wav_kind = WavKind::kAlaw;  // the header written at the start
    ChannelCodec codec;
};

struct ChannelInfo {
    std::atomic<uint16_t> usLineState{0};
    std::atomic<uint8_t> ucCidState{kCidIdle};
    std::atomic<uint16_t> usToneMask{0};
    std::atomic<uint8_t> ucDtmfCidMode{0};
    std::atomic<uint16_t> usChannelFlags{kFlagInit};

    ChannelPlay play;
    ChannelRecord rec;

    // DTMF keys, FSK bytes and DTMF caller-ID digits, filled by no engine here.
    uint8_t ucDtmfKeys[kDtmfRingSize] = {};
    std::atomic<uint16_t> usDtmfRead{0}, usDtmfWrite{0};
    uint8_t ucFskBuf[kFskRingSize] = {};
    std::atomic<uint16_t> usFskRead{0}, usFskWrite{0};
    std::atomic<uint8_t> ucDtmfCidState{0};
    char szDtmfCid[kDtmfCidDigits + 1] = {};
    std::atomic<uint8_t> ucDtmfCidLen{0};
    uint32_t ulDtmfReset = 0, ulFskReset = 0;
    uint16_t usEngineCounter = 0;
    uint8_t ucEngineByte = 0;

    // Written under ChannelLock.
    uint16_t usTimerActive = 0;
    uint32_t ulTimerMs = 0;
    uint32_t dwTimerStart = 0;

    uint8_t ucRingActive = 0;
    uint16_t usRingCadence[3] = {};
    uint32_t dwRingStart = 0;

    uint16_t usPickUpActive = 0;
    uint32_t dwPickUpStart = 0;
    uint32_t ulPickUpDelay = 0;

    // Written under ChannelLock.
    uint16_t usSilenceLevel = 0;
    uint16_t usSilenceCount = 0;
    uint32_t ulSilenceSum = 0;
    uint16_t usSilenceRun = 0;
    uint16_t usSilenceLimit = 0;

    uint16_t usBackHaltValue = 0;
    uint32_t dwBackHaltStart = 0;

    // The tone detector's working fields, cleared when it starts.
    struct ToneWork {
        uint16_t w16[2];
        uint8_t b8;
        uint8_t b8x4[4];
        uint32_t w32[4];
    } tone_work = {};

    // Five of them in 25 ms units (see tone_detect.cc).
    uint16_t usToneInfo[kToneInfoCount] = {};

    std::atomic<uint16_t> usRecordHookOn{500};
    std::atomic<uint16_t> usRecordHookOff{130};

    // Every field to its initial value; the index list's entries stay as they
    // are (only the counted ones are read).
    void Reset(uint16_t hook_on, uint16_t hook_off);
};

// A record not used since the last reset is built with the defaults of that
// reset when a call first reaches it.
struct ChannelDefaults {
    void operator()(ChannelInfo &c) const;
};
extern LazyTable<ChannelInfo, kMaxChannels, ChannelDefaults> gtChannelInfo;

// Library-wide values; the voice channel count is gVoiceChannelCount.
extern std::atomic<uint16_t> gusCardCount;
extern std::atomic<uint16_t> gusTotalChannelCount;
extern std::atomic<uint16_t> gusFaxChannelCount;
extern std::atomic<uint16_t> gusChannelType[kMaxChannels];
extern std::atomic<uint16_t> gusUserPickUpTime;
extern std::atomic<uint8_t> ucSoftDecodeDtmf;
extern std::atomic<uint8_t> ucSoftDecodeFsk;

// One card's tables.
struct CardInfo {
    std::atomic<CardHandle> handle{0};
    std::atomic<uint16_t> usStatus{0};
    std::atomic<uint32_t> ulSerial{0};
    std::atomic<uint16_t> usUsbErrors{0};
};
extern CardInfo gtCardInfo[kMaxCards];
extern std::atomic<uint16_t> gusUsbErrors;  // library-wide

// Guards flag changes of every channel record; held only around them.
std::mutex &ChannelLock();

// Sets and clears bits of a word of the record under ChannelLock.
void ChangeBits(std::atomic<uint16_t> &word, uint16_t set, uint16_t clear);
inline void SetChannelFlags(ChannelInfo &c, uint16_t bits) {
    ChangeBits(c.usChannelFlags, bits, 0);
}
inline void ClearChannelFlags(ChannelInfo &c, uint16_t bits) {
    ChangeBits(c.usChannelFlags, 0, bits);
}
inline void SetToneBits(ChannelInfo &c, uint16_t bits) {
    ChangeBits(c.usToneMask, bits, 0);
}
inline void ClearToneBits(ChannelInfo &c, uint16_t bits) {
    ChangeBits(c.usToneMask, 0, bits);
}

// Holds the playing or recording bit of a channel from its check on: a start
// claims its activity before it opens anything, so two starts never both run.
// A start that gives up releases it, one that succeeds keeps it.
class FlagClaim {
  public:
    FlagClaim() = default;
    ~FlagClaim() {
        if (c_) ClearChannelFlags(*c_, bit_);
    }
    FlagClaim(const FlagClaim &) = delete;
    FlagClaim &operator=(const FlagClaim &) = delete;
    // Sets the bit; false when it was already set.
    bool Take(ChannelInfo &c, uint16_t bit);
    void Keep() { c_ = nullptr; }

  private:
    ChannelInfo *c_ = nullptr;
    uint16_t bit_ = 0;
};

// The millisecond tick the start fields keep.
inline uint32_t LegacyTick() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

bool IsTrunk(uint16_t channel);
bool ChannelBelowCount(uint16_t channel);

// Every channel record to its defaults (with these record hook times), the
// gain fields too, and the card and USB tables cleared.
void ResetChannelRecords(uint16_t hook_on, uint16_t hook_off);

}  // namespace yr

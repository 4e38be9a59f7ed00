/*
 * Defines the channel and card tables, the library-wide values and the one mutex that guards flag
 * changes. A reset stores the default hook times and then reinitialises the records already built;
 * a record built later picks up the same times through ChannelDefaults. Flag changes and claims
 * take the mutex themselves, so a caller that already holds ChannelLock would deadlock in them.
 */
#include "audio/channel_gain.h"
#include "legacy/channel_info.h"

namespace yr {

namespace {

std::mutex g_channel_lock;

// As stored: the durations in 25 ms units.
constexpr uint16_t kToneInfoDefaults[kToneInfoCount] = {100, 60,  20, 50, 10, 2,
                                                        240, 160, 20, 10, 1};

// The GSM codec object stays allocated; only its fill count returns to zero.
void ResetCodec(ChannelCodec &codec) {
    codec.adpcm = AdpcmState{};
    codec.usGsmFill = 0;
}

// The hook times the last reset gave every record.
std::atomic<uint16_t> g_default_hook_on{500};
std::atomic<uint16_t> g_default_hook_off{130};

}  // namespace

constinit LazyTable<ChannelInfo, kMaxChannels, ChannelDefaults> gtChannelInfo;
std::atomic<uint16_t> gusCardCount{0};
std::atomic<uint16_t> gusTotalChannelCount{0};
std::atomic<uint16_t> gusFaxChannelCount{0};
std::atomic<uint16_t> gusChannelType[kMaxChannels];
std::atomic<uint16_t> gusUserPickUpTime{500};
std::atomic<uint8_t> ucSoftDecodeDtmf{0};
std::atomic<uint8_t> ucSoftDecodeFsk{0};
CardInfo gtCardInfo[kMaxCards];
std::atomic<uint16_t> gusUsbErrors{0};

std::mutex &ChannelLock() {
    return g_channel_lock;
}

// Takes no lock itself. The key and FSK ring bytes are left as they are, because equal read and
// write positions already make the rings empty.
void ChannelInfo::Reset(uint16_t hook_on, uint16_t hook_off) {
    usLineState = 0;
    ucCidState = kCidIdle;
    usToneMask = 0;
    ucDtmfCidMode = 0;
    usChannelFlags = kFlagInit;

    ChannelPlay &p = play;
    p.usPlayKind = kPlayFile;
    p.hChPlayFile.reset();
    p.pPlayBuf = nullptr;
    p.pPlayUser = kNoUserValue;
    p.usIndexCount = p.usIndexPos = 0;
    p.ulIndexValue = p.ulIndexWork = 0;
    p.usIndexWidth = p.usIndexWork = 0;
    p.ulCircleSize = 0;
    p.sPlayOption = 0;
    p.ulPlayLength = 0;
    for (uint8_t &b : p.ucRunning) b = 0;
    p.ulRunPos = p.ulRunBytes = 0;
    p.ucRunHalf = 0;
    p.usRunCount = 0;
    p.dwPlayStart = 0;
    ResetCodec(p.codec);

    ChannelRecord &r = rec;
    r.usRecKind = kRecordFile;
    r.hChRecFile.reset();
    r.pRecBuf = nullptr;
    r.ulRecLimit = r.ulRecCircleSize = 0;
    r.ucRecCircleMark = 0;
    r.sRecOption = 0;
    r.ulRecLength = 0;
    r.ulCircleEvent[0] = r.ulCircleEvent[1] = 0;
    r.wav_kind = WavKind::kAlaw;
    ResetCodec(r.codec);

    usDtmfRead = usDtmfWrite = 0;
    usFskRead = usFskWrite = 0;
    ucDtmfCidState = 0;
    szDtmfCid[0] = '\0';
    ucDtmfCidLen = 0;
    ulDtmfReset = ulFskReset = 0;
    usEngineCounter = 0;
    ucEngineByte = 0;

    usTimerActive = 0;
    ulTimerMs = dwTimerStart = 0;
    ucRingActive = 0;
    for (uint16_t &v : usRingCadence) v = 0;
    dwRingStart = 0;
    usPickUpActive = 0;
    dwPickUpStart = ulPickUpDelay = 0;
    usSilenceLevel = usSilenceCount = usSilenceRun = usSilenceLimit = 0;
    ulSilenceSum = 0;
    usBackHaltValue = 0;
    dwBackHaltStart = 0;
    tone_work = {};
    for (int i = 0; i < kToneInfoCount; ++i) usToneInfo[i] = kToneInfoDefaults[i];
    usRecordHookOn = hook_on;
    usRecordHookOff = hook_off;
}

void ChannelDefaults::operator()(ChannelInfo &c) const {
    c.Reset(g_default_hook_on.load(), g_default_hook_off.load());
}

void ResetChannelRecords(uint16_t hook_on, uint16_t hook_off) {
    g_default_hook_on.store(hook_on);
    g_default_hook_off.store(hook_off);
    gtChannelInfo.ForEachMade([&](ChannelInfo &c) { c.Reset(hook_on, hook_off); });
    ResetChannelGains();
    // The handles are left alone, and so are the card and channel counts.
    for (CardInfo &card : gtCardInfo) {
        card.usStatus = 0;
        card.ulSerial = 0;
        card.usUsbErrors = 0;
    }
    gusUsbErrors = 0;
}

void ChangeBits(std::atomic<uint16_t> &word, uint16_t set, uint16_t clear) {
    std::lock_guard<std::mutex> lock(g_channel_lock);
    // Clear is applied last and wins over set: 0x0011 with set 0x0020 and clear 0x0010 gives
    // 0x0021. The load and the store are separate atomic steps, so without the lock a change made
    // between them would be lost.
    word = static_cast<uint16_t>((word | set) & ~clear);
}

bool FlagClaim::Take(ChannelInfo &c, uint16_t bit) {
    std::lock_guard<std::mutex> lock(g_channel_lock);
    // On refusal the claim records nothing, so its destructor does not clear a bit that another
    // start holds.
    if (c.usChannelFlags & bit) return false;
    c.usChannelFlags |= bit;
    // One claim remembers one bit; a second successful Take would overwrite the first, which would
    // then stay set.
    c_ = &c;
    bit_ = bit;
    return true;
}

// The index is not checked here, so channel must be below kMaxChannels.
bool IsTrunk(uint16_t channel) {
    const uint16_t type = gusChannelType[channel].load();
    return type == kTypeTrunk || type == kTypeTrunkAlt;
}

bool ChannelBelowCount(uint16_t channel) {
    // The second test keeps the index inside the tables even if the count is larger.
    return channel < gVoiceChannelCount.load() && channel < kMaxChannels;
}

}  // namespace yr

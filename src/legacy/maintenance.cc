// Opening the local cards, writing a card's program, the card message reader,
// stopping a channel, and the USB status queries.
#include <cstdio>
#include <cstring>

#include "core/event_queue.h"
#include "core/globals.h"
#include "core/log.h"
#include "legacy/card_access.h"
#include "legacy/channel_call.h"
#include "legacy/channel_info.h"
#include "legacy/legacy.h"
#include "live/playback.h"
#include "platform/card_driver.h"
#include "yrsocket.h"

using namespace yr;

namespace {

// Sizes the stack buffer of YR_DownloadPrograme, so at most the first 6144 bytes of a program file
// reach the card. It also keeps every piece address well inside the 16 bits it is cast to.
constexpr size_t kProgramMax = 6144;
// The last count that still passes: 9 errors are tolerated, the 10th turns the status queries to
// -1.
constexpr uint16_t kUsbErrorLimit = 9;

// The stops of YR_StopAllOperate, in their order; each logs for itself.
int16_t (*const kStopAll[])(int16_t) = {
    YR_StopTimeOutForWindows,   YR_StopDetectSilence,  YR_StopDetectDialTone,
    YR_StopDetectBackTone,      YR_StopDetectBusyTone, YR_StopTrunkPickUp,
    YR_StopDetectTrunkPolarity, YR_StopRecordVoice,    YR_StopPlayVoice,
    YR_StopDetectCallerID,      YR_StopDetectDTMF,     YR_StopDetectDialTone,
    YR_StopDetectBackTone,      YR_StopDetectBusyTone, YR_StopDetectBackToneHalt,
};

// Writes the image in pieces, waits, then reads every piece back.
bool WriteProgram(uint16_t card, const uint8_t *image, size_t n) {
    // The last piece may be short: an image of two pieces and 5 bytes takes three writes, the last
    // with len 5. An empty image skips both loops and counts as written.
    for (size_t a = 0; a < n; a += kCardMemoryPiece) {
        const auto len = static_cast<uint8_t>(n - a < kCardMemoryPiece ? n - a : kCardMemoryPiece);
        if (!WriteCardMemory(card, static_cast<uint16_t>(a), image + a, len)) return false;
    }
    GetEnv()->SleepMs(200);
    for (size_t a = 0; a < n; a += kCardMemoryPiece) {
        const auto len = static_cast<uint8_t>(n - a < kCardMemoryPiece ? n - a : kCardMemoryPiece);
        // Only len bytes are read and compared; behind a short last piece the rest of this array
        // stays unset.
        uint8_t back[kCardMemoryPiece];
        if (!ReadCardMemory(card, static_cast<uint16_t>(a), back, len)) return false;
        if (std::memcmp(back, image + a, len) != 0) return false;
    }
    return true;
}

}  // namespace

namespace yr {

void ResetLegacyChannels() {
    ResetChannelRecords(500, 130);
}

void CloseLegacyChannels() {
    const int count = gVoiceChannelCount.load();
    // The stops run before the handles and the open mark are cleared. Their results are ignored,
    // so a refusal on one channel does not keep the next from being stopped.
    for (int ch = 0; ch < count && ch < kMaxChannels; ++ch)
        YR_StopAllOperate(static_cast<int16_t>(ch));
    for (CardInfo &card : gtCardInfo) card.handle = 0;
    gbLegacyWriteOpen = false;
}

}  // namespace yr

extern "C" YR_API int16_t YR_InitializeWrite(void) {
    WriteSockLog(0, "YR_InitializeWrite");
    Env *env = GetEnv();
    // Refuses before any global is touched. Past this point the shared mark is held, so a failing
    // exit has to give it back, as the one for no cards does.
    if (LibraryIsOpen() || env->GetSharedOpen()) return -1;
    env->SetSharedOpen(1);
    gusCardCount = gusTotalChannelCount = gusFaxChannelCount = 0;
    gVoiceChannelCount = 0;

    CardDriver *driver = GetCardDriver();
    uint16_t cards = 0;
    // Cards are tried from index 0 up to the first zero handle, so a card behind a gap is not
    // found. With cards 0 and 1 present, index 2 stores a zero handle and cards ends as 2.
    for (; cards < kMaxCards; ++cards) {
        const CardHandle h = driver->OpenCard(kCardInterfaceGuid, cards);
        gtCardInfo[cards].handle = h;
        if (h == 0) break;
    }
    if (cards == 0) {
        env->SetSharedOpen(0);
        return -3;
    }
    gusCardCount = gusTotalChannelCount = cards;
    // One voice channel per card. YR_UsbWorkStatus leans on this when it walks the cards by the
    // channel count.
    gVoiceChannelCount = cards;
    for (auto &type : gusChannelType) type = 0;
    ResetChannelRecords(600, 260);

    ucSoftDecodeDtmf = 1;
    ucSoftDecodeFsk = 1;
    ResetEventQueue();
    ResetPlayback();
    gnSysRunning = 0;  // no worker runs on the cards
    // Raised only after the counts, channel records, event queue and playback have been reset.
    gbLegacyWriteOpen = true;
    WriteSockLog(0, "YR_InitializeWrite ok");
    return 0;
}

extern "C" YR_API int16_t YR_DownloadPrograme(int16_t card, char *path) {
    WriteSockLog(0, "YR_DownloadPrograme");
    if (!LibraryIsOpen() || !path) return -1;
    std::unique_ptr<File> file = GetEnv()->Open(path, OpenMode::kRead);
    if (!file) return -1;
    uint8_t image[kProgramMax];
    const int64_t n = file->Read(image, sizeof image);
    // Closes the file before the slow part, the card transfer with its 200 ms wait.
    file.reset();
    if (n < 0) return -1;
    return WriteProgram(static_cast<uint16_t>(card), image, static_cast<size_t>(n)) ? 0 : -1;
}

extern "C" YR_API int16_t YR_GetCardMessage(int32_t value, char *channel, char *code, char *data) {
    MsgInfo m;
    // The message is fetched before the outputs are looked at, so a caller may pass null for the
    // ones it does not want. Each buffer given must hold 6 bytes, the terminator included.
    if (YR_GetMessageForWindows(value, &m) != 0) return -1;
    if (channel) std::snprintf(channel, 6, "%d", m.usChannel);
    if (code) std::snprintf(code, 6, "%d", m.usMsgCode);
    // The byte is printed as signed: 200 comes out as "-56".
    if (data) std::snprintf(data, 6, "%d", static_cast<int8_t>(m.ucData[0]));
    return 0;
}

extern "C" YR_API int16_t YR_StopAllOperate(int16_t channel) {
    ChannelCall call(channel, "YR_StopAllOperate");
    if (!call.Check(CheckTexts::kNamed)) return -1;
    // Results are dropped, since a stop refuses when its operation is not running. The dial, back
    // and busy tone stops stand in the table twice: StopToneDetector looks at the mask before the
    // caller's bit goes, so the first round clears the bits and the second can end the detector.
    for (auto stop : kStopAll) stop(channel);
    return call.Ok();
}

extern "C" YR_API int16_t YR_UsbWorkStatus(void) {
    if (!LibraryIsOpen() || gusUsbErrors > kUsbErrorLimit) return -1;
    const int count = gVoiceChannelCount.load();
    // The second bound keeps the index inside the card table when there are more voice channels
    // than cards.
    for (int card = 0; card < count && card < kMaxCards; ++card)
        if (gtCardInfo[card].usUsbErrors > kUsbErrorLimit) return -1;
    return 0;
}

extern "C" YR_API int16_t YR_UsbCardWorkStatus(int16_t card) {
    // The cast folds negative numbers into the upper range check: -1 becomes 65535 and is refused.
    const auto index = static_cast<uint16_t>(card);
    // Past the counter table there is no card to be in trouble, nor one to ask.
    if (!LibraryIsOpen() || index >= kMaxCards) return -1;
    return gtCardInfo[index].usUsbErrors > kUsbErrorLimit ? -1 : 0;
}

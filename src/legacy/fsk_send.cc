// Sends FSK data on a line: the transmit file is written and played.
#include <cstdio>

#include "legacy/channel_call.h"
#include "legacy/fsk_tx.h"
#include "legacy/voice_state.h"
#include "platform/path.h"
#include "yrsocket.h"

using namespace yr;

namespace {

constexpr uint16_t kMaxFskData = 1024;  // refused from this length on

// "~ufsk<channel>.tmp" in the temporary folder, else in the Windows folder.
void FskFilePath(uint16_t channel, char *out, size_t size) {
    const char *folder = GetEnv()->Exists(kTempFolder) ? kTempFolder : kWindowsFolder;
    std::snprintf(out, size, "%s\\~ufsk%d.tmp", folder, channel);
}

}  // namespace

extern "C" YR_API int16_t YR_StartSendFsk(int16_t channel, int16_t seizure, uint8_t *data,
                                          uint16_t length) {
    ChannelCall call(channel, "YR_StartSendFsk");
    FlagClaim claim;
    ChannelInfo *c =
        call.CheckClaim(claim, kFlagPlaying, "YR_StartSendFsk playing", CheckTexts::kNamed);
    if (!c) return -1;
    if (length >= kMaxFskData || (!data && length > 0)) return -1;
    char path[300];
    FskFilePath(call.channel(), path, sizeof path);
    if (!WriteFskTransmitFile(path, seizure != 0, data, length)) return -1;
    std::unique_ptr<File> file = GetEnv()->Open(path, OpenMode::kRead);
    if (!file) return call.RefuseF("YR_StartSendFsk open file %s error", path);
    BeginPlay(*c, kPlayFsk, kNoUserValue, 0, true, std::move(file));
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_StopSendFsk(int16_t channel) {
    return StopPlayCall(channel, "YR_StopSendFsk", "YR_StopSendFsk no played");
}

// Arbitrary FSK ring contents through YR_GetFskCallerID: two bytes pick the
// read and write positions, the rest fills the ring. The outputs have exactly
// the sizes the header asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "audio/channel_gain.h"
#include "core/globals.h"
#include "legacy/channel_info.h"
#include "yrsocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        YR_SetBugMsg(0);
        yr::gbLegacyWriteOpen = true;
        yr::gVoiceChannelCount = 1;
        return true;
    }();
    (void)ready;
    if (size < 2) return 0;
    yr::ChannelInfo &c = yr::gtChannelInfo[0];
    std::memset(c.ucFskBuf, 0, sizeof c.ucFskBuf);
    std::memcpy(c.ucFskBuf, data + 2, size - 2 < sizeof c.ucFskBuf ? size - 2 : sizeof c.ucFskBuf);
    c.usFskRead = data[0];
    c.usFskWrite = data[1];
    auto date_time = std::make_unique<char[]>(9);
    auto number = std::make_unique<char[]>(129);
    auto name = std::make_unique<char[]>(129);
    YR_GetFskCallerID(0, date_time.get(), number.get(), name.get());
    return 0;
}

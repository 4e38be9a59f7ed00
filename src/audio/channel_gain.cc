/*
 * Keeps one gain record per channel and lets a caller replace a channel's parameters or restore
 * the defaults everywhere. A channel number is accepted only while the library is open and the
 * number is below the current channel count.
 */
#include "audio/channel_gain.h"

#include "core/globals.h"
#include "core/log.h"
#include "yrsocket.h"

namespace yr {

constinit LazyTable<ChannelGain, kMaxChannels> gtChannelGain;
std::atomic<int> gVoiceChannelCount{0};

void ResetChannelGains() {
    gtChannelGain.ForEachMade([](ChannelGain &g) { g = ChannelGain{}; });
}

}  // namespace yr

extern "C" YR_API int16_t YR_SetRecordAgcPar(int16_t channel, int16_t enable, int16_t par1,
                                             int16_t par2, int16_t par3, int16_t par4) {
    // A negative channel becomes 32768 or more here and so fails the range check.
    const auto ch = static_cast<uint16_t>(channel);
    yr::WriteSockLog(ch, "YR_SetRecordAgcPar");
    if (!yr::LibraryIsOpen() || ch >= yr::gVoiceChannelCount.load() || ch >= yr::kMaxChannels)
        return -1;
    yr::ChannelGain &g = yr::gtChannelGain[ch];
    if (enable != 0) {
        g.sAgcPar[0] = par1;
        g.sAgcPar[1] = par2;
        g.sAgcPar[2] = par3;
        g.sAgcPar[3] = par4;
        g.ucAgcEnable = 1;
    } else {
        // The stored parameters stay as they were.
        g.ucAgcEnable = 0;
    }
    return 0;
}

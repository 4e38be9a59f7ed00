// The gain parameters of the legacy channels: stored per channel by
// YR_SetRecordAgcPar and handed to the gain library when a recording starts.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/lazy_table.h"

namespace yr {

inline constexpr int kMaxChannels = 4800;
inline constexpr int kAgcParCount = 4;
inline constexpr int kAgcStateSize = 36;

struct ChannelGain {
    uint8_t ucAgcEnable = 1;  // stored only; nothing consults it
    int16_t sAgcPar[kAgcParCount] = {1050, 17, 3900, 196};
    uint8_t ucAgcState[kAgcStateSize] = {};  // filled by the gain library
};

// A channel's record is written only once the channel is used.
extern LazyTable<ChannelGain, kMaxChannels> gtChannelGain;

// Channels reachable by number: 0 until the voice cards are opened.
extern std::atomic<int> gVoiceChannelCount;

// The defaults of every channel, as the channel records' initialisation sets
// them (a record not used yet has them already).
void ResetChannelGains();

}  // namespace yr

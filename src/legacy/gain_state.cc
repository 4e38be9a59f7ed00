/*
 * Builds a channel's gain state from its four gain parameters, storing each value byte by byte so
 * that the layout is little-endian on every host. The channel form takes the parameters from the
 * same gtChannelGain record that holds the state.
 */
#include "legacy/gain_state.h"

#include <cstring>

namespace yr {

namespace {

void Put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

int PrepareGainState(uint8_t state[kAgcStateSize], int16_t par1, int16_t par2, int16_t par3,
                     int16_t par4) {
    std::memset(state, 0, kAgcStateSize);
    const int16_t pars[kAgcParCount] = {par1, par2, par3, par4};
    for (int i = 0; i < kAgcParCount; ++i)
        Put16(state + GainStateLayout::kPar + 2 * i, static_cast<uint16_t>(pars[i]));
    // 65536 is 1.0 in Q16, stored as bytes 0, 0, 1, 0.
    Put32(state + GainStateLayout::kGain, 1u << 16);
    return 0;
}

void PrepareChannelGain(uint16_t channel) {
    ChannelGain &g = gtChannelGain[channel];
    PrepareGainState(g.ucAgcState, g.sAgcPar[0], g.sAgcPar[1], g.sAgcPar[2], g.sAgcPar[3]);
}

}  // namespace yr

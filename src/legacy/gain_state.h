// The gain library's one call (its ordinal 1): prepares a channel's 36-byte
// gain state from the four gain parameters. Every record start calls it; no
// operation of the library applies the state to audio.
#pragma once

#include <cstdint>

#include "audio/channel_gain.h"

namespace yr {

// Little-endian layout of the state.
struct GainStateLayout {
    static constexpr int kPar = 0;        // the four parameters, 16 bits each
    static constexpr int kGain = 8;       // current gain, Q16 (1.0 at the start)
    static constexpr int kEnvelope = 12;  // level follower, 32 bits, 0
    static constexpr int kHold = 16;      // samples since the last change, 0
    static constexpr int kBlocks = 20;    // blocks seen, 0
};

// Fills the state; 0 (the callers ignore the result).
int PrepareGainState(uint8_t state[kAgcStateSize], int16_t par1, int16_t par2, int16_t par3,
                     int16_t par4);

// The record starts' use: the channel's own parameters into its own state.
void PrepareChannelGain(uint16_t channel);

}  // namespace yr

// The format of the audio that terminals send and record, library-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "audio/wav_header.h"

namespace yr {

// Codes of YR_SetVoiceCompress (2 is not one).
inline constexpr int16_t kVoiceAlaw = 0;
inline constexpr int16_t kVoiceAdpcm = 1;
inline constexpr int16_t kVoiceG729 = 3;
inline constexpr int16_t kVoiceGsm = 4;
inline constexpr int16_t kVoiceSpeex = 5;

// Kept for the life of the process; starting or closing the library leaves
// them alone.
extern std::atomic<int16_t> VoiceCompress;    // 3 at load
extern std::atomic<uint32_t> VoiceBlockSize;  // 16000 at load

bool IsVoiceCode(int16_t code);
// Block unit of the circle-buffer recorders for a valid code.
uint32_t VoiceBlockSizeFor(int16_t code);
// The WAV header written before and skipped ahead of audio of a code; none for
// ADPCM and Speex.
std::optional<WavKind> VoiceWavKind(int16_t code);

}  // namespace yr

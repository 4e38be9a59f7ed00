// The simulator's own encoders for the voice formats a terminal streams live:
// G.711 A-law and the terminals' 4-bit ADPCM written here, G.729 from bcg729
// and Speex narrow-band from libspeex. Decoding is the library's business; a
// terminal only ever encodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/wire.h"

namespace yrsim {

inline constexpr int kSampleRate = 8000;

// Voice format codes, as a terminal is configured with them.
namespace voice {
inline constexpr int kAlaw = 0;
inline constexpr int kAdpcm = 1;
inline constexpr int kG729 = 3;
inline constexpr int kGsm = 4;  // never streamed live: served as A-law
inline constexpr int kSpeex = 5;
}  // namespace voice

// G.711 A-law of one linear sample.
uint8_t AlawEncode(int16_t x);

// One ADPCM stream: a 12-bit predictor and a step index, both 0 at the start.
class AdpcmEncoder {
  public:
    // The 4-bit code of one sample; the state moves as a decoder's would.
    uint8_t Encode(int16_t x);
    int predictor() const { return predictor_; }
    int index() const { return index_; }

  private:
    int predictor_ = 0;
    int index_ = 0;
};

// Frame-wise encoder of one stream in one voice format.
class VoiceEncoder {
  public:
    VoiceEncoder() = default;
    VoiceEncoder(const VoiceEncoder &) = delete;
    VoiceEncoder &operator=(const VoiceEncoder &) = delete;
    virtual ~VoiceEncoder() = default;
    virtual size_t frame_samples() const = 0;
    virtual size_t frame_bytes() const = 0;
    // Encodes `count` samples, a whole number of frames, appending to out.
    virtual void Encode(const int16_t *pcm, size_t count, Bytes &out) = 0;
};

// A fresh encoder for a format code; GSM and unknown codes get A-law.
std::unique_ptr<VoiceEncoder> MakeVoiceEncoder(int format);

}  // namespace yrsim

// Decoding for the sound output: one set of decoder states shared by file
// playback and the live stream, and how much of each format a step takes.
// The caller holds the sound lock around every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/adpcm.h"
#include "audio/frame_codecs.h"

namespace yr {

enum class PlayCodec : uint8_t { kAlaw, kAdpcm, kGsm, kG729, kSpeex };

struct PlayCodecRow {
    PlayCodec codec;
    size_t file_chunk;  // bytes a file step reads
    size_t frame;       // bytes of one frame; 1 for the sample codecs
    size_t samples;     // samples of one frame (or of one byte)
};

// Files: GSM for format 4. The live stream decodes format 4 as A-law: a
// 1000-byte chunk does not hold whole 65-byte blocks.
const PlayCodecRow &FileCodec(int16_t format);
const PlayCodecRow &LiveCodec(int16_t format);

// The most samples one call of Decode writes (a 1000-byte live chunk of
// G.729 or Speex, or a file chunk).
inline constexpr size_t kMaxStepSamples = 8192;

class PlayDecoder {
  public:
    PlayDecoder();
    ~PlayDecoder();

    // What a start does for a format: ADPCM state to zero, GSM state made
    // or reset, G.729 decoder reset, a new Speex decoder.
    void ResetFor(int16_t format);
    // The monitor's start: G.729 reset, a new Speex decoder; ADPCM and GSM
    // states stay as they are.
    void ResetForLive(int16_t format);

    // Decodes n bytes; a trailing partial frame is not decoded, and Speex
    // frames only when a decoder exists. Returns the samples written.
    size_t Decode(const PlayCodecRow &row, const uint8_t *in, size_t n, int16_t *out);

  private:
    AdpcmState adpcm_;
    std::unique_ptr<GsmCodec> gsm_;
    G729Decoder g729_;
    std::unique_ptr<SpeexDecoder> speex_;
};

}  // namespace yr

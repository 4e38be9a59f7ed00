// The compressed codecs as the terminals frame them: GSM 06.10 in 65-byte
// WAV49 blocks, G.729 Annex A in 10-byte frames (decoding only) and Speex
// narrow-band in 20-byte frames. Each object is one stream's state; two
// streams never share one.
#pragma once

#include <cstddef>
#include <cstdint>

struct gsm_state;
struct SpeexBits;
struct bcg729DecoderChannelContextStruct_struct;

namespace yr {

inline constexpr size_t kGsmBlockBytes = 65;
inline constexpr size_t kGsmBlockSamples = 320;
inline constexpr size_t kG729FrameBytes = 10;
inline constexpr size_t kG729FrameSamples = 80;
inline constexpr size_t kSpeexFrameBytes = 20;
inline constexpr size_t kSpeexFrameSamples = 160;

// One libgsm state in WAV49 mode. The two halves of a block alternate inside
// the state, so a stream uses it for one direction only.
class GsmCodec {
  public:
    GsmCodec();
    ~GsmCodec();
    GsmCodec(const GsmCodec &) = delete;
    GsmCodec &operator=(const GsmCodec &) = delete;

    // False when the state could not be made.
    bool ok() const { return state_ != nullptr; }
    // Starts the stream afresh.
    bool Reset();
    void EncodeBlock(const int16_t in[kGsmBlockSamples], uint8_t out[kGsmBlockBytes]);
    void DecodeBlock(const uint8_t in[kGsmBlockBytes], int16_t out[kGsmBlockSamples]);

  private:
    gsm_state *state_ = nullptr;
};

// A G.729 Annex A decoder of its own; every frame is taken as a good one.
class G729Decoder {
  public:
    G729Decoder();
    ~G729Decoder();
    G729Decoder(const G729Decoder &) = delete;
    G729Decoder &operator=(const G729Decoder &) = delete;

    bool ok() const { return ctx_ != nullptr; }
    bool Reset();
    void DecodeFrame(const uint8_t in[kG729FrameBytes], int16_t out[kG729FrameSamples]);

  private:
    bcg729DecoderChannelContextStruct_struct *ctx_ = nullptr;
};

// Narrow-band Speex at 8 kbit/s: quality 4, VBR off, complexity 1.
class SpeexEncoder {
  public:
    SpeexEncoder();
    ~SpeexEncoder();
    SpeexEncoder(const SpeexEncoder &) = delete;
    SpeexEncoder &operator=(const SpeexEncoder &) = delete;

    bool ok() const { return state_ != nullptr && bits_ != nullptr; }
    void EncodeFrame(const int16_t in[kSpeexFrameSamples], uint8_t out[kSpeexFrameBytes]);

  private:
    void *state_ = nullptr;
    SpeexBits *bits_ = nullptr;
};

// Narrow-band Speex with perceptual enhancement on.
class SpeexDecoder {
  public:
    SpeexDecoder();
    ~SpeexDecoder();
    SpeexDecoder(const SpeexDecoder &) = delete;
    SpeexDecoder &operator=(const SpeexDecoder &) = delete;

    bool ok() const { return state_ != nullptr && bits_ != nullptr; }
    // A frame the decoder rejects gives silence.
    void DecodeFrame(const uint8_t in[kSpeexFrameBytes], int16_t out[kSpeexFrameSamples]);

  private:
    void *state_ = nullptr;
    SpeexBits *bits_ = nullptr;
};

}  // namespace yr

/*
 * Wraps libgsm, bcg729 and Speex so that callers pass plain sample and byte arrays of fixed size.
 * A constructor may leave its library state null, so ok() has to be checked before the first
 * frame; the frame methods use the state unchecked. Prediction carries over between frames, so the
 * frames of a stream go through one object in order.
 */
#include "audio/frame_codecs.h"

#include <gsm.h>
#include <speex/speex.h>
#include <speex/speex_bits.h>

// bcg729's header has no C++ linkage of its own.
extern "C" {
#include <bcg729/decoder.h>
}

#include <cstring>
#include <new>

namespace yr {

namespace {

constexpr size_t kGsmFrameSamples = 160;
// The first half of a WAV49 block is 32.5 bytes: its encoder writes 32 and
// keeps a nibble, its decoder reads 33.
constexpr size_t kGsmSecondHalfOut = 32;
constexpr size_t kGsmSecondHalfIn = 33;

gsm_state *NewWav49State() {
    gsm g = gsm_create();
    if (g == nullptr) return nullptr;
    int on = 1;
    // Without this option libgsm uses separate 33-byte frames, and the 65-byte block layout would
    // not hold.
    gsm_option(g, GSM_OPT_WAV49, &on);
    return g;
}

}  // namespace

GsmCodec::GsmCodec() : state_(NewWav49State()) {}

GsmCodec::~GsmCodec() {
    if (state_) gsm_destroy(state_);
}

// A new state also restarts the alternation of block halves, so the next block begins with a first
// half.
bool GsmCodec::Reset() {
    if (state_) gsm_destroy(state_);
    state_ = NewWav49State();
    return ok();
}

void GsmCodec::EncodeBlock(const int16_t in[kGsmBlockSamples], uint8_t out[kGsmBlockBytes]) {
    // libgsm reads the samples only; its prototype lacks the const.
    auto *samples = const_cast<gsm_signal *>(in);
    gsm_encode(state_, samples, out);
    // The second call writes 33 bytes, 32 to 64, and begins with the nibble kept from the first.
    gsm_encode(state_, samples + kGsmFrameSamples, out + kGsmSecondHalfOut);
}

void GsmCodec::DecodeBlock(const uint8_t in[kGsmBlockBytes], int16_t out[kGsmBlockSamples]) {
    auto *bytes = const_cast<gsm_byte *>(in);
    gsm_decode(state_, bytes, out);
    // The first call read bytes 0 to 32 and kept the half of byte 32 that belongs to this half
    // block, so the order of the calls matters.
    gsm_decode(state_, bytes + kGsmSecondHalfIn, out + kGsmFrameSamples);
}

G729Decoder::G729Decoder() : ctx_(initBcg729DecoderChannel()) {}

G729Decoder::~G729Decoder() {
    if (ctx_) closeBcg729DecoderChannel(ctx_);
}

bool G729Decoder::Reset() {
    if (ctx_) closeBcg729DecoderChannel(ctx_);
    ctx_ = initBcg729DecoderChannel();
    return ok();
}

void G729Decoder::DecodeFrame(const uint8_t in[kG729FrameBytes], int16_t out[kG729FrameSamples]) {
    bcg729Decoder(ctx_, in, kG729FrameBytes, /*frameErasureFlag=*/0, /*SIDFrameFlag=*/0,
                  /*rfc3389PayloadFlag=*/0, out);
}

SpeexEncoder::SpeexEncoder() {
    state_ = speex_encoder_init(&speex_nb_mode);
    if (state_ == nullptr) return;
    spx_int32_t vbr = 0, quality = 4, complexity = 1;
    speex_encoder_ctl(state_, SPEEX_SET_VBR, &vbr);
    speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
    // With nothrow a failed allocation gives null, which ok() reports, and the destructor copes
    // with the half-built object.
    bits_ = new (std::nothrow) SpeexBits;
    if (bits_) speex_bits_init(bits_);
}

SpeexEncoder::~SpeexEncoder() {
    if (bits_) {
        speex_bits_destroy(bits_);
        delete bits_;
    }
    if (state_) speex_encoder_destroy(state_);
}

void SpeexEncoder::EncodeFrame(const int16_t in[kSpeexFrameSamples],
                               uint8_t out[kSpeexFrameBytes]) {
    // The fixed-point builds filter the input in place.
    spx_int16_t frame[kSpeexFrameSamples];
    std::memcpy(frame, in, sizeof frame);
    // Without the reset, this frame's bits would be added behind those of the last one. At 8
    // kbit/s a 20 ms frame is 160 bits, which is the 20 bytes written below.
    speex_bits_reset(bits_);
    speex_encode_int(state_, frame, bits_);
    std::memset(out, 0, kSpeexFrameBytes);
    speex_bits_write(bits_, reinterpret_cast<char *>(out), kSpeexFrameBytes);
}

SpeexDecoder::SpeexDecoder() {
    state_ = speex_decoder_init(&speex_nb_mode);
    if (state_ == nullptr) return;
    spx_int32_t enhance = 1;
    speex_decoder_ctl(state_, SPEEX_SET_ENH, &enhance);
    bits_ = new (std::nothrow) SpeexBits;
    if (bits_) speex_bits_init(bits_);
}

SpeexDecoder::~SpeexDecoder() {
    if (bits_) {
        speex_bits_destroy(bits_);
        delete bits_;
    }
    if (state_) speex_decoder_destroy(state_);
}

void SpeexDecoder::DecodeFrame(const uint8_t in[kSpeexFrameBytes],
                               int16_t out[kSpeexFrameSamples]) {
    // This replaces what bits_ held, so no reset is needed.
    speex_bits_read_from(bits_, reinterpret_cast<const char *>(in), kSpeexFrameBytes);
    // On a rejected frame the float builds leave the output untouched.
    if (speex_decode_int(state_, bits_, out) != 0)
        std::memset(out, 0, kSpeexFrameSamples * sizeof(int16_t));
}

}  // namespace yr

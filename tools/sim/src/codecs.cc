/*
 * Turns 16-bit PCM samples into A-law, ADPCM, G.729 or Speex bytes, behind one interface whose
 * implementation MakeVoiceEncoder picks. Each Encode appends whole frames to `out` and drops
 * samples at the end that do not fill a frame, so callers pass multiples of frame_samples(). A-law
 * codes each sample alone. The other three carry codec state from call to call, so one object must
 * serve one voice stream, fed in order.
 */
#include "sim/codecs.h"

#include <speex/speex.h>

// bcg729's header gives no C++ linkage itself.
extern "C" {
#include <bcg729/encoder.h>
}

#include <algorithm>
#include <array>
#include <stdexcept>

namespace yrsim {

namespace {

constexpr std::array<int, 49> kSteps = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1408, 1552};
// Picked by the code's low three bits: small differences move one step size down, large ones two
// to eight up, so the step grows faster than it shrinks.
constexpr std::array<int, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

class AlawStream : public VoiceEncoder {
  public:
    size_t frame_samples() const override { return 1; }
    size_t frame_bytes() const override { return 1; }
    void Encode(const int16_t *pcm, size_t count, Bytes &out) override {
        for (size_t i = 0; i < count; ++i) out.push_back(AlawEncode(pcm[i]));
    }
};

class AdpcmStream : public VoiceEncoder {
  public:
    size_t frame_samples() const override { return 2; }
    size_t frame_bytes() const override { return 1; }
    void Encode(const int16_t *pcm, size_t count, Bytes &out) override {
        for (size_t i = 0; i + 1 < count; i += 2) {
            uint8_t high = state_.Encode(pcm[i]);
            // The earlier sample takes the high nibble: codes 3 and 10 give 0x3A. Its code is
            // computed in a statement of its own because both calls change state_ and `|` does not
            // fix the order of its operands.
            out.push_back(static_cast<uint8_t>(high << 4 | state_.Encode(pcm[i + 1])));
        }
    }

  private:
    AdpcmEncoder state_;
};

class G729Stream : public VoiceEncoder {
  public:
    G729Stream() : ctx_(initBcg729EncoderChannel(0)) {  // no VAD: every frame is speech
        // A throw here means the destructor does not run, so it never closes a null context.
        if (!ctx_) throw std::runtime_error("yrsim: no G.729 encoder");
    }
    ~G729Stream() override { closeBcg729EncoderChannel(ctx_); }

    size_t frame_samples() const override { return 80; }
    size_t frame_bytes() const override { return 10; }
    void Encode(const int16_t *pcm, size_t count, Bytes &out) override {
        for (size_t i = 0; i + 80 <= count; i += 80) {
            uint8_t frame[10];
            uint8_t length = 0;
            bcg729Encoder(ctx_, pcm + i, frame, &length);
            // Holds the encoder to the fixed size that frame_bytes() promises.
            if (length != sizeof frame) throw std::logic_error("yrsim: G.729 frame not 10 bytes");
            out.insert(out.end(), frame, frame + sizeof frame);
        }
    }

  private:
    bcg729EncoderChannelContextStruct *ctx_;
};

// Quality 4 without VBR is 8 kbit/s: 160 bits for every 20 ms frame.
class SpeexStream : public VoiceEncoder {
  public:
    SpeexStream() : state_(speex_encoder_init(&speex_nb_mode)) {
        if (!state_) throw std::runtime_error("yrsim: no Speex encoder");
        // speex_encoder_ctl takes its values by pointer, hence the variables.
        spx_int32_t vbr = 0, quality = 4, complexity = 1;
        speex_encoder_ctl(state_, SPEEX_SET_VBR, &vbr);
        speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
        speex_bits_init(&bits_);
    }
    ~SpeexStream() override {
        speex_bits_destroy(&bits_);
        speex_encoder_destroy(state_);
    }

    size_t frame_samples() const override { return 160; }
    size_t frame_bytes() const override { return 20; }
    void Encode(const int16_t *pcm, size_t count, Bytes &out) override {
        for (size_t i = 0; i + 160 <= count; i += 160) {
            spx_int16_t in[160];  // the encoder's input is not const
            std::copy(pcm + i, pcm + i + 160, in);
            // Without the reset this frame's bits would pile up behind the previous frame's and
            // the size check below would fail.
            speex_bits_reset(&bits_);
            speex_encode_int(state_, in, &bits_);
            char frame[20];
            if (speex_bits_nbytes(&bits_) != static_cast<int>(sizeof frame))
                throw std::logic_error("yrsim: Speex frame not 20 bytes");
            speex_bits_write(&bits_, frame, sizeof frame);
            out.insert(out.end(), frame, frame + sizeof frame);
        }
    }

  private:
    void *state_;
    SpeexBits bits_{};
};

}  // namespace

// The code is a 3-bit segment and 4 bits of position within it. For 1000 the segment is 2 and the
// position (1000 >> 5) & 15 = 15, giving 0x2F; the sign bit and the 0x55 mask make it 0xFA.
uint8_t AlawEncode(int16_t x) {
    const uint8_t sign = x >= 0 ? 0x80 : 0x00;
    // Negatives from their plain negation: -32768 is 32768, then clipped.
    int magnitude = std::min(x >= 0 ? int{x} : -int{x}, 0x7C00);
    int code;
    // Segment 0 is linear, in steps of 16.
    if (magnitude < 256) {
        code = magnitude >> 4;
    } else {
        int segment = 1;
        while ((magnitude >> (segment + 8)) != 0) ++segment;  // 256..511 is segment 1
        // The clip to 0x7C00 keeps the segment at 7 or below. An unclipped 32768 would reach
        // segment 8 and spill into the sign bit.
        code = segment << 4 | ((magnitude >> (segment + 3)) & 0x0F);
    }
    return static_cast<uint8_t>(code ^ sign ^ 0x55);
}

// Codes the difference from the prediction as a sign bit (8) and the parts step, step/2 and step/4
// (4, 2, 1). From predictor 0 and index 0, x = 800 scales to 50: with step 16 all three parts fit,
// so the code is 7, the predictor becomes 2 + 4 + 8 + 16 = 30 and the index 8.
uint8_t AdpcmEncoder::Encode(int16_t x) {
    const int step = kSteps[static_cast<size_t>(index_)];
    // The shift brings the sample to 12 bits, the same range the predictor is clamped to.
    int diff = (x >> 4) - predictor_;
    int code = diff < 0 ? 8 : 0;
    int left = diff < 0 ? -diff : diff;
    if (left >= step) {
        code |= 4;
        left -= step;
    }
    if (left >= step / 2) {
        code |= 2;
        left -= step / 2;
    }
    if (left >= step / 4) code |= 1;

    // The decoder's step on the same state, so that both stay in agreement.
    int delta = step / 8;
    // Each part is divided by itself, so the truncation is part of the result; folding this into
    // one multiplication would change the rounding.
    if (code & 1) delta += step / 4;
    if (code & 2) delta += step / 2;
    if (code & 4) delta += step;
    if (code & 8) delta = -delta;
    predictor_ = std::clamp(predictor_ + delta, -2048, 2047);
    // The sign bit is masked off, as only the size of the difference moves the index. The clamp
    // keeps it inside kSteps.
    index_ = std::clamp(index_ + kIndexAdjust[static_cast<size_t>(code & 7)], 0, 48);
    return static_cast<uint8_t>(code);
}

std::unique_ptr<VoiceEncoder> MakeVoiceEncoder(int format) {
    switch (format) {
        case voice::kAdpcm:
            return std::make_unique<AdpcmStream>();
        case voice::kG729:
            return std::make_unique<G729Stream>();
        case voice::kSpeex:
            return std::make_unique<SpeexStream>();
        // Every format without a case above is encoded as A-law.
        default:
            return std::make_unique<AlawStream>();
    }
}

}  // namespace yrsim

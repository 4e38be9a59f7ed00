/*
 * Picks a codec row for a voice format and turns coded bytes into 16-bit samples. A start calls
 * ResetFor or ResetForLive, then each step passes Decode a row from FileCodec or LiveCodec. ADPCM
 * state and the frame decoders carry over from one call to the next, so the chunks of a stream
 * must come in order.
 */
#include "live/play_decoder.h"

#include "audio/g711.h"
#include "audio/voice_format.h"

namespace yr {

namespace {

constexpr PlayCodecRow kAlawRow{PlayCodec::kAlaw, 4096, 1, 1};
constexpr PlayCodecRow kAdpcmRow{PlayCodec::kAdpcm, 2048, 1, 2};
constexpr PlayCodecRow kGsmRow{PlayCodec::kGsm, 650, kGsmBlockBytes, kGsmBlockSamples};
constexpr PlayCodecRow kG729Row{PlayCodec::kG729, 500, kG729FrameBytes, kG729FrameSamples};
constexpr PlayCodecRow kSpeexRow{PlayCodec::kSpeex, 500, kSpeexFrameBytes, kSpeexFrameSamples};

}  // namespace

const PlayCodecRow &FileCodec(int16_t format) {
    switch (format) {
        case kVoiceAdpcm:
            return kAdpcmRow;
        case kVoiceGsm:
            return kGsmRow;
        case kVoiceG729:
            return kG729Row;
        case kVoiceSpeex:
            return kSpeexRow;
    }
    // Any format without a case, unknown numbers included, plays as A-law.
    return kAlawRow;
}

const PlayCodecRow &LiveCodec(int16_t format) {
    return format == kVoiceGsm ? kAlawRow : FileCodec(format);
}

PlayDecoder::PlayDecoder() = default;
PlayDecoder::~PlayDecoder() = default;

void PlayDecoder::ResetFor(int16_t format) {
    switch (format) {
        case kVoiceAdpcm:
            adpcm_ = AdpcmState{};
            break;
        case kVoiceGsm:
            if (!gsm_) gsm_ = std::make_unique<GsmCodec>();
            gsm_->Reset();
            break;
        default:
            // G.729 and Speex start the same way for files and live; A-law has no state to reset.
            ResetForLive(format);
    }
}

void PlayDecoder::ResetForLive(int16_t format) {
    if (format == kVoiceG729) g729_.Reset();
    if (format == kVoiceSpeex) speex_ = std::make_unique<SpeexDecoder>();
}

size_t PlayDecoder::Decode(const PlayCodecRow &row, const uint8_t *in, size_t n, int16_t *out) {
    switch (row.codec) {
        case PlayCodec::kAlaw:
            return AlawToLinear(in, n, out, kMaxStepSamples);
        case PlayCodec::kAdpcm:
            return AdpcmToLinear(adpcm_, in, n, out, kMaxStepSamples);
        default:
            break;
    }
    // Whole frames only, capped so that out never gets more than kMaxStepSamples: 700 bytes of
    // 65-byte GSM blocks give 10 frames, and the last 50 bytes are not decoded.
    size_t frames = n / row.frame;
    if (frames * row.samples > kMaxStepSamples) frames = kMaxStepSamples / row.samples;
    // Speex and GSM decoders exist only once a reset has made them; without a working one the step
    // yields no samples.
    if (row.codec == PlayCodec::kSpeex && !(speex_ && speex_->ok())) return 0;
    if (row.codec == PlayCodec::kGsm && !(gsm_ && gsm_->ok())) return 0;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t *src = in + f * row.frame;
        int16_t *dst = out + f * row.samples;
        if (row.codec == PlayCodec::kGsm)
            gsm_->DecodeBlock(src, dst);
        else if (row.codec == PlayCodec::kG729)
            g729_.DecodeFrame(src, dst);
        else
            speex_->DecodeFrame(src, dst);
    }
    return frames * row.samples;
}

}  // namespace yr

// Helpers of the playback and live-audio tests: the sound output as a WAV
// file, the PCM the converters make of the same bytes, bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "audio/adpcm.h"
#include "audio/frame_codecs.h"
#include "audio_test_util.h"
#include "live/playback.h"

namespace livetest {

using audiotest::Bytes;
using audiotest::Samples;
using namespace std::chrono_literals;

inline bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 5000ms) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

inline bool FilePlaying() {
    return (yr::Playback().usPlayState.load() & yr::kPlayingFile) != 0;
}

// The samples of a 16-bit PCM WAV (empty when there is none).
inline Samples WavSamples(const std::string &native) {
    if (!yrtest::FileExists(native)) return {};
    Bytes b = yrtest::ReadAll(native);
    if (b.size() < 44) return {};
    return audiotest::BytesToSamples(b, 44);
}

// Runs a converter of the library from one temporary file to another and
// returns the destination's samples after its header.
inline Samples Converted(const yrtest::TempRoot &root, audiotest::Converter conv, const Bytes &in) {
    std::string src = root.path() + "/conv_in.raw", dst = root.path() + "/conv_out.wav";
    yrtest::WriteAll(src, in);
    EXPECT_EQ(conv(src.data(), dst.data()), 0);
    Bytes out = yrtest::ReadAll(dst);
    return audiotest::BytesToSamples(out, 44);
}

// The PCM that the library's converters and codecs make of raw bytes of a
// voice format, frames cut where a file ends.
inline Samples ExpectedPcm(const yrtest::TempRoot &root, int16_t format, const Bytes &raw) {
    switch (format) {
        case yr::kVoiceAdpcm: {
            yr::AdpcmState st;
            Samples out(raw.size() * 2);
            out.resize(yr::AdpcmToLinear(st, raw.data(), raw.size(), out.data(), out.size()));
            return out;
        }
        case yr::kVoiceGsm: {
            yr::GsmCodec gsm;
            Samples out;
            for (size_t at = 0; at + yr::kGsmBlockBytes <= raw.size(); at += yr::kGsmBlockBytes) {
                int16_t pcm[yr::kGsmBlockSamples];
                gsm.DecodeBlock(raw.data() + at, pcm);
                out.insert(out.end(), pcm, pcm + yr::kGsmBlockSamples);
            }
            return out;
        }
        case yr::kVoiceG729: {
            Bytes wav = audiotest::Concat(audiotest::Header(yr::WavKind::kG729, std::nullopt), raw);
            return Converted(root, YR_G729ToWave, wav);
        }
        case yr::kVoiceSpeex:
            if (raw.size() < yr::kSpeexFrameBytes) return {};
            return Converted(root, YR_SpxToWave, raw);
    }
    return Converted(root, YR_AlawToWave, raw);
}

// Real audio of a voice format (G.729 has no encoder here: any 10-byte
// frame decodes).
inline Bytes Encoded(int16_t format, size_t bytes) {
    // Whole frames past the last byte asked for.
    Samples pcm = audiotest::SpeechLike(bytes * 8 + 2 * yr::kGsmBlockSamples);
    Bytes out;
    switch (format) {
        case yr::kVoiceAdpcm: {
            yr::AdpcmState st;
            out.resize(bytes);
            yr::LinearToAdpcm(st, pcm.data(), bytes * 2, out.data(), out.size());
            return out;
        }
        case yr::kVoiceGsm: {
            yr::GsmCodec gsm;
            for (size_t i = 0; out.size() < bytes; i += yr::kGsmBlockSamples) {
                uint8_t block[yr::kGsmBlockBytes];
                gsm.EncodeBlock(pcm.data() + i, block);
                out.insert(out.end(), block, block + sizeof block);
            }
            break;
        }
        case yr::kVoiceSpeex: {
            yr::SpeexEncoder enc;
            for (size_t i = 0; out.size() < bytes; i += yr::kSpeexFrameSamples) {
                uint8_t frame[yr::kSpeexFrameBytes];
                enc.EncodeFrame(pcm.data() + i, frame);
                out.insert(out.end(), frame, frame + sizeof frame);
            }
            break;
        }
        case yr::kVoiceG729:
            return audiotest::Pattern(bytes, 7);
        default:
            pcm.resize(bytes);
            return audiotest::ToAlaw(pcm);
    }
    out.resize(bytes);
    return out;
}

// The sound output as a WAV file below the test's root, for as long as the
// object lives.
class WavOutput {
  public:
    explicit WavOutput(const std::string &native) : path_(native) {
        const char *old = std::getenv("YRSOCKET_SOUND");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("YRSOCKET_SOUND", ("wav:" + native).c_str(), 1);
    }
    ~WavOutput() {
        if (had_)
            setenv("YRSOCKET_SOUND", old_.c_str(), 1);
        else
            unsetenv("YRSOCKET_SOUND");
    }
    Samples Played() const { return WavSamples(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_, old_;
    bool had_ = false;
};

}  // namespace livetest

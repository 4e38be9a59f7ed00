// Helpers of the audio converter tests: a fixture with an open library and a
// fresh root, files that fail on cue, and signal measures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "audio/voice_format.h"
#include "audio/wav_header.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "test_util.h"
#include "yrsocket.h"

namespace audiotest {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;
using Converter = int16_t (*)(char *, char *);

inline uint32_t U32At(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (auto &v : b) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

inline Bytes SampleBytes(const Samples &samples) {
    Bytes out;
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

inline Samples BytesToSamples(const Bytes &b, size_t from = 0) {
    Samples out;
    for (size_t i = from; i + 1 < b.size(); i += 2)
        out.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
    return out;
}

inline Bytes ToAlaw(const Samples &s) {
    Bytes out;
    for (int16_t x : s) out.push_back(yr::SampleToAlaw(x));
    return out;
}

inline Samples FromAlaw(const Bytes &b) {
    Samples out;
    for (uint8_t x : b) out.push_back(yr::AlawToSample(x));
    return out;
}

inline Bytes Header(yr::WavKind kind, std::optional<uint32_t> data_len) {
    Bytes out(yr::WavHeaderSize(kind));
    yr::BuildWavHeader(kind, data_len, out.data(), out.size());
    return out;
}

inline Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes PcmWav(const Samples &samples, uint32_t header_data_len) {
    return Concat(Header(yr::WavKind::kPcm, header_data_len), SampleBytes(samples));
}

// amp * sin(2 pi f t) at 8 kHz.
inline Samples Sine(size_t n, double freq, double amp) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(
            std::lround(amp * std::sin(2 * std::numbers::pi * freq * i / 8000)));
    return s;
}

// Voiced speech, roughly: harmonics of a gliding pitch shaped by two
// formants, under a syllable-rate envelope with pauses.
inline Samples SpeechLike(size_t n) {
    Samples s(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double pitch = 130 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / 8000;
        double x = 0;
        for (int h = 1; h * pitch < 3600; ++h) {
            const double f = h * pitch;
            const double w = 1 / (1 + std::pow((f - 700) / 250, 2)) +
                             0.6 / (1 + std::pow((f - 1800) / 300, 2)) + 0.05;
            x += w * std::sin(h * phase);
        }
        const double env = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
        s[i] = static_cast<int16_t>(std::lround(3000 * env * x));
    }
    return s;
}

// Signal-to-noise ratio in dB of test against ref over their common length,
// test shifted by lag samples (test[i + lag] against ref[i]).
inline double SnrDb(const Samples &ref, const Samples &test, size_t lag = 0) {
    double sig = 0, err = 0;
    for (size_t i = 0; i + lag < test.size() && i < ref.size(); ++i) {
        const double d = double(test[i + lag]) - ref[i];
        sig += double(ref[i]) * ref[i];
        err += d * d;
    }
    return err == 0 ? 200 : 10 * std::log10(sig / err);
}

// The lag in 0..max_lag at which test best matches ref.
inline size_t BestLag(const Samples &ref, const Samples &test, size_t max_lag) {
    size_t best = 0;
    double best_snr = -1e9;
    for (size_t lag = 0; lag <= max_lag; ++lag) {
        const double snr = SnrDb(ref, test, lag);
        if (snr > best_snr) {
            best_snr = snr;
            best = lag;
        }
    }
    return best;
}

// The log lines of one tag, without their time stamps.
inline std::vector<std::string> LogMessages(const yrtest::TempRoot &root, int tag) {
    std::vector<std::string> files;
    const std::filesystem::path dir = root.path() + "/c/yrsock_log";
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d ", tag);
    const size_t stamp = std::strlen(prefix) + std::strlen("2014-06-25 08:23:16 ");
    std::vector<std::string> out;
    for (const auto &f : files) {
        const Bytes b = yrtest::ReadAll(f);
        const std::string text(b.begin(), b.end());
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            const std::string line = text.substr(at, end - at);
            if (line.rfind(prefix, 0) == 0 && line.size() >= stamp)
                out.push_back(line.substr(stamp));
        }
    }
    return out;
}

// A file whose reads fail after a number of good ones, and whose writes fail
// once a number of bytes went through; -1 never fails.
class FaultyFile : public yr::FileWrapper {
  public:
    FaultyFile(std::unique_ptr<yr::File> f, int reads, int64_t write_budget)
        : FileWrapper(std::move(f)), reads_(reads), budget_(write_budget) {}
    int64_t Read(void *b, size_t n) override {
        if (reads_ == 0) return -1;
        if (reads_ > 0) --reads_;
        return FileWrapper::Read(b, n);
    }
    int64_t Write(const void *b, size_t n) override {
        if (budget_ >= 0 && static_cast<int64_t>(n) > budget_) return -1;
        if (budget_ >= 0) budget_ -= static_cast<int64_t>(n);
        return FileWrapper::Write(b, n);
    }

  private:
    int reads_;
    int64_t budget_;
};

// Makes the files whose path text starts with prefix faulty, each afresh when
// opened.
class FaultyEnv : public yr::EnvWrapper {
  public:
    FaultyEnv(std::string prefix, int reads, int64_t write_budget, bool whole_path = true)
        : EnvWrapper(yr::PosixEnv()),
          prefix_(std::move(prefix)),
          reads_(reads),
          budget_(write_budget),
          whole_(whole_path) {}
    std::unique_ptr<yr::File> Open(const char *p, yr::OpenMode m) override {
        auto f = target()->Open(p, m);
        const std::string path = p;
        const bool match = whole_ ? path == prefix_ : path.rfind(prefix_, 0) == 0;
        if (!f || !match) return f;
        return std::make_unique<FaultyFile>(std::move(f), reads_, budget_);
    }

  private:
    std::string prefix_;
    int reads_;
    int64_t budget_;
    bool whole_;
};

// A started library over a fresh root; the voice format is put back after.
class AudioFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetLogForTesting();
        saved_code_ = yr::VoiceCompress.load();
        saved_block_ = yr::VoiceBlockSize.load();
        Open();
    }
    void TearDown() override {
        Close();
        yr::SetEnvForTesting(nullptr);
        envs_.clear();
        yr::VoiceCompress.store(saved_code_);
        yr::VoiceBlockSize.store(saved_block_);
        yr::ResetLogForTesting();
    }
    void Open() { ASSERT_EQ(YR_InitializeSystem(), 0u); }
    void Close() {
        if (yr::LibraryIsStarted()) YR_CloseSystem();
    }

    std::string N(const std::string &win) const { return root_.Native(win); }
    void Put(const std::string &win, const Bytes &b) const { yrtest::WriteAll(N(win), b); }
    Bytes Get(const std::string &win) const { return yrtest::ReadAll(N(win)); }
    bool Has(const std::string &win) const { return yrtest::FileExists(N(win)); }

    static int16_t Run(Converter fn, std::string src, std::string dst) {
        return fn(src.data(), dst.data());
    }

    // An Env to swap in. The library's threads may still be inside it after
    // it is swapped out, so it lives until the library is closed.
    template <class E, class... Args>
    E &KeepEnv(Args &&...args) {
        envs_.push_back(std::make_unique<E>(std::forward<Args>(args)...));
        return static_cast<E &>(*envs_.back());
    }

    yrtest::TempRoot root_;
    std::vector<std::unique_ptr<yr::Env>> envs_;
    int16_t saved_code_ = 0;
    uint32_t saved_block_ = 0;
};

}  // namespace audiotest

// A-law <-> PCM WAV on one hour of 8 kHz audio, against sox doing the same.
// Prints the best of a few runs of each; files stay in the page cache, so this
// measures the conversion and its I/O calls rather than the disk.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "bench_util.h"
#include "yrsocket.h"

namespace {

// Converts an hour of synthetic A-law to WAV and back through the library, timing each direction,
// and has sox do the same work when it is installed. The steps build on each other: the source
// file feeds the first conversion, and the WAV it writes is the input of both return conversions.
// After the timings, the output files are read back and compared, so a fast but wrong conversion
// shows up. Everything lives in one scratch directory, which also serves as the library's root and
// is deleted at the end.
constexpr size_t kSamples = 8000 * 3600;
constexpr int kRuns = 5;  // as BestMs counts them

using yrbench::BestMs;
using yrbench::Slurp;

// Telephone-like test audio: two drifting tones under a syllable-rate
// envelope, with a little noise.
void WriteSource(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    std::vector<uint8_t> block(8000);
    uint32_t seed = 12345;
    // One block is one second of audio, and 3600 blocks of 8000 make up kSamples exactly, so no
    // partial block is needed.
    for (size_t base = 0; base < kSamples; base += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) {
            const double t = double(base + i) / 8000.0;
            const double env = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.1 * t);
            // A fixed seed and this linear congruential step give the same noise, and so the same
            // file, on every run.
            seed = seed * 1103515245u + 12345u;
            const double noise = (int((seed >> 16) & 0x7FF) - 1024) * 0.8;
            const double x =
                env * (9000 * std::sin(2 * std::numbers::pi * (300 + 40 * std::sin(t)) * t) +
                       5000 * std::sin(2 * std::numbers::pi * 1170 * t)) +
                noise;
            // The envelope peaks at 1.0, so the tones reach at most 14000 and the noise adds about
            // 819; the clamp keeps the cast in range if those amplitudes are raised.
            block[i] = yr::SampleToAlaw(static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0)));
        }
        std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
}

bool Sh(const std::string &cmd) {
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/yr_audio_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    // Set before YR_InitializeSystem so that it is in place whenever the library reads it.
    setenv("YRSOCKET_ROOT", dir.c_str(), 1);
    if (YR_InitializeSystem() != 0) {
        std::fprintf(stderr, "YR_InitializeSystem failed\n");
        return 1;
    }
    const bool have_sox = Sh("command -v sox >/dev/null 2>&1");

    std::string src = dir + "/src.raw", ours_wav = dir + "/ours.wav", sox_wav = dir + "/sox.wav";
    std::string ours_alaw = dir + "/ours.alaw", sox_alaw = dir + "/sox.alaw";
    WriteSource(src);

    const double ours_to_wav =
        BestMs([&] { return YR_AlawToWave(src.data(), ours_wav.data()) == 0; });
    const double ours_to_alaw =
        BestMs([&] { return YR_WaveToAlaw(ours_wav.data(), ours_alaw.data()) == 0; });
    double sox_to_wav = 0, sox_to_alaw = 0;
    if (have_sox) {
        // -D: no dither, so sox does the same plain quantisation as the library.
        sox_to_wav = BestMs([&] {
            return Sh("sox -q -D -t raw -r 8000 -e a-law -b 8 -c 1 " + src +
                      " -t wav -e signed -b 16 " + sox_wav);
        });
        // Reads our WAV rather than sox's own, so both tools convert the same input.
        sox_to_alaw = BestMs(
            [&] { return Sh("sox -q -D " + ours_wav + " -t raw -e a-law -b 8 " + sox_alaw); });
    }

    const double mb = kSamples / 1e6;
    std::printf("one hour of 8 kHz mono: %.1f MB A-law, %.1f MB PCM; best of %d runs\n\n", mb,
                2 * mb, kRuns);
    std::printf("%-14s %10s %10s %10s\n", "conversion", "ours ms", "sox ms", "ours/sox");
    auto row = [&](const char *name, double ours, double sox) {
        if (have_sox)
            std::printf("%-14s %10.1f %10.1f %10.2f\n", name, ours, sox, ours / sox);
        else
            std::printf("%-14s %10.1f %10s %10s\n", name, ours, "-", "-");
    };
    row("A-law -> WAV", ours_to_wav, sox_to_wav);
    row("WAV -> A-law", ours_to_alaw, sox_to_alaw);

    const std::vector<uint8_t> source = Slurp(src);
    const std::vector<uint8_t> back = Slurp(ours_alaw);
    std::printf("\nround trip A-law -> WAV -> A-law identical: %s\n",
                back == source ? "yes" : "NO");
    if (have_sox) {
        const std::vector<uint8_t> a = Slurp(ours_wav), b = Slurp(sox_wav);
        // The size tests come first: they keep begin() + 44 inside both vectors and stop
        // std::equal from reading past the end of b. Only the samples after the 44 header bytes
        // count.
        const bool same = a.size() >= 44 && b.size() >= 44 && a.size() == b.size() &&
                          std::equal(a.begin() + 44, a.end(), b.begin() + 44);
        std::printf("our WAV samples equal sox's: %s\n", same ? "yes" : "NO");
        const std::vector<uint8_t> s = Slurp(sox_alaw);
        std::printf("our A-law equals sox's: %s\n", s == back ? "yes" : "NO");
    } else {
        std::printf("sox not installed: no comparison\n");
    }

    YR_CloseSystem();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}

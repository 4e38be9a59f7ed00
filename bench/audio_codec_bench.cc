// The compressed-format converters on one hour of 8 kHz audio each, against
// the outside tool doing the same job: sox for GSM, lame for MP3, ffmpeg for
// G.729. Prints the best of a few runs; files stay in the page cache, so this
// measures the codecs and the I/O calls rather than the disk.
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
#include "audio/wav_header.h"
#include "bench_util.h"
#include "yrsocket.h"

extern "C" {
#include <bcg729/encoder.h>
}

namespace {

// Runs four compressed-format conversions through the library and, where the matching outside tool
// is installed, through that tool as well, then prints time and output agreement side by side. The
// A-law, PCM and G.729 inputs are generated first from one deterministic signal. Each conversion
// fills a Row, and the rows are printed together at the end. How outputs are judged depends on the
// format: byte equality for GSM and MP3, a one-step tolerance for A-law, and a signal-to-noise
// figure for G.729. The GSM decoding step needs the file that the GSM encoding step wrote.
constexpr size_t kSeconds = 3600;
constexpr size_t kSamples = 8000 * kSeconds;
constexpr int kRuns = 5;  // as BestMs counts them
constexpr int16_t kMp3Kbps = 16;

using yrbench::BestMs;
using yrbench::Slurp;

bool Sh(const std::string &cmd) {
    return std::system(cmd.c_str()) == 0;
}

// The shell's own lookup decides, by exit status, whether the tool is on the PATH; its output is
// discarded to keep the report clean.
bool HaveTool(const char *name) {
    return Sh(std::string("command -v ") + name + " >/dev/null 2>&1");
}

// Telephone-like test audio: two drifting tones under a syllable-rate
// envelope, with a little noise.
int16_t SampleAt(size_t i, uint32_t &seed) {
    const double t = double(i) / 8000.0;
    const double env = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.1 * t);
    // The generator state belongs to the caller and advances once per call, so samples must be
    // requested in order from a fixed seed to get the same signal again.
    seed = seed * 1103515245u + 12345u;
    const double noise = (int((seed >> 16) & 0x7FF) - 1024) * 0.8;
    const double x = env * (9000 * std::sin(2 * std::numbers::pi * (300 + 40 * std::sin(t)) * t) +
                            5000 * std::sin(2 * std::numbers::pi * 1170 * t)) +
                     noise;
    return static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
}

void WriteHeader(FILE *f, yr::WavKind kind, uint32_t data_len) {
    uint8_t h[yr::kMaxWavHeaderSize];
    // The header's length depends on the kind, so the buffer has the maximum size and only the n
    // bytes actually built are written.
    const size_t n = yr::BuildWavHeader(kind, data_len, h, sizeof h);
    std::fwrite(h, 1, n, f);
}

// The same hour as an A-law WAV and as a PCM WAV.
void WriteSources(const std::string &alaw_path, const std::string &pcm_path) {
    FILE *a = std::fopen(alaw_path.c_str(), "wb");
    FILE *p = std::fopen(pcm_path.c_str(), "wb");
    if (!a || !p) std::exit(1);
    WriteHeader(a, yr::WavKind::kAlaw, kSamples);
    // Lengths are in bytes: 28,800,000 samples take as many bytes in A-law and 57,600,000 as
    // 16-bit PCM.
    WriteHeader(p, yr::WavKind::kPcm, 2 * kSamples);
    std::vector<uint8_t> alaw(8000);
    std::vector<int16_t> pcm(8000);
    uint32_t seed = 12345;
    for (size_t base = 0; base < kSamples; base += alaw.size()) {
        for (size_t i = 0; i < alaw.size(); ++i) {
            alaw[i] = yr::SampleToAlaw(SampleAt(base + i, seed));
            // Decoded from the A-law code instead of taken from the raw sample, so both files
            // carry exactly the same audio, quantisation included.
            pcm[i] = yr::AlawToSample(alaw[i]);
        }
        std::fwrite(alaw.data(), 1, alaw.size(), a);
        std::fwrite(pcm.data(), 2, pcm.size(), p);  // the host is little-endian
    }
    std::fclose(a);
    std::fclose(p);
}

// An hour of G.729 WAV: one encoded minute, repeated.
void WriteG729(const std::string &path) {
    // The 0 switches voice activity detection off, so each frame yields a full 10 bytes and the
    // loop can append that many without looking at len.
    bcg729EncoderChannelContextStruct *enc = initBcg729EncoderChannel(0);
    std::vector<uint8_t> minute;
    uint32_t seed = 777;
    int16_t frame[80];
    // A G.729 frame is 80 samples, 10 ms at 8 kHz. A minute is therefore 6000 frames, or 60,000
    // bytes, and the hour written below is 3,600,000.
    for (size_t at = 0; at < 8000 * 60; at += 80) {
        for (size_t i = 0; i < 80; ++i) frame[i] = SampleAt(at + i, seed);
        uint8_t bits[10];
        uint8_t len = 0;
        bcg729Encoder(enc, frame, bits, &len);
        minute.insert(minute.end(), bits, bits + 10);
    }
    closeBcg729EncoderChannel(enc);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    WriteHeader(f, yr::WavKind::kG729, static_cast<uint32_t>(minute.size() * kSeconds / 60));
    for (size_t m = 0; m < kSeconds / 60; ++m) std::fwrite(minute.data(), 1, minute.size(), f);
    std::fclose(f);
}

// Data bytes after a header of the given size.
bool SameData(const std::vector<uint8_t> &a, size_t ha, const std::vector<uint8_t> &b, size_t hb) {
    // The length checks must stay in front: they keep both start iterators valid and make sure b
    // has as many bytes as std::equal will read.
    return a.size() >= ha && b.size() >= hb && a.size() - ha == b.size() - hb &&
           std::equal(a.begin() + ha, a.end(), b.begin() + hb);
}

// SNR in dB of b's samples against a's, both 16-bit after their headers.
double SnrDb(const std::vector<uint8_t> &a, size_t ha, const std::vector<uint8_t> &b, size_t hb) {
    double sig = 0, err = 0;
    // Compares only the samples both files have: with 1000 and 960 data bytes, n is 480. The
    // subtractions are unsigned, so both inputs must be at least as long as their headers.
    const size_t n = std::min((a.size() - ha) / 2, (b.size() - hb) / 2);
    for (size_t i = 0; i < n; ++i) {
        int16_t x, y;
        // Copied byte by byte because the vector holds uint8_t; this avoids reading it through an
        // int16_t pointer. The samples are taken in host order, which matches WAV on a
        // little-endian machine.
        std::memcpy(&x, &a[ha + 2 * i], 2);
        std::memcpy(&y, &b[hb + 2 * i], 2);
        sig += double(x) * x;
        err += (double(x) - y) * (double(x) - y);
    }
    // Identical samples would divide by zero, so they report a fixed 200 dB. Otherwise an error
    // power a thousandth of the signal's gives 30 dB.
    return err == 0 ? 200 : 10 * std::log10(sig / err);
}

// sox rounds to the nearest A-law code where G.711 truncates: the codes of
// the same samples may lie one step apart.
std::string CompareAlaw(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    const size_t h = yr::kAlawWavHeaderSize;
    if (a.size() != b.size() || a.size() < h) return "A-law lengths DIFFER";
    size_t apart = 0;
    for (size_t i = h; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        // A-law is stored with alternate bits inverted; undoing that leaves the sign in bit 7 and
        // an ordered magnitude below it. Codes 0xD4 and 0xD7 become 0x81 and 0x82, one step apart,
        // though the raw bytes differ by 3.
        const int x = a[i] ^ 0x55, y = b[i] ^ 0x55;
        // A sign mismatch is rejected even near zero, where 0xD5 and 0x55 both have magnitude 0.
        if ((x & 0x80) != (y & 0x80) || std::abs((x & 0x7F) - (y & 0x7F)) != 1)
            return "A-law codes DIFFER by more than a step";
        ++apart;
    }
    char text[96];
    std::snprintf(text, sizeof text, "A-law codes equal or one step apart (%.1f%%, sox rounds)",
                  100.0 * apart / double(a.size() - h));
    return text;
}

// One line of the report. When the tool is missing, theirs keeps its negative value and same stays
// empty, and the printing loop goes by the former.
struct Row {
    Row(const char *n, const char *t) : name(n), tool(t) {}
    const char *name;
    const char *tool;
    double ours = 0;
    double theirs = -1;  // -1: tool missing
    std::string same;
};

}  // namespace

int main() {
    char tmpl[] = "/tmp/yr_codec_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    setenv("YRSOCKET_ROOT", dir.c_str(), 1);
    if (YR_InitializeSystem() != 0) {
        std::fprintf(stderr, "YR_InitializeSystem failed\n");
        return 1;
    }
    const bool have_sox = HaveTool("sox"), have_lame = HaveTool("lame"),
               have_ffmpeg = HaveTool("ffmpeg");

    std::string alaw = dir + "/alaw.wav", pcm = dir + "/pcm.wav", g729 = dir + "/g729.wav";
    std::string ours_gsm = dir + "/ours_gsm.wav", sox_gsm = dir + "/sox_gsm.wav";
    std::string ours_alaw = dir + "/ours_alaw.wav", sox_alaw = dir + "/sox_alaw.wav";
    std::string ours_mp3 = dir + "/ours.mp3", lame_mp3 = dir + "/lame.mp3";
    std::string ours_pcm = dir + "/ours_pcm.wav", ff_pcm = dir + "/ff_pcm.wav";
    WriteSources(alaw, pcm);
    WriteG729(g729);
    std::vector<Row> rows;

    // -D: no dither, so sox quantises plainly, as the library does.
    Row gsm_enc{"A-law WAV -> GSM WAV", "sox"};
    gsm_enc.ours = BestMs([&] { return YR_WavAlawToGsm(alaw.data(), ours_gsm.data()) == 0; });
    if (have_sox) {
        gsm_enc.theirs = BestMs([&] { return Sh("sox -q -D " + alaw + " -e gsm " + sox_gsm); });
        gsm_enc.same =
            SameData(Slurp(ours_gsm), yr::kGsmWavHeaderSize, Slurp(sox_gsm), yr::kGsmWavHeaderSize)
                ? "same GSM data"
                : "GSM data DIFFER";
    }
    // The vector stores a copy, so a row is pushed only after all its fields are set.
    rows.push_back(gsm_enc);

    Row gsm_dec{"GSM WAV -> A-law WAV", "sox"};
    gsm_dec.ours = BestMs([&] { return YR_WavGsmToAlaw(ours_gsm.data(), ours_alaw.data()) == 0; });
    if (have_sox) {
        // sox decodes the GSM file the library made, so the two decoders are compared on identical
        // input.
        gsm_dec.theirs =
            BestMs([&] { return Sh("sox -q -D " + ours_gsm + " -e a-law " + sox_alaw); });
        gsm_dec.same = CompareAlaw(Slurp(ours_alaw), Slurp(sox_alaw));
    }
    rows.push_back(gsm_dec);

    Row mp3{"PCM WAV -> MP3 16k", "lame"};
    mp3.ours = BestMs([&] { return YR_XToMp3(pcm.data(), 3, ours_mp3.data(), kMp3Kbps) == 0; });
    if (have_lame) {
        mp3.theirs = BestMs([&] {
            return Sh("lame --quiet -m m -b " + std::to_string(kMp3Kbps) + " " + pcm + " " +
                      lame_mp3);
        });
        // Whole files are compared here, with no header skipped, so any difference in framing or
        // tags counts too.
        mp3.same = Slurp(ours_mp3) == Slurp(lame_mp3) ? "same MP3 bytes" : "MP3 bytes DIFFER";
    }
    rows.push_back(mp3);

    Row g729_dec{"G.729 WAV -> PCM WAV", "ffmpeg"};
    g729_dec.ours = BestMs([&] { return YR_G729ToWave(g729.data(), ours_pcm.data()) == 0; });
    if (have_ffmpeg) {
        g729_dec.theirs = BestMs([&] {
            return Sh("ffmpeg -nostdin -v error -y -i " + g729 +
                      " -f wav -bitexact -acodec pcm_s16le " + ff_pcm);
        });
        // Decoded G.729 is compared by level of difference instead of equality, and both sizes are
        // printed because SnrDb ignores surplus samples.
        const auto a = Slurp(ours_pcm), b = Slurp(ff_pcm);
        char text[64];
        // ffmpeg's bit-exact WAV header is 44 bytes too.
        std::snprintf(text, sizeof text, "%.1f dB apart (%zu vs %zu bytes)", SnrDb(a, 44, b, 44),
                      a.size(), b.size());
        g729_dec.same = text;
    }
    rows.push_back(g729_dec);

    std::printf("one hour of 8 kHz mono per conversion; best of %d runs\n\n", kRuns);
    std::printf("%-22s %-7s %10s %10s %9s  %s\n", "conversion", "tool", "ours ms", "tool ms",
                "ours/tool", "outputs");
    for (const Row &r : rows) {
        if (r.theirs < 0)
            std::printf("%-22s %-7s %10.1f %10s %9s  %s not installed\n", r.name, r.tool, r.ours,
                        "-", "-", r.tool);
        else
            std::printf("%-22s %-7s %10.1f %10.1f %9.2f  %s\n", r.name, r.tool, r.ours, r.theirs,
                        r.ours / r.theirs, r.same.c_str());
    }

    YR_CloseSystem();
    std::error_code ec;
    // Done after the library is closed, since its root is this directory. The error_code overload
    // keeps a failed cleanup from throwing.
    std::filesystem::remove_all(dir, ec);
    return 0;
}

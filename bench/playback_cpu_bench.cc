// Playback of one hour of audio in every voice format to the null output:
// CPU time of the playback thread against the library's own converter of the
// same file (the decoding it shares), measured in the same run.
//
//   playback_cpu_bench [minutes]     (default 60)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/adpcm.h"
#include "audio/frame_codecs.h"
#include "audio/g711.h"
#include "audio/voice_format.h"
#include "audio/wav_header.h"
#include "live/playback.h"
#include "thread_cpu.h"
#include "yrsocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of the calling thread alone, so work a converter handed to another thread
// would not show up here.
double ThisThreadCpu() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// On-CPU time of the playback thread, in ns from schedstat.
double PlayThreadCpu() {
    double s = 0;
    // The thread is found by its name, and the times of all threads bearing it are added up. The
    // sum is 0 while no such thread exists. A thread that ends takes its time out of /proc, so the
    // difference of two readings holds only while the same threads live.
    for (auto &[tid, t] : yrbench::ThreadCpuNow()) {
        if (t.name != "YrPlaySound") continue;
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
        // The first field of schedstat is the time spent on the CPU; it stays 0 if the file cannot
        // be opened.
        double ns = 0;
        in >> ns;
        s += ns / 1e9;
    }
    return s;
}

// Speech-band test audio: two drifting tones under a syllable envelope.
int16_t Sample(size_t i) {
    const double t = static_cast<double>(i) / 8000.0;
    // The envelope swings between 0.10 and 1.00 and the tones add up to at most 14000, so the cast
    // to 16 bits cannot overflow.
    const double env = 0.55 + 0.45 * std::sin(2 * 3.14159265 * 3.1 * t);
    return static_cast<int16_t>(env *
                                (9000 * std::sin(2 * 3.14159265 * (300 + 40 * std::sin(t)) * t) +
                                 5000 * std::sin(2 * 3.14159265 * 1170 * t)));
}

// One file of the format, `samples` long, with the header the converter
// wants; returns the header's size.
size_t WriteSource(int16_t format, const std::string &path, size_t samples) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    size_t header = 0;
    // Only these two formats get a header. Its size, 0 for the others, is also how main() tells
    // YR_StartPlaySound whether there is one.
    if (format == yr::kVoiceGsm || format == yr::kVoiceG729) {
        yr::WavKind kind = format == yr::kVoiceGsm ? yr::WavKind::kGsm : yr::WavKind::kG729;
        uint8_t h[yr::kMaxWavHeaderSize];
        header = yr::WavHeaderSize(kind);
        yr::BuildWavHeader(kind, std::nullopt, h, header);
        std::fwrite(h, 1, header, f);
    }
    // Coder state lives outside the loop because it carries over from one block to the next.
    yr::AdpcmState adpcm;
    yr::GsmCodec gsm;
    yr::SpeexEncoder speex;
    std::vector<int16_t> pcm(320);
    uint32_t seed = 99;
    // Blocks of 320 samples are 40 ms at 8000 a second. A length that is no multiple of 320 is
    // rounded up to a whole block.
    for (size_t i = 0; i < samples; i += 320) {
        for (size_t k = 0; k < 320; ++k) pcm[k] = Sample(i + k);
        uint8_t out[400];
        size_t n = 0;
        switch (format) {
            case yr::kVoiceAdpcm:
                n = yr::LinearToAdpcm(adpcm, pcm.data(), 320, out, sizeof out);
                break;
            case yr::kVoiceGsm:
                gsm.EncodeBlock(pcm.data(), out);
                n = yr::kGsmBlockBytes;
                break;
            case yr::kVoiceSpeex:
                speex.EncodeFrame(pcm.data(), out);
                // Two frames of 160 samples, 20 bytes each, fill the block.
                speex.EncodeFrame(pcm.data() + 160, out + 20);
                n = 40;
                break;
            case yr::kVoiceG729:  // no encoder here: any frame decodes
                // 40 bytes stand for 320 samples, as G.729 packs 80 samples into 10 bytes. The
                // fixed seed gives the same file on every run, and n leaves the loop as the byte
                // count.
                for (n = 0; n < 40; ++n)
                    out[n] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
                break;
            default:
                n = yr::LinearToAlaw(pcm.data(), 320, out, sizeof out);
        }
        std::fwrite(out, 1, n, f);
    }
    std::fclose(f);
    return header;
}

using Converter = int16_t (*)(char *, char *);

struct Format {
    const char *name;
    int16_t format;
    Converter convert;
    const char *converter_name;
};

}  // namespace

int main(int argc, char **argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    // Widened before multiplying: 60 minutes make 28,800,000 samples.
    const size_t samples = static_cast<size_t>(minutes) * 60 * 8000;
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/yrplaybench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    // Both variables must be set before YR_InitializeSystem for the library to find them as it
    // starts.
    setenv("YRSOCKET_ROOT", dir.c_str(), 1);
    setenv("YRSOCKET_SOUND", "null", 1);
    if (YR_InitializeSystem() != 0) return 1;

    const Format formats[] = {
        {"A-law", yr::kVoiceAlaw, YR_AlawToWave, "YR_AlawToWave"},
        {"ADPCM", yr::kVoiceAdpcm, YR_AdpcmToAlaw, "YR_AdpcmToAlaw"},
        {"GSM 06.10", yr::kVoiceGsm, YR_WavGsmToAlaw, "YR_WavGsmToAlaw"},
        {"G.729", yr::kVoiceG729, YR_G729ToWave, "YR_G729ToWave"},
        {"Speex", yr::kVoiceSpeex, YR_SpxToWave, "YR_SpxToWave"},
    };
    std::printf(
        "playback of %d minutes to the null output; bound: the converter of the same file\n",
        minutes);
    std::printf("%-10s %12s %12s %16s %12s %7s\n", "format", "play cpu s", "play wall s",
                "converter", "conv cpu s", "ratio");
    bool all_ok = true;
    for (const Format &f : formats) {
        std::string src = dir + "/src.bin", dst = dir + "/dst.bin";
        size_t header = WriteSource(f.format, src, samples);
        YR_SetVoiceCompress(f.format);

        double c0 = ThisThreadCpu();
        if (f.convert(src.data(), dst.data()) != 0) return 1;
        double conv = ThisThreadCpu() - c0;

        // The thread's clock runs on across formats, so each one is measured from its own starting
        // value.
        double p0 = PlayThreadCpu();
        auto w0 = Clock::now();
        if (YR_StartPlaySound(src.data(), 0, -1, header ? 1 : 0) != 0) return 1;
        // Sleeping between checks can add about 20 ms to the wall time but nothing to the playback
        // thread's CPU time.
        while (yr::Playback().usPlayState.load() & yr::kPlayingFile)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        double play = PlayThreadCpu() - p0;
        double ratio = conv > 0 ? play / conv : 0;
        // For example, 1.2 s of playback against 1.0 s of conversion is 1.20x and meets the
        // target; a single format above 1.5 fails the whole run's verdict.
        all_ok = all_ok && ratio <= 1.5;
        std::printf("%-10s %12.2f %12.2f %16s %12.2f %6.2fx\n", f.name, play, wall,
                    f.converter_name, conv, ratio);
        std::remove(dst.c_str());
    }
    // The verdict is only printed; the exit status does not depend on it.
    std::printf("target: play cpu at most 1.5x the converter's: %s\n", all_ok ? "met" : "NOT met");
    // Closed before its root directory is deleted.
    YR_CloseSystem();
    std::string rm = "rm -rf " + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}

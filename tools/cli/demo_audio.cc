// The audio half of the demo: a 1 kHz tone goes from a PCM WAV file to
// A-law, to ADPCM and back, and to a PCM WAV again; each step is reported.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "yrsocket.h"

namespace {

// Writes a test tone, sends it through a chain of the library's converters and measures how much
// of the signal survives. The library is given Windows-style paths while this code opens the same
// files below Root(), so both have to mean the same folder. RunAudioDemo returns the number of
// failed steps, or 1 when the tone can't be written, and main adds that to its own count.
std::string Root() {
    const char *r = std::getenv("YRSOCKET_ROOT");
    return r && *r ? r : "/tmp/yrsocket";
}

std::vector<unsigned char> Load(const std::string &path) {
    std::vector<unsigned char> data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    return data;
}

// Writes the lowest byte first on any machine, as WAV files need it: 32036 becomes 24 7D 00 00.
void Put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Signal-to-noise ratio of a decoded WAV against the original tone, in dB.
double Snr(const std::vector<int16_t> &ref, const std::vector<unsigned char> &wav) {
    double sig = 0, err = 0;
    size_t n = (wav.size() - 44) / 2;
    for (size_t i = 0; i < n && i < ref.size(); ++i) {
        // Joins the low and the high byte; the cast restores the sign, so the bytes 00 80 give
        // -32768.
        int16_t s = static_cast<int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
        sig += double(ref[i]) * ref[i];
        err += double(ref[i] - s) * (ref[i] - s);
    }
    // An exact copy has no error, so 1 is used then to avoid a division by zero. A signal 100
    // times as strong as the error gives 20 dB.
    return 10.0 * std::log10(sig / (err > 0 ? err : 1));
}

}  // namespace

int RunAudioDemo() {
    char drv[16];
    YR_GetDriverVer(drv);
    std::printf("started (driver %s); prompt files in %s/c/Windows/PcmVoice\n", drv,
                Root().c_str());

    // Two seconds of a 1 kHz tone as a PCM WAV file, written by the application.
    const int n = 16000;
    // At 8000 samples per second one period takes 8 samples, so the peak of 12000 comes first at i
    // = 2 and stays well inside the 16-bit range.
    std::vector<int16_t> tone(n);
    for (int i = 0; i < n; ++i)
        tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    std::string demo = Root() + "/c/demo";
    std::string cmd = "mkdir -p '" + demo + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
    unsigned char hdr[44] = {'R',  'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                             't',  ' ',  16,  0,   0, 0, 1,  0, 1,   0,   0x40, 0x1F, 0,   0,
                             0x80, 0x3E, 0,   0,   2, 0, 16, 0, 'd', 'a', 't',  'a'};
    // The size field leaves out the first 8 of the 44 header bytes, hence 36 plus 32000 bytes of
    // samples, 32036 in all.
    Put32(hdr + 4, 36 + 2 * n);
    Put32(hdr + 40, 2 * n);
    FILE *f = std::fopen((demo + "/tone.wav").c_str(), "wb");
    if (!f) return 1;
    std::fwrite(hdr, 1, 44, f);
    std::fwrite(tone.data(), 2, n, f);
    // Closing writes out what is still buffered, which must happen before the first step reads the
    // file.
    std::fclose(f);

    // The order matters, as later steps read what earlier ones wrote: tone.alaw feeds both the
    // ADPCM step and the first WAV, and back.alaw feeds the second WAV.
    struct Step {
        const char *what;
        int16_t (*fn)(char *, char *);
        const char *src, *dst;
    } steps[] = {
        {"YR_WaveToAlaw ", YR_WaveToAlaw, "C:\\demo\\tone.wav", "C:\\demo\\tone.alaw"},
        {"YR_AlawToAdpcm", YR_AlawToAdpcm, "C:\\demo\\tone.alaw", "C:\\demo\\tone.adpcm"},
        {"YR_AdpcmToAlaw", YR_AdpcmToAlaw, "C:\\demo\\tone.adpcm", "C:\\demo\\back.alaw"},
        {"YR_AlawToWave ", YR_AlawToWave, "C:\\demo\\tone.alaw", "C:\\demo\\alaw.wav"},
        {"YR_AlawToWave ", YR_AlawToWave, "C:\\demo\\back.alaw", "C:\\demo\\adpcm.wav"},
    };
    int failures = 0;
    for (const Step &s : steps) {
        // The converters take non-const pointers, so the literals are copied. A new path has to
        // fit in 64 bytes with its NUL.
        char src[64], dst[64];
        std::strcpy(src, s.src);
        std::strcpy(dst, s.dst);
        int16_t rc = s.fn(src, dst);
        // Keeps the name after the last backslash, so each target must lie directly in C:\demo.
        std::string native = demo + "/" + (std::strrchr(s.dst, '\\') + 1);
        std::printf("%s %-20s -> %-20s %s, %zu bytes\n", s.what, s.src, s.dst,
                    rc == 0 ? "ok" : "FAILED", Load(native).size());
        // A failed step is counted and the remaining ones still run.
        failures += rc != 0;
    }
    std::printf("A-law round trip:         SNR %.1f dB\n", Snr(tone, Load(demo + "/alaw.wav")));
    std::printf("A-law+ADPCM round trip:   SNR %.1f dB\n", Snr(tone, Load(demo + "/adpcm.wav")));
    return failures;
}

// Arbitrary source files through the audio converters. The first byte picks
// the converter, the second its type, rate or mode (and, for mixing, where
// the input splits into the two sources); the rest is the source file. Each
// converter gives 0 or -1, leaves the source as it was, leaves no
// destination when it fails, and writes no more than 16 bytes a source byte
// (G.729 and Speex frames give the most) and a header.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"
#include "core/globals.h"
#include "yrsocket.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Convert = int16_t (*)(char *, char *);

constexpr Convert kPlain[] = {
    YR_AlawToWave,   YR_WaveToAlaw,   YR_AlawToAdpcm,   YR_AdpcmToAlaw,
    YR_WavAlawToGsm, YR_WavGsmToAlaw, YR_SpxToWave,     YR_WaveToSpx,
    YR_G729ToWave,   YR_AlawAGC,      YR_AlawToWaveAGC, YR_WaveToAlawAGC,
};
// Beyond the plain ones: the WAV header, MP3 and mixing.
constexpr size_t kAddHeader = std::size(kPlain), kMp3 = kAddHeader + 1, kMix = kMp3 + 1;
constexpr size_t kChoices = kMix + 1;
constexpr size_t kHeaderRoom = 8192;

std::string g_dir;

void Put(const std::string &path, const uint8_t *data, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(n));
    FUZZ_CHECK(out.good());
}

Bytes Get(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        char dir[] = "/tmp/fuzz_audio.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        g_dir = dir;
        setenv("YRSOCKET_ROOT", dir, 1);
        YR_SetBugMsg(0);
        yr::gbLegacyWriteOpen = true;
        return true;
    }();
    (void)ready;
    if (size < 2 || size > 65536) return 0;
    const size_t choice = data[0] % kChoices;
    const uint8_t arg = data[1];
    const uint8_t *body = data + 2;
    const size_t n = size - 2;
    std::string src = g_dir + "/src.bin", second = g_dir + "/second.bin", dst = g_dir + "/dst.bin";
    unlink(dst.c_str());
    // Mixing takes two sources: the body cut where the argument says.
    const size_t cut = choice == kMix ? n * arg / 255 : n;
    Put(src, body, cut);
    Put(second, body + cut, n - cut);
    int32_t rc;
    if (choice < std::size(kPlain)) {
        rc = kPlain[choice](src.data(), dst.data());
    } else if (choice == kAddHeader) {
        rc = YR_AddWavHeader(src.data(), dst.data());
    } else if (choice == kMp3) {
        rc = YR_XToMp3(src.data(), arg & 7, dst.data(), static_cast<int16_t>((arg >> 3) * 3));
    } else {
        rc = YR_MixFile(src.data(), second.data(), dst.data(), arg & 1);
    }
    FUZZ_CHECK(Get(src) == Bytes(body, body + cut));
    if (choice == kMix) FUZZ_CHECK(Get(second) == Bytes(body + cut, body + n));
    if (choice == kAddHeader) {
        FUZZ_CHECK(rc == 1 || rc < 0);
        if (rc != 1) return 0;
    } else {
        FUZZ_CHECK(rc == 0 || rc == -1);
        if (rc == -1) {
            FUZZ_CHECK(!Exists(dst));
            return 0;
        }
    }
    const Bytes out = Get(dst);
    FUZZ_CHECK(out.size() <= 16 * n + kHeaderRoom);
    // The sample converters: one output sample a source sample (ADPCM drops
    // an odd last one).
    const size_t wav_samples = n >= 44 ? (n - 44) / 2 : 0;
    const size_t exact[] = {44 + 2 * n, wav_samples, n / 2, 2 * n};
    if (choice < std::size(exact)) FUZZ_CHECK(out.size() == exact[choice]);
    if (choice == 9) FUZZ_CHECK(out.size() == n);
    if (choice == 10) FUZZ_CHECK(out.size() == 44 + 2 * n);
    if (choice == 11) FUZZ_CHECK(out.size() == wav_samples);
    return 0;
}

// Mixes two recordings of one call (raw A-law or raw ADPCM) into one file.
#include <algorithm>
#include <initializer_list>
#include <memory>

#include "audio/adpcm.h"
#include "audio/agc.h"
#include "audio/convert_util.h"
#include "audio/g711.h"
#include "platform/env.h"
#include "yrsocket.h"

namespace yr {
namespace {

constexpr int16_t kMixAlaw = 0;
constexpr int16_t kMixAdpcm = 1;
constexpr size_t kAlawBlock = 1024;
constexpr size_t kAdpcmBlock = 512;
constexpr size_t kMaxSamples = 1024;  // either block decodes to this many

struct Source {
    std::unique_ptr<File> file;
    AdpcmState state;
    uint8_t bytes[kAlawBlock];
    int64_t got = 0;
    int16_t pcm[kMaxSamples];
    size_t samples = 0;
};

bool MixInto(Source &a, Source &b, int16_t mode, File &dst) {
    const size_t block = mode == kMixAlaw ? kAlawBlock : kAdpcmBlock;
    AdpcmState encoder;
    int16_t sum[kMaxSamples];
    uint8_t out[kMaxSamples];
    for (;;) {
        a.got = a.file->Read(a.bytes, block);
        if (a.got < 0) return false;
        b.got = b.file->Read(b.bytes, block);
        if (b.got < 0) return false;
        if (a.got == 0 && b.got == 0) return dst.Truncate();
        if (mode == kMixAlaw && (a.got == 0 || b.got == 0)) {
            // The longer file's tail as it is: with silence added, decoding
            // and encoding A-law again gives the same bytes.
            const Source &rest = a.got > 0 ? a : b;
            const auto n = static_cast<size_t>(rest.got);
            if (dst.Write(rest.bytes, n) != rest.got) return false;
            continue;
        }
        for (Source *s : {&a, &b}) {
            const auto n = static_cast<size_t>(s->got);
            s->samples = mode == kMixAlaw
                             ? AlawToLinear(s->bytes, n, s->pcm, kMaxSamples)
                             : AdpcmToLinear(s->state, s->bytes, n, s->pcm, kMaxSamples);
        }
        // The shorter block counts as silence beyond its end. An ADPCM tail
        // is re-encoded too: its codes only decode right from its own state.
        const size_t m = std::max(a.samples, b.samples);
        for (size_t i = 0; i < m; ++i) {
            const int16_t x = i < a.samples ? a.pcm[i] : 0;
            const int16_t y = i < b.samples ? b.pcm[i] : 0;
            sum[i] = MixSamples(x, y);
        }
        const size_t n = mode == kMixAlaw ? LinearToAlaw(sum, m, out, sizeof out)
                                          : LinearToAdpcm(encoder, sum, m, out, sizeof out);
        if (dst.Write(out, n) != static_cast<int64_t>(n)) return false;
    }
}

int16_t MixFile(const char *first, const char *second, const char *dst_path, int16_t mode) {
    if (mode != kMixAlaw && mode != kMixAdpcm) return -1;
    if (first == nullptr || second == nullptr || dst_path == nullptr) return -1;
    Source a, b;
    a.file = GetEnv()->Open(first, OpenMode::kRead);
    if (!a.file) return -1;
    b.file = GetEnv()->Open(second, OpenMode::kRead);
    if (!b.file) return -1;
    return WriteDestination(dst_path, [&](File &dst) { return MixInto(a, b, mode, dst); });
}

}  // namespace
}  // namespace yr

extern "C" YR_API int16_t YR_MixFile(char *first, char *second, char *dst, int16_t mode) {
    return yr::MixFile(first, second, dst, mode);
}

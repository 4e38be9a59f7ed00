// File converters between raw A-law, PCM WAV and raw ADPCM, plain and with
// gain control. They share one block loop; each differs only in what it
// checks and writes before the data and in what it does to a block.
#include <memory>
#include <optional>

#include "audio/adpcm.h"
#include "audio/agc.h"
#include "audio/convert_util.h"
#include "audio/g711.h"
#include "audio/wav_header.h"
#include "core/globals.h"
#include "platform/env.h"
#include "yrsocket.h"

namespace yr {
namespace {

constexpr size_t kMaxBlockIn = 2048;
constexpr size_t kMaxBlockOut = 4000;

// Converts the n bytes of one block; returns the bytes to write. Samples on
// disk are little-endian whatever the host.
using BlockFn = size_t (*)(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &state);

struct Conversion {
    size_t block;  // bytes per read; a shorter read is the last block
    BlockFn convert;
    std::optional<WavKind> header;
};

size_t AlawBlockToPcm(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &) {
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(AlawToSample(in[i]));
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return 2 * n;
}

size_t PcmBlockToAlaw(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &) {
    const size_t samples = n / 2;
    for (size_t i = 0; i < samples; ++i) {
        const auto x = static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        out[i] = SampleToAlaw(x);
    }
    return samples;
}

size_t AlawBlockToAdpcm(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &state) {
    const size_t pairs = n / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const unsigned hi = AdpcmEncodeSample(state, AlawToSample(in[2 * i]));
        const unsigned lo = AdpcmEncodeSample(state, AlawToSample(in[2 * i + 1]));
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return pairs;
}

size_t AdpcmBlockToAlaw(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &state) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = SampleToAlaw(AdpcmDecodeCode(state, in[i] >> 4));
        out[2 * i + 1] = SampleToAlaw(AdpcmDecodeCode(state, in[i] & 15));
    }
    return 2 * n;
}

// The gain converters decode, apply the gain, and encode again. Each read is
// a whole number of gain blocks until the last, so the grid runs on through
// the file.
size_t AlawBlockAgc(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &) {
    int16_t pcm[kMaxBlockIn];
    AlawToLinear(in, n, pcm, kMaxBlockIn);
    ApplyAgc(pcm, n);
    return LinearToAlaw(pcm, n, out, kMaxBlockOut);
}

size_t AlawBlockAgcToPcm(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &) {
    int16_t pcm[kMaxBlockIn];
    AlawToLinear(in, n, pcm, kMaxBlockIn);
    ApplyAgc(pcm, n);
    StoreSamples(pcm, n, out);
    return 2 * n;
}

size_t PcmBlockAgcToAlaw(const uint8_t *in, size_t n, uint8_t *out, AdpcmState &) {
    const size_t samples = n / 2;
    int16_t pcm[kMaxBlockIn / 2];
    LoadSamples(in, samples, pcm);
    ApplyAgc(pcm, samples);
    return LinearToAlaw(pcm, samples, out, kMaxBlockOut);
}

// Eight blocks of 2000 bytes in each read: the file is the same, with an
// eighth of the system calls.
constexpr Conversion kAlawToWave = {8 * 2000, AlawBlockToPcm, WavKind::kPcm};
constexpr Conversion kWaveToAlaw = {2000, PcmBlockToAlaw, std::nullopt};
constexpr Conversion kAlawToAdpcm = {2048, AlawBlockToAdpcm, std::nullopt};
constexpr Conversion kAdpcmToAlaw = {1024, AdpcmBlockToAlaw, std::nullopt};
constexpr Conversion kAlawAgc = {2000, AlawBlockAgc, std::nullopt};
constexpr Conversion kAlawToWaveAgc = {2000, AlawBlockAgcToPcm, WavKind::kPcm};
constexpr Conversion kWaveToAlawAgc = {2000, PcmBlockAgcToAlaw, std::nullopt};

// The gain blocks convert through buffers of these sizes on the stack.
static_assert(kAlawToWaveAgc.block <= kMaxBlockIn && 2 * kAlawToWaveAgc.block <= kMaxBlockOut);
static_assert(kAlawAgc.block <= kMaxBlockIn && kWaveToAlawAgc.block <= kMaxBlockIn);

bool WriteBlocks(File &src, File &dst, const Conversion &c, uint32_t data_len) {
    if (c.header && !WriteWavHeader(dst, *c.header, data_len)) return false;
    AdpcmState state;
    // No block more than doubles; on the heap, as the caller's thread may
    // have a small stack.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[3 * c.block]);
    uint8_t *in = buffer.get();
    uint8_t *out = in + c.block;
    for (;;) {
        const int64_t got = src.Read(in, c.block);
        if (got < 0) return false;
        const size_t n = c.convert(in, static_cast<size_t>(got), out, state);
        if (n > 0 && dst.Write(out, n) != static_cast<int64_t>(n)) return false;
        if (static_cast<size_t>(got) < c.block) break;
    }
    // The destination may have held a longer file.
    return dst.Truncate();
}

// Converts the rest of src into dst_path. The destination is created only
// here, so a refusal before this leaves none; a failure deletes it.
int16_t ConvertTo(File &src, const char *dst_path, const Conversion &c, uint32_t data_len = 0) {
    Env *env = GetEnv();
    std::unique_ptr<File> dst = env->Open(dst_path, OpenMode::kOpenAlways);
    if (!dst) return -1;
    const bool ok = WriteBlocks(src, *dst, c, data_len);
    dst.reset();
    if (ok) return 0;
    env->Delete(dst_path);
    return -1;
}

// Raw A-law to PCM WAV: an empty source is refused, the header is exact.
int16_t AlawToWave(const char *src, const char *dst, const Conversion &c) {
    if (!LibraryIsOpen()) return -1;
    std::unique_ptr<File> in = OpenSource(src, dst);
    if (!in) return -1;
    const int64_t length = in->Size();
    if (length <= 0) return -1;
    return ConvertTo(*in, dst, c, static_cast<uint32_t>(2 * length));
}

// PCM WAV to raw A-law: the 44-byte header must carry its three tags.
int16_t WaveToAlaw(const char *src, const char *dst, const Conversion &c) {
    if (!LibraryIsOpen()) return -1;
    std::unique_ptr<File> in = OpenSource(src, dst);
    if (!in) return -1;
    uint8_t header[kPcmWavHeaderSize];
    if (in->Read(header, sizeof header) != static_cast<int64_t>(sizeof header) ||
        !HasPcmWavTags(header, sizeof header))
        return -1;
    return ConvertTo(*in, dst, c);
}

}  // namespace
}  // namespace yr

extern "C" YR_API int16_t YR_AlawToWave(char *src, char *dst) {
    return yr::AlawToWave(src, dst, yr::kAlawToWave);
}

extern "C" YR_API int16_t YR_WaveToAlaw(char *src, char *dst) {
    return yr::WaveToAlaw(src, dst, yr::kWaveToAlaw);
}

extern "C" YR_API int16_t YR_AlawToAdpcm(char *src, char *dst) {
    std::unique_ptr<yr::File> in = yr::OpenSource(src, dst);
    if (!in) return -1;
    return yr::ConvertTo(*in, dst, yr::kAlawToAdpcm);
}

extern "C" YR_API int16_t YR_AdpcmToAlaw(char *src, char *dst) {
    std::unique_ptr<yr::File> in = yr::OpenSource(src, dst);
    if (!in) return -1;
    return yr::ConvertTo(*in, dst, yr::kAdpcmToAlaw);
}

extern "C" YR_API int16_t YR_AlawAGC(char *src, char *dst) {
    if (!yr::LibraryIsOpen()) return -1;
    std::unique_ptr<yr::File> in = yr::OpenSource(src, dst);
    if (!in) return -1;
    return yr::ConvertTo(*in, dst, yr::kAlawAgc);
}

extern "C" YR_API int16_t YR_AlawToWaveAGC(char *src, char *dst) {
    return yr::AlawToWave(src, dst, yr::kAlawToWaveAgc);
}

extern "C" YR_API int16_t YR_WaveToAlawAGC(char *src, char *dst) {
    return yr::WaveToAlaw(src, dst, yr::kWaveToAlawAgc);
}

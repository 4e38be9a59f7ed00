// File converters to and from GSM 06.10, Speex and G.729.
#include <cstring>
#include <optional>

#include "audio/convert_util.h"
#include "audio/frame_codecs.h"
#include "audio/g711.h"
#include "audio/wav_header.h"
#include "core/globals.h"
#include "platform/env.h"
#include "yrsocket.h"

namespace yr {
namespace {

// A-law inverts alternate bits, so 0x55 stands for an all-zero code: negative sign, smallest
// magnitude, which decodes to -8.
constexpr uint8_t kAlawMinus8 = 0x55;

// Whether the source starts with exactly n bytes; they are not examined.
bool SkipHeader(File &src, size_t n) {
    uint8_t header[kMaxWavHeaderSize];
    // The size test has to come first, since it keeps the read inside the buffer. The read also
    // leaves the file at the first data byte.
    return n <= sizeof header && src.Read(header, n) == static_cast<int64_t>(n);
}

// Encodes each 320 A-law bytes to one 65-byte block. With 500 bytes after the header, the loop
// takes 320 and then 180, pads the second piece with 140 bytes and writes 130 bytes of blocks.
int16_t AlawWavToGsm(File &src, const char *dst_path) {
    // A refusal here comes before WriteDestination opens dst_path, so a file already there is
    // kept; a failure inside the lambda deletes it.
    if (!SkipHeader(src, kAlawWavHeaderSize)) return -1;
    return WriteDestination(dst_path, [&](File &dst) {
        if (!WriteWavHeader(dst, WavKind::kGsm, std::nullopt)) return false;
        GsmCodec gsm;
        if (!gsm.ok()) return false;
        UnitReader in(src, kGsmBlockSamples);
        UnitWriter out(dst);
        for (;;) {
            const uint8_t *p;
            const int64_t n = in.Next(&p);
            if (n < 0) return false;
            // A source whose data is an exact multiple of 320 bytes ends here, without an extra
            // block of padding.
            if (n == 0) break;
            // A short last piece is completed with the code nearest silence.
            uint8_t alaw[kGsmBlockSamples];
            std::memcpy(alaw, p, static_cast<size_t>(n));
            std::memset(alaw + n, kAlawMinus8, kGsmBlockSamples - static_cast<size_t>(n));
            int16_t pcm[kGsmBlockSamples];
            AlawToLinear(alaw, kGsmBlockSamples, pcm, kGsmBlockSamples);
            uint8_t block[kGsmBlockBytes];
            gsm.EncodeBlock(pcm, block);
            if (!out.Put(block, sizeof block)) return false;
            if (static_cast<size_t>(n) < kGsmBlockSamples) break;
        }
        // The writer may still hold the last blocks, so they go out before the file is cut and the
        // header, written without a length, is mended.
        return out.Flush() && dst.Truncate() && FixWavHeader(dst, WavKind::kGsm);
    });
}

// The reverse path: each 65-byte block becomes 320 A-law bytes, so 140 bytes after the header give
// 640 bytes and the last 10 are ignored.
int16_t GsmWavToAlaw(File &src, const char *dst_path) {
    if (!SkipHeader(src, kGsmWavHeaderSize)) return -1;
    return WriteDestination(dst_path, [&](File &dst) {
        if (!WriteWavHeader(dst, WavKind::kAlaw, std::nullopt)) return false;
        GsmCodec gsm;
        if (!gsm.ok()) return false;
        UnitReader in(src, kGsmBlockBytes);
        UnitWriter out(dst);
        for (;;) {
            const uint8_t *p;
            const int64_t n = in.Next(&p);
            // The error test must precede the cast below, which would turn -1 into a huge length
            // and let the loop go on with p unset.
            if (n < 0) return false;
            if (static_cast<size_t>(n) < kGsmBlockBytes) break;  // a partial block is dropped
            int16_t pcm[kGsmBlockSamples];
            gsm.DecodeBlock(p, pcm);
            uint8_t alaw[kGsmBlockSamples];
            LinearToAlaw(pcm, kGsmBlockSamples, alaw, kGsmBlockSamples);
            if (!out.Put(alaw, sizeof alaw)) return false;
        }
        return out.Flush() && dst.Truncate() && FixWavHeader(dst, WavKind::kAlaw);
    });
}

int16_t SpeexToWave(File &src, const char *dst_path) {
    const int64_t length = src.Size();
    if (length <= 0) return -1;
    // Only whole frames count, as in the loop below, so the header can be exact from the start: 50
    // bytes are 2 frames, 320 samples, 640 data bytes.
    const auto frames = static_cast<uint32_t>(static_cast<uint64_t>(length) / kSpeexFrameBytes);
    return WriteDestination(dst_path, [&](File &dst) {
        SpeexDecoder speex;
        if (!speex.ok()) return false;
        if (!WriteWavHeader(dst, WavKind::kPcm,
                            static_cast<uint32_t>(2 * kSpeexFrameSamples * frames)))
            return false;
        UnitReader in(src, kSpeexFrameBytes);
        UnitWriter out(dst);
        for (;;) {
            const uint8_t *p;
            const int64_t n = in.Next(&p);
            if (n < 0) return false;
            // A length of 0 also passes this test, so the end of the file needs no case of its
            // own.
            if (static_cast<size_t>(n) < kSpeexFrameBytes) break;
            int16_t pcm[kSpeexFrameSamples];
            speex.DecodeFrame(p, pcm);
            uint8_t bytes[2 * kSpeexFrameSamples];
            StoreSamples(pcm, kSpeexFrameSamples, bytes);
            if (!out.Put(bytes, sizeof bytes)) return false;
        }
        return out.Flush() && dst.Truncate();
    });
}

// Writes bare 20-byte frames with no header of any kind, one for each 320 bytes of samples.
int16_t WaveToSpeex(File &src, const char *dst_path) {
    uint8_t header[kPcmWavHeaderSize];
    if (src.Read(header, sizeof header) != static_cast<int64_t>(sizeof header) ||
        !HasPcmWavTags(header, sizeof header))
        return -1;
    return WriteDestination(dst_path, [&](File &dst) {
        SpeexEncoder speex;
        if (!speex.ok()) return false;
        UnitReader in(src, 2 * kSpeexFrameSamples);
        UnitWriter out(dst);
        for (;;) {
            const uint8_t *p;
            const int64_t n = in.Next(&p);
            if (n < 0) return false;
            // Unlike the A-law to GSM path, a short last frame is dropped, not padded: 700 bytes
            // of samples give 2 frames, 40 bytes.
            if (static_cast<size_t>(n) < 2 * kSpeexFrameSamples) break;
            int16_t pcm[kSpeexFrameSamples];
            LoadSamples(p, kSpeexFrameSamples, pcm);
            uint8_t frame[kSpeexFrameBytes];
            speex.EncodeFrame(pcm, frame);
            if (!out.Put(frame, sizeof frame)) return false;
        }
        return out.Flush() && dst.Truncate();
    });
}

int16_t G729WavToWave(File &src, const char *dst_path) {
    const int64_t length = src.Size();
    if (length <= 0) return -1;
    // A source no longer than the header gives an empty WAV.
    const int64_t data = length - static_cast<int64_t>(kG729WavHeaderSize);
    // data can be negative, and the unsigned cast would make that a huge count, hence the test. 25
    // bytes of data are 2 frames, 160 samples, 320 bytes of PCM.
    const auto frames =
        data > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(data) / kG729FrameBytes) : 0u;
    return WriteDestination(dst_path, [&](File &dst) {
        if (!WriteWavHeader(dst, WavKind::kPcm,
                            static_cast<uint32_t>(2 * kG729FrameSamples * frames)))
            return false;
        if (!src.Seek(kG729WavHeaderSize)) return false;
        G729Decoder g729;
        if (!g729.ok()) return false;
        UnitReader in(src, kG729FrameBytes);
        UnitWriter out(dst);
        for (;;) {
            const uint8_t *p;
            const int64_t n = in.Next(&p);
            if (n < 0) return false;
            if (static_cast<size_t>(n) < kG729FrameBytes) break;
            int16_t pcm[kG729FrameSamples];
            g729.DecodeFrame(p, pcm);
            uint8_t bytes[2 * kG729FrameSamples];
            StoreSamples(pcm, kG729FrameSamples, bytes);
            if (!out.Put(bytes, sizeof bytes)) return false;
        }
        return out.Flush() && dst.Truncate();
    });
}

using Converter = int16_t (*)(File &src, const char *dst_path);

int16_t Convert(const char *src, const char *dst, Converter convert, bool checks_open) {
    if (checks_open && !LibraryIsOpen()) return -1;
    std::unique_ptr<File> in = OpenSource(src, dst);
    if (!in) return -1;
    return convert(*in, dst);
}

}  // namespace
}  // namespace yr

// The two GSM converters pass false and so do not need the library to be open; the other three
// return -1 when it is not.
extern "C" YR_API int16_t YR_WavAlawToGsm(char *src, char *dst) {
    return yr::Convert(src, dst, yr::AlawWavToGsm, false);
}

extern "C" YR_API int16_t YR_WavGsmToAlaw(char *src, char *dst) {
    return yr::Convert(src, dst, yr::GsmWavToAlaw, false);
}

extern "C" YR_API int16_t YR_SpxToWave(char *src, char *dst) {
    return yr::Convert(src, dst, yr::SpeexToWave, true);
}

extern "C" YR_API int16_t YR_WaveToSpx(char *src, char *dst) {
    return yr::Convert(src, dst, yr::WaveToSpeex, true);
}

extern "C" YR_API int16_t YR_G729ToWave(char *src, char *dst) {
    return yr::Convert(src, dst, yr::G729WavToWave, true);
}

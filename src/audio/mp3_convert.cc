// Any of the terminals' formats to MP3. The source is decoded to linear
// samples in a scratch file beside the destination, which is then encoded.
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/adpcm.h"
#include "audio/convert_util.h"
#include "audio/frame_codecs.h"
#include "audio/g711.h"
#include "audio/wav_header.h"
#include "core/globals.h"
#include "platform/env.h"
#include "platform/mp3_encoder.h"
#include "platform/temp_file.h"
#include "yrsocket.h"

namespace yr {
namespace {

enum class Decoding { kAlaw, kAdpcm, kGsm, kPcm, kG729 };

struct SourceType {
    size_t skip;  // header bytes ahead of the audio
    size_t unit;  // bytes per read
    Decoding decoding;
};

// The type argument of YR_XToMp3 indexes this table, so the order of the rows is part of the
// interface. A unit may decode to at most kMaxSamplesPerUnit samples: 1024 ADPCM bytes hold two
// samples each and just fill it.
constexpr SourceType kSourceTypes[] = {
    {0, 2048, Decoding::kAlaw},
    {0, 1024, Decoding::kAdpcm},
    {0, kGsmBlockBytes, Decoding::kGsm},
    {kPcmWavHeaderSize, 2048, Decoding::kPcm},
    {kAlawWavHeaderSize, 2048, Decoding::kAlaw},
    {kGsmWavHeaderSize, kGsmBlockBytes, Decoding::kGsm},
    {0, kG729FrameBytes, Decoding::kG729},
    {kG729WavHeaderSize, kG729FrameBytes, Decoding::kG729},
};
constexpr size_t kMaxSamplesPerUnit = 2048;  // A-law and ADPCM units

// Decodes the source after its header into linear samples in temp.
bool DecodeToTemp(File &src, const SourceType &type, File &temp) {
    if (!src.Seek(static_cast<int64_t>(type.skip))) return false;
    std::optional<GsmCodec> gsm;
    std::optional<G729Decoder> g729;
    // Only the codec that the type needs is built, and one that fails to start ends the conversion
    // before any audio is read.
    if (type.decoding == Decoding::kGsm && !gsm.emplace().ok()) return false;
    if (type.decoding == Decoding::kG729 && !g729.emplace().ok()) return false;
    // Declared outside the loop because each ADPCM unit is decoded from the state the previous one
    // left; a fresh state per unit would distort the sound.
    AdpcmState adpcm;
    UnitReader in(src, type.unit);
    UnitWriter out(temp);
    int16_t pcm[kMaxSamplesPerUnit];
    uint8_t bytes[2 * kMaxSamplesPerUnit];
    for (;;) {
        const uint8_t *p;
        const int64_t got = in.Next(&p);
        if (got < 0) return false;
        const auto n = static_cast<size_t>(got);
        if (n == 0) break;
        size_t samples = 0;
        switch (type.decoding) {
            case Decoding::kAlaw:
                samples = AlawToLinear(p, n, pcm, kMaxSamplesPerUnit);
                break;
            case Decoding::kAdpcm:
                samples = AdpcmToLinear(adpcm, p, n, pcm, kMaxSamplesPerUnit);
                break;
            case Decoding::kGsm:
                if (n < kGsmBlockBytes) return out.Flush();  // a partial block is dropped
                gsm->DecodeBlock(p, pcm);
                samples = kGsmBlockSamples;
                break;
            case Decoding::kG729:
                // As with GSM, a short last frame is dropped and the samples decoded before it are
                // kept.
                if (n < kG729FrameBytes) return out.Flush();
                g729->DecodeFrame(p, pcm);
                samples = kG729FrameSamples;
                break;
            case Decoding::kPcm:
                if (!out.Put(p, n)) return false;
                // Source data that is already linear goes through unchanged, and the continue
                // passes over StoreSamples, since pcm holds nothing here.
                continue;
        }
        StoreSamples(pcm, samples, bytes);
        if (!out.Put(bytes, 2 * samples)) return false;
    }
    return out.Flush();
}

// Reads temp from its current position, so the caller rewinds it first. A read covers one encoder
// chunk of two-byte samples, and a shorter last one is encoded with its own count.
bool EncodeTemp(File &temp, Mp3Stream &mp3, File &dst) {
    const size_t chunk = mp3.samples_per_chunk();
    std::vector<int16_t> samples(chunk);
    std::vector<uint8_t> encoded(mp3.output_buffer_size());
    UnitReader in(temp, 2 * chunk);
    UnitWriter out(dst);
    size_t n_out = 0;
    for (;;) {
        const uint8_t *p;
        const int64_t got = in.Next(&p);
        if (got < 0) return false;
        const size_t n = static_cast<size_t>(got) / 2;  // an odd last byte is no sample
        if (n == 0) break;
        LoadSamples(p, n, samples.data());
        if (!mp3.Encode(samples.data(), n, encoded.data(), &n_out)) return false;
        // The encoder may take a chunk and give no bytes for it yet, so an n_out of 0 is not a
        // failure.
        if (n_out > 0 && !out.Put(encoded.data(), n_out)) return false;
    }
    // Fetches what the encoder still holds after the last chunk; without it the end of the audio
    // would be missing.
    if (!mp3.Flush(encoded.data(), &n_out)) return false;
    if (n_out > 0 && !out.Put(encoded.data(), n_out)) return false;
    return out.Flush() && dst.Truncate();
}

// The type must already be within the table, which YR_XToMp3 checks. Once the scratch file exists
// there is no early return, so the deletion at the end is reached on success and failure alike.
int16_t XToMp3(const char *src_path, uint8_t type, const char *dst_path, int16_t setting) {
    std::unique_ptr<File> src = OpenSource(src_path, dst_path);
    if (!src) return -1;
    std::string temp_path;
    std::unique_ptr<File> temp = CreateTempFileBeside(dst_path, "temp", &temp_path);
    if (!temp) return -1;
    int16_t rc = -1;
    // Decoding leaves the position at the end of temp, hence the rewind before it is encoded.
    if (DecodeToTemp(*src, kSourceTypes[type], *temp) && temp->Seek(0)) {
        src.reset();
        // Declared outside the callback because FinishFile needs the stream after WriteDestination
        // has returned.
        std::unique_ptr<Mp3Stream> mp3;
        rc = WriteDestination(dst_path, [&](File &dst) {
            mp3 = Mp3Stream::Open(setting);
            if (!mp3) return false;
            const bool ok = EncodeTemp(*temp, *mp3, dst);
            mp3->Close();
            return ok;
        });
        // The tag frame is written into the closed destination.
        if (rc == 0 && !mp3->FinishFile(dst_path)) {
            // An MP3 that could not be finished is removed, so a result of -1 from this step
            // leaves no half-made file.
            GetEnv()->Delete(dst_path);
            rc = -1;
        }
    }
    // The handle is released first, because on Windows an open file can block its own deletion.
    temp.reset();
    GetEnv()->Delete(temp_path.c_str());
    return rc;
}

}  // namespace
}  // namespace yr

extern "C" YR_API int16_t YR_XToMp3(char *src, uint8_t type, char *dst, int16_t setting) {
    if (!yr::LibraryIsOpen()) return -1;
    if (type >= std::size(yr::kSourceTypes)) return -1;
    return yr::XToMp3(src, type, dst, setting);
}

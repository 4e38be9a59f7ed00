/*
 * Builds fixed WAV headers from a table of layouts and corrects their length fields once the audio
 * is in the file. BuildWavHeader lays the fields down in file order, while FixWavHeader finds the
 * length fields again by offset, so the two must agree on the layout. A header can thus be written
 * first with zero lengths and fixed after the audio has been appended.
 */
#include "audio/wav_header.h"

#include <cstring>

#include "platform/env.h"

namespace yr {

namespace {

// The size must equal what BuildWavHeader puts out: 44 bytes, plus extra_len, plus 12 for a fact
// chunk. For A-law that is 44 + 2 + 12 = 58.
struct Layout {
    size_t size;
    uint16_t format_len;
    uint16_t format_tag;
    uint32_t bytes_per_second;
    uint16_t block_align;
    uint16_t bits_per_sample;
    // Bytes between bits per sample and "fact" or "data" (extra size field
    // and what follows it); 0 when the format block has none.
    size_t extra_len;
    uint16_t extra[2];
    bool has_fact;
};

const Layout &LayoutOf(WavKind kind) {
    static const Layout kPcm = {kPcmWavHeaderSize, 16, 1, 16000, 2, 16, 0, {0, 0}, false};
    static const Layout kAlaw = {kAlawWavHeaderSize, 18, 6, 8000, 1, 8, 2, {0, 0}, true};
    // At 8000 samples a second, blocks of 320 samples come 25 times a second, and 25 * 65 bytes
    // give the rate of 1625.
    static const Layout kGsm = {kGsmWavHeaderSize, 20, 49, 1625, 65, 0, 4, {2, 320}, true};
    static const Layout kG729 = {kG729WavHeaderSize, 16, 131, 1000, 10, 1, 0, {0, 0}, true};
    switch (kind) {
        case WavKind::kAlaw:
            return kAlaw;
        case WavKind::kGsm:
            return kGsm;
        case WavKind::kG729:
            return kG729;
        case WavKind::kPcm:
            break;
    }
    return kPcm;
}

// Writes numbers low byte first whatever the host's byte order. It keeps no end pointer, so the
// room must be checked beforehand, as BuildWavHeader does.
class Writer {
  public:
    explicit Writer(uint8_t *out) : p_(out) {}
    void Tag(const char *text) {
        const size_t n = std::strlen(text);
        std::memcpy(p_, text, n);
        p_ += n;
    }
    void U16(uint16_t v) {
        *p_++ = static_cast<uint8_t>(v);
        *p_++ = static_cast<uint8_t>(v >> 8);
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }

  private:
    uint8_t *p_;
};

void PutU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool WriteAt(File &file, int64_t offset, const uint8_t *data, size_t n) {
    return file.Seek(offset) && file.Write(data, n) == static_cast<int64_t>(n);
}

}  // namespace

size_t WavHeaderSize(WavKind kind) {
    return LayoutOf(kind).size;
}

uint32_t WavSampleCount(WavKind kind, uint32_t data_len) {
    switch (kind) {
        case WavKind::kPcm:
            return data_len / 2;
        case WavKind::kAlaw:
            return data_len;
        case WavKind::kGsm:
            // Dividing first leaves a partial block out: 700 bytes hold 10 whole blocks, so 3200
            // samples.
            return data_len / 65 * 320;
        case WavKind::kG729:
            return data_len / 10 * 80;
    }
    return 0;
}

size_t BuildWavHeader(WavKind kind, std::optional<uint32_t> data_len, uint8_t *out,
                      size_t capacity) {
    const Layout &l = LayoutOf(kind);
    if (capacity < l.size) return 0;
    const uint32_t data = data_len.value_or(0);
    Writer w(out);
    w.Tag("RIFF");
    // The RIFF length leaves out its own tag and field, 8 bytes: 1000 bytes of A-law give 1000 +
    // 58 - 8 = 1050.
    w.U32(data_len ? static_cast<uint32_t>(data + l.size - 8) : 0);
    w.Tag("WAVEfmt ");
    w.U32(l.format_len);
    w.U16(l.format_tag);
    w.U16(1);  // channels
    w.U32(8000);
    w.U32(l.bytes_per_second);
    w.U16(l.block_align);
    w.U16(l.bits_per_sample);
    for (size_t i = 0; i < l.extra_len / 2; ++i) w.U16(l.extra[i]);
    if (l.has_fact) {
        w.Tag("fact");
        w.U32(4);
        w.U32(data_len ? WavSampleCount(kind, data) : 0);
    }
    w.Tag("data");
    w.U32(data);
    return l.size;
}

bool HasPcmWavTags(const uint8_t *h, size_t n) {
    // The length test comes first so that the comparisons stay within n bytes. Finding "data" at
    // 36 requires a 16-byte format block with no fact chunk after it.
    return n >= kPcmWavHeaderSize && std::memcmp(h, "RIFF", 4) == 0 &&
           std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && std::memcmp(h + 36, "data", 4) == 0;
}

bool WriteWavHeader(File &file, WavKind kind, std::optional<uint32_t> data_len) {
    uint8_t header[kMaxWavHeaderSize];
    const size_t n = BuildWavHeader(kind, data_len, header, sizeof header);
    return WriteAt(file, 0, header, n);
}

bool FixWavHeader(File &file, WavKind kind) {
    const Layout &l = LayoutOf(kind);
    const int64_t pos = file.Tell();
    const int64_t length = file.Size();
    // A file shorter than its header is refused before the subtraction below could go negative.
    if (pos < 0 || length < static_cast<int64_t>(l.size)) return false;
    const uint32_t data = static_cast<uint32_t>(length - static_cast<int64_t>(l.size));
    uint8_t field[4];
    PutU32(field, static_cast<uint32_t>(length - 8));
    if (!WriteAt(file, 4, field, 4)) return false;
    if (l.has_fact) {
        PutU32(field, WavSampleCount(kind, data));
        // The header ends with the sample count, the "data" tag and the data length, 4 bytes each.
        // For A-law the count is therefore at 46 and the data length at 54.
        if (!WriteAt(file, static_cast<int64_t>(l.size) - 12, field, 4)) return false;
    }
    PutU32(field, data);
    if (!WriteAt(file, static_cast<int64_t>(l.size) - 4, field, 4)) return false;
    // Returns to the caller's position so that writing can go on there; after a failed write the
    // position is not restored.
    return file.Seek(pos);
}

}  // namespace yr

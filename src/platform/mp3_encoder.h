// MP3 encoding of 8 kHz mono 16-bit audio, the five steps the converter
// relies on: open, encode a chunk, flush, close, finish the file. LAME does
// the work; nothing of it shows outside this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace yr {

class Mp3Stream {
  public:
    // Constant bit rates LAME offers at 8 kHz (MPEG 2.5), in kbit/s.
    static constexpr int kMinKbps = 8;
    static constexpr int kMaxKbps = 64;

    // Opens a stream at the setting's bit rate in kbit/s, clamped to
    // kMinKbps..kMaxKbps (LAME takes the nearest rate it has); nullptr when
    // the encoder cannot be set up.
    static std::unique_ptr<Mp3Stream> Open(int16_t kbps);
    ~Mp3Stream();
    Mp3Stream(const Mp3Stream &) = delete;
    Mp3Stream &operator=(const Mp3Stream &) = delete;

    // At most this many samples go into one Encode.
    size_t samples_per_chunk() const { return samples_per_chunk_; }
    // Room that the output of one Encode or of Flush may need.
    size_t output_buffer_size() const { return output_buffer_size_; }
    int bitrate_kbps() const { return kbps_; }

    // Encodes n samples into out; *out_bytes receives the bytes produced,
    // which may be none. False on an encoder error.
    bool Encode(const int16_t *in, size_t n, uint8_t *out, size_t *out_bytes);
    // Ends the audio: the last frames go into out.
    bool Flush(uint8_t *out, size_t *out_bytes);
    // Releases the encoder; the tag frame of a flushed stream is kept for
    // FinishFile.
    void Close();
    // Writes the tag frame (LAME's Info frame: length, delay and padding)
    // over the placeholder at the start of the finished file at path.
    bool FinishFile(const char *path);

  private:
    Mp3Stream() = default;

    void *lame_ = nullptr;
    bool flushed_ = false;
    int kbps_ = 0;
    size_t samples_per_chunk_ = 0;
    size_t output_buffer_size_ = 0;
    std::vector<uint8_t> tag_;
};

}  // namespace yr

// The outputs that play nothing: a WAV file that is whole after every append,
// and the one that discards.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/sound_output.h"

namespace yr {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie");

constexpr size_t kHeaderBytes = 44;
constexpr unsigned kBytesPerSample = 2;
// The RIFF size (the file less 8 bytes) must fit in 32 bits.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - (kHeaderBytes - 8);

void Put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

bool WriteAt(int fd, const void *buf, size_t n, uint64_t at) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

class WavSink final : public SoundSink {
  public:
    explicit WavSink(int fd) : fd_(fd) {}
    ~WavSink() override { close(fd_); }

    bool WriteHeader() {
        uint8_t h[kHeaderBytes];
        std::memcpy(h, "RIFF", 4);
        Put32(h + 4, static_cast<uint32_t>(kHeaderBytes - 8));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        Put32(h + 16, 16);  // the fmt chunk's size
        Put16(h + 20, 1);   // PCM
        Put16(h + 22, 1);   // channels
        Put32(h + 24, kSoundRate);
        Put32(h + 28, kSoundRate * kBytesPerSample);
        Put16(h + 32, kBytesPerSample);  // block align
        Put16(h + 34, 8 * kBytesPerSample);
        std::memcpy(h + 36, "data", 4);
        Put32(h + 40, 0);
        return WriteAt(fd_, h, sizeof h, 0);
    }

    void Queue(const int16_t *samples, size_t bytes) override {
        if (bytes > kMaxData - data_) return;  // full: the rest is not kept
        if (!WriteAt(fd_, samples, bytes, kHeaderBytes + data_)) {
            // Cut off what a failed append left, so the sizes still describe the file.
            [[maybe_unused]] int r = ftruncate(fd_, static_cast<off_t>(kHeaderBytes + data_));
            return;
        }
        data_ += bytes;
        uint8_t size[4];
        Put32(size, static_cast<uint32_t>(kHeaderBytes - 8 + data_));
        WriteAt(fd_, size, 4, 4);
        Put32(size, static_cast<uint32_t>(data_));
        WriteAt(fd_, size, 4, 40);
    }

    int Queued() override { return 0; }

  private:
    int fd_;
    uint64_t data_ = 0;
};

class NullSink final : public SoundSink {
  public:
    void Queue(const int16_t *, size_t) override {}
    int Queued() override { return 0; }
};

}  // namespace

std::unique_ptr<SoundSink> OpenWavSink(const char *native_path) {
    int fd = open(native_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    auto sink = std::make_unique<WavSink>(fd);
    if (!sink->WriteHeader()) return nullptr;
    return sink;
}

std::unique_ptr<SoundSink> OpenNullSink() {
    return std::make_unique<NullSink>();
}

}  // namespace yr

// File handling shared by the converters of compressed formats, gain and
// mixing: the source is read in fixed units, the destination is created only
// once the source passed its checks and is deleted again when the conversion
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/env.h"

namespace yr {

// The source opened for reading; nullptr when either path is missing or the
// source cannot be opened.
std::unique_ptr<File> OpenSource(const char *src, const char *dst);

// Opens dst_path for writing from offset 0 (created when absent) and runs
// write(file), which leaves the file complete and cut to length. When write
// fails the destination is closed and deleted. Returns 0 or -1.
template <class Fn>
int16_t WriteDestination(const char *dst_path, Fn &&write) {
    Env *env = GetEnv();
    std::unique_ptr<File> dst = env->Open(dst_path, OpenMode::kOpenAlways);
    if (!dst) return -1;
    const bool ok = write(*dst);
    dst.reset();
    if (ok) return 0;
    env->Delete(dst_path);
    return -1;
}

// Hands out a file's bytes in units of one size, reading a few kilobytes at a
// time: 10-byte G.729 frames would otherwise cost a system call each.
class UnitReader {
  public:
    static constexpr size_t kBufferSize = 4096;

    UnitReader(File &file, size_t unit);
    // Points *data at the next unit and returns its length: the unit size,
    // fewer for the last piece of the file, 0 at the end, -1 on a read error.
    int64_t Next(const uint8_t **data);

  private:
    File &file_;
    size_t unit_;
    size_t capacity_;  // a whole number of units, so only the end is short
    size_t pos_ = 0;
    size_t len_ = 0;
    bool end_ = false;
    uint8_t buf_[kBufferSize];
};

// Collects small writes into writes of a few kilobytes.
class UnitWriter {
  public:
    static constexpr size_t kBufferSize = 4096;

    explicit UnitWriter(File &file) : file_(file) {}
    bool Put(const void *data, size_t n);
    // Writes what is held; the owner calls it before cutting the file.
    bool Flush();

  private:
    File &file_;
    size_t len_ = 0;
    uint8_t buf_[kBufferSize];
};

// Samples on disk are little-endian whatever the host.
inline void StoreSamples(const int16_t *in, size_t n, uint8_t *out) {
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(in[i]);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

inline void LoadSamples(const uint8_t *in, size_t n, int16_t *out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
}

}  // namespace yr

/*
 * Lets converters work in small units while the file sees larger reads and writes. The reader
 * serves units from one buffered read, then refills; the writer gathers pieces until the next one
 * does not fit, and its last bytes reach the file only through Flush.
 */
#include "audio/convert_util.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace yr {

std::unique_ptr<File> OpenSource(const char *src, const char *dst) {
    if (src == nullptr || dst == nullptr) return nullptr;
    return GetEnv()->Open(src, OpenMode::kRead);
}

UnitReader::UnitReader(File &file, size_t unit)
    : file_(file), unit_(unit), capacity_(kBufferSize / unit * unit) {
    assert(unit > 0 && unit <= kBufferSize);
}

// A refill overwrites the buffer, so *data holds good only until the next call.
int64_t UnitReader::Next(const uint8_t **data) {
    if (pos_ == len_) {
        if (end_) return 0;
        const int64_t got = file_.Read(buf_, capacity_);
        if (got < 0) return -1;
        pos_ = 0;
        len_ = static_cast<size_t>(got);
        // A short read counts as the end; no further read follows.
        end_ = len_ < capacity_;
        if (len_ == 0) return 0;
    }
    const size_t n = std::min(unit_, len_ - pos_);
    *data = buf_ + pos_;
    pos_ += n;
    return static_cast<int64_t>(n);
}

bool UnitWriter::Put(const void *data, size_t n) {
    if (len_ + n > kBufferSize) {
        if (!Flush()) return false;
        if (n > kBufferSize) return file_.Write(data, n) == static_cast<int64_t>(n);
    }
    std::memcpy(buf_ + len_, data, n);
    len_ += n;
    return true;
}

bool UnitWriter::Flush() {
    if (len_ == 0) return true;
    const bool ok = file_.Write(buf_, len_) == static_cast<int64_t>(len_);
    len_ = 0;
    return ok;
}

}  // namespace yr

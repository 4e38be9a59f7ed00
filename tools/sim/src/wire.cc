/*
 * Builds and parses packets that open with a magic marker, followed by a command, a little-endian
 * payload length and the payload; the data layout also carries a sub-command byte. The encoders
 * append fields to a byte vector in wire order. In the other direction, Cutter collects stream
 * bytes through Feed, and Next cuts one packet per call from the unread part of buf_, which begins
 * at start_. Call Next until it returns nullopt, then feed more.
 */
#include "sim/wire.h"

#include <algorithm>
#include <cstring>

namespace yrsim::wire {

namespace {

void PutHeadStart(Bytes &out) {
    out.insert(out.end(), kMagic, kMagic + kMagicSize);
}

// Both encoders write this result as the length field and copy that many bytes, so an oversized
// payload is truncated with a header that still matches it.
size_t CutLength(size_t n) {
    return std::min(n, kMaxPayload);
}

}  // namespace

// Low byte first: 0x1234 is stored as 34 12.
void PutU16(Bytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A read past the end yields 0, which callers cannot tell from a stored zero.
uint16_t GetU16(const Bytes &in, size_t at) {
    if (at + 2 > in.size()) return 0;
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

uint32_t GetU32(const Bytes &in, size_t at) {
    if (at + 4 > in.size()) return 0;
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[at + i];
    return v;
}

Bytes DataHeader(uint8_t cmd, uint8_t sub, uint16_t length) {
    Bytes out;
    out.reserve(kDataHeaderSize);
    PutHeadStart(out);
    out.push_back(cmd);
    out.push_back(sub);
    PutU16(out, length);
    return out;
}

Bytes EncodeData(uint8_t cmd, uint8_t sub, const Bytes &payload) {
    size_t n = CutLength(payload.size());
    Bytes out = DataHeader(cmd, sub, static_cast<uint16_t>(n));
    out.insert(out.end(), payload.begin(), payload.begin() + n);
    return out;
}

Bytes EncodeLogin(uint8_t cmd, const Bytes &payload) {
    size_t n = CutLength(payload.size());
    Bytes out;
    out.reserve(kLoginHeaderSize + n);
    PutHeadStart(out);
    out.push_back(cmd);
    PutU16(out, static_cast<uint16_t>(n));
    out.insert(out.end(), payload.begin(), payload.begin() + n);
    return out;
}

Bytes Encode(const Packet &p) {
    return p.layout == Layout::kLogin ? EncodeLogin(p.cmd, p.payload)
                                      : EncodeData(p.cmd, p.sub, p.payload);
}

Bytes EventPayload(uint16_t code, uint16_t channel, const Bytes &data) {
    Bytes out;
    out.reserve(5 + data.size());
    PutU16(out, code);
    PutU16(out, channel);
    out.push_back(static_cast<uint8_t>(std::min<size_t>(data.size(), 255)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes TextZ(std::string_view text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Without a NUL the text runs to the end of the payload.
std::string TextUntilNul(const Bytes &payload, size_t from) {
    if (from >= payload.size()) return {};
    auto begin = payload.begin() + static_cast<std::ptrdiff_t>(from);
    return std::string(begin, std::find(begin, payload.end(), 0));
}

void Cutter::Feed(const uint8_t *data, size_t size) {
    Compact();
    buf_.insert(buf_.end(), data, data + size);
}

void Cutter::Compact() {
    // Drop consumed bytes only now and then, so a stream of small packets does
    // not shift the buffer on every one.
    if (start_ > 0 && (start_ == buf_.size() || start_ >= 4096)) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

std::optional<Packet> Cutter::Next(Layout layout) {
    const uint8_t *begin = buf_.data() + start_;
    const uint8_t *end = buf_.data() + buf_.size();
    const uint8_t *magic = std::search(begin, end, kMagic, kMagic + kMagicSize);
    if (magic == end) {
        // Keep a tail that may be the start of a magic split across reads.
        size_t keep = std::min<size_t>(kMagicSize - 1, static_cast<size_t>(end - begin));
        while (keep > 0 && std::memcmp(end - keep, kMagic, keep) != 0) --keep;
        size_t drop = static_cast<size_t>(end - begin) - keep;
        skipped_ += drop;
        start_ += drop;
        return std::nullopt;
    }
    size_t skip = static_cast<size_t>(magic - begin);
    skipped_ += skip;
    start_ += skip;

    size_t header = layout == Layout::kLogin ? kLoginHeaderSize : kDataHeaderSize;
    // start_ already sits on the magic, so a retry after more input finds it at once and adds
    // nothing to skipped_.
    if (pending() < header) return std::nullopt;
    const uint8_t *h = buf_.data() + start_ + kMagicSize;
    Packet p;
    p.layout = layout;
    p.cmd = h[0];
    size_t length;
    if (layout == Layout::kLogin) {
        length = static_cast<size_t>(h[1] | (h[2] << 8));
    } else {
        p.sub = h[1];
        length = static_cast<size_t>(h[2] | (h[3] << 8));
    }
    // Nothing of an incomplete packet is consumed; the header is parsed again next time.
    if (pending() < header + length) return std::nullopt;
    const uint8_t *body = buf_.data() + start_ + header;
    p.payload.assign(body, body + length);
    start_ += header + length;
    return p;
}

}  // namespace yrsim::wire

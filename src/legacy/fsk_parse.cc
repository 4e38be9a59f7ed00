#include "legacy/fsk_parse.h"

#include <cstring>

namespace yr {

namespace {

constexpr uint8_t kSingleMessage = 0x04;
constexpr uint8_t kMultipleMessage = 0x80;
constexpr uint8_t kParamDateTime = 1;
constexpr uint8_t kParamNumber = 2;
constexpr uint8_t kParamName = 7;
constexpr size_t kDateTimeLen = 8;

// Copies at most capacity - 1 bytes and terminates.
void CopyText(char *dst, size_t capacity, const uint8_t *src, size_t n) {
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Date, time and number are digits: only the low nibble of each byte counts.
void ToDigits(char *s) {
    for (; *s; ++s) *s = static_cast<char>((*s & 0x0F) | 0x30);
}

FskParse ParseSingle(const uint8_t *work, size_t n, size_t h, size_t len, FskCallerId *out) {
    if (len < kDateTimeLen) {
        // The length byte is too small to be true: take what arrived instead.
        const size_t got = n - h - 1;
        if (got < 2) return FskParse::kSingleShort2;
        if (got - 2 < kDateTimeLen) return FskParse::kSingleShort1;
        len = got - 2;
    }
    CopyText(out->date_time, sizeof out->date_time, work + h + 2, kDateTimeLen);
    CopyText(out->number, sizeof out->number, work + h + 2 + kDateTimeLen, len - kDateTimeLen);
    return FskParse::kOk;
}

FskParse ParseMultiple(const uint8_t *work, size_t h, size_t len, FskCallerId *out) {
    if (h + 1 + len > kFskWorkSize) len = kFskWorkSize - (h + 1);
    for (size_t used = 0; used < len;) {
        const size_t p = h + 2 + used;
        if (p + 2 > kFskWorkSize) return FskParse::kParamPastEnd;
        const uint8_t type = work[p];
        const size_t plen = work[p + 1];
        if (p + 2 + plen > kFskWorkSize) return FskParse::kParamPastEnd;
        const uint8_t *value = work + p + 2;
        if (type == kParamDateTime)
            CopyText(out->date_time, sizeof out->date_time, value, plen);
        else if (type == kParamNumber)
            CopyText(out->number, sizeof out->number, value, plen);
        else if (type == kParamName)
            CopyText(out->name, sizeof out->name, value, plen);
        used += plen + 2;
    }
    return FskParse::kOk;
}

}  // namespace

FskParse ParseFskCallerId(const uint8_t work[kFskWorkSize], size_t n, FskCallerId *out,
                          FskChecksum *crc) {
    out->date_time[0] = out->number[0] = out->name[0] = '\0';
    if (n >= kFskWorkSize) n = kFskWorkSize - 1;
    size_t h = 0;
    while (h < n && work[h] != kSingleMessage && work[h] != kMultipleMessage) ++h;
    if (h == n) return FskParse::kNoHead;

    const size_t len = work[h + 1];
    // The message and its checksum must lie well inside the buffer.
    if (len + h + 2 >= 127 - h) return FskParse::kBadLength;
    unsigned sum = 0;
    for (size_t i = h; i <= h + len + 1; ++i) sum += work[i];
    crc->expected = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    crc->received = work[h + len + 2];
    crc->checked = true;

    const FskParse r = work[h] == kSingleMessage ? ParseSingle(work, n, h, len, out)
                                                 : ParseMultiple(work, h, len, out);
    if (r != FskParse::kOk) return r;
    // Numbers that say "private" (P) or "out of area" (O) are no numbers.
    const bool withheld = out->number[0] == 'P' || out->number[0] == 'O';
    ToDigits(out->date_time);
    ToDigits(out->number);
    if (withheld) out->number[0] = '\0';
    return FskParse::kOk;
}

}  // namespace yr

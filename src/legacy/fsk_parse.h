// The FSK caller-ID message as the exchange sends it: leading bytes, a type
// byte (0x04 single data message, 0x80 multiple data message), a length byte
// L, L message bytes and a checksum byte (the two's complement of the sum of
// type, length and message bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace yr {

inline constexpr size_t kFskWorkSize = 128;
inline constexpr size_t kFskDateTimeSize = 9;  // 8 characters and the NUL
inline constexpr size_t kFskTextSize = 129;    // number and name: 128 and the NUL

struct FskCallerId {
    char date_time[kFskDateTimeSize];
    char number[kFskTextSize];
    char name[kFskTextSize];
};

enum class FskParse {
    kOk,
    kNoHead,        // no type byte at all
    kBadLength,     // the message would not fit the work buffer
    kSingleShort2,  // single message too short to hold even its frame
    kSingleShort1,  // single message too short to hold the date and time
    kParamPastEnd,  // a parameter of a multiple message runs past the buffer
};

struct FskChecksum {
    bool checked = false;  // the message was found and its checksum computed
    uint8_t received = 0;
    uint8_t expected = 0;
};

// Parses the n bytes (n < 128) at the start of the 128-byte work buffer; the
// bytes after them are read as they are (the caller zeroes them). Nothing is
// read outside the work buffer or written outside out, whatever the bytes.
// A checksum mismatch is reported in *crc and parsing goes on.
FskParse ParseFskCallerId(const uint8_t work[kFskWorkSize], size_t n, FskCallerId *out,
                          FskChecksum *crc);

}  // namespace yr

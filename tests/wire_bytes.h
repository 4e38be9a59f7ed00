// Packets as bytes, written out by hand for the tests (not with the
// library's framing code, which is what they check).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yrtest {

using Bytes = std::vector<uint8_t>;

inline const Bytes kMagicBytes = {0x5F, 0x79, 0x72, 0x73, 0x63, 0x6B, 0x74, 0x00};

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A text and its NUL.
inline Bytes TextZ(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// The 12-byte data layout: magic, command, sub, little-endian length, payload.
inline Bytes Packet(uint8_t cmd, uint8_t sub, const Bytes &payload) {
    Bytes b = kMagicBytes;
    b.push_back(cmd);
    b.push_back(sub);
    b.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    b.push_back(static_cast<uint8_t>(payload.size() >> 8));
    return b + payload;
}

// A terminal event report: u16 code, u16 channel, u8 length, data.
inline Bytes EventPayload(uint16_t code, uint16_t channel, const Bytes &data) {
    Bytes b = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8),
               static_cast<uint8_t>(channel & 0xFF), static_cast<uint8_t>(channel >> 8),
               static_cast<uint8_t>(data.size())};
    return b + data;
}

}  // namespace yrtest

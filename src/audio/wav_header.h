// The WAV headers the library writes: PCM, A-law, GSM 06.10 and G.729, each
// a fixed layout of one size, 8 kHz mono.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace yr {

class File;

enum class WavKind { kPcm, kAlaw, kGsm, kG729 };

inline constexpr size_t kPcmWavHeaderSize = 44;
inline constexpr size_t kAlawWavHeaderSize = 58;
inline constexpr size_t kGsmWavHeaderSize = 60;
inline constexpr size_t kG729WavHeaderSize = 56;
inline constexpr size_t kMaxWavHeaderSize = 60;

size_t WavHeaderSize(WavKind kind);

// Samples held by data_len bytes of data (PCM: data_len / 2; GSM counts whole
// 65-byte blocks, G.729 whole 10-byte frames).
uint32_t WavSampleCount(WavKind kind, uint32_t data_len);

// Writes the header into out (at least WavHeaderSize bytes) and returns its
// size, or 0 when out is too small. Without data_len the RIFF, fact and data
// length fields are 0.
size_t BuildWavHeader(WavKind kind, std::optional<uint32_t> data_len, uint8_t *out,
                      size_t capacity);

// Whether the first bytes of a file carry the tags of a 44-byte PCM header.
bool HasPcmWavTags(const uint8_t *header, size_t n);

// Writes the header at offset 0 and leaves the position after it.
bool WriteWavHeader(File &file, WavKind kind, std::optional<uint32_t> data_len);

// Rewrites the length fields from the file's present length; the position is
// kept.
bool FixWavHeader(File &file, WavKind kind);

}  // namespace yr

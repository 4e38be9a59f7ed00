// The FSK transmit file: Bell 202 style at 1200 bits a second, a bit 1 at
// 1200 Hz and a bit 0 at 2200 Hz with continuous phase, as A-law samples at
// 8000 a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yr {

inline constexpr size_t kFskSineSize = 360;
inline constexpr size_t kFskSeizurePairs = 150;  // 0 then 1, each pair
inline constexpr size_t kFskMarkBits = 180;

// One period of the sine, one A-law code per degree.
const uint8_t *FskSineTable();

// Samples of one bit at a time, with the phase and the bit timing carried
// from bit to bit: 6, 7 and 7 samples for every three bits.
class FskModulator {
  public:
    void Bit(int bit, std::vector<uint8_t> &out);
    // A byte as a start bit 0, its eight bits least significant first and a
    // stop bit 1.
    void Byte(uint8_t byte, std::vector<uint8_t> &out);

  private:
    int phase_ = 0;      // degrees
    int remainder_ = 0;  // timing carried into the next bit
};

// The whole signal: the seizure when asked for, the mark bits, the data.
std::vector<uint8_t> FskTransmitSamples(bool seizure, const uint8_t *data, size_t n);

// Writes the signal to path (created, or rewritten and cut); false on failure.
bool WriteFskTransmitFile(const char *path, bool seizure, const uint8_t *data, size_t n);

}  // namespace yr

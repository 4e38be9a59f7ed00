// The ways a TCP stream arrives, for the targets that read one: whole, byte
// by byte, in 4-byte pieces, and split in two at a point the input chooses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline constexpr int kWays = 4;

// Calls fn(piece, length) for each piece of data in way 0..kWays-1; split
// (any value) picks the cut of way 3.
template <class Fn>
void ForEachPiece(const uint8_t *data, size_t size, int way, size_t split, Fn &&fn) {
    if (size == 0) return;
    if (way == 3) {
        size_t cut = split % (size + 1);
        if (cut) fn(data, cut);
        if (cut < size) fn(data + cut, size - cut);
        return;
    }
    size_t piece = way == 0 ? size : (way == 1 ? 1 : 4);
    for (size_t at = 0; at < size; at += piece)
        fn(data + at, piece < size - at ? piece : size - at);
}

}  // namespace fuzz

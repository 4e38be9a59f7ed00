// Recordings a terminal has from the start (yrsim --seed-recordings), so that
// a catalogue, an archive and playback have something to work on at once.
#pragma once

#include <ctime>

#include "sim/terminal.h"

namespace yrsim {

// Gives the terminal `count` finished A-law recordings of `seconds` each:
// the k-th on line k % lines, begun in the k-th of the `count` hours before
// `now`, its bytes generated from the terminal's identity and k (the same
// identity and k, the same bytes and number).
void SeedRecordings(Terminal &t, int count, int seconds, int lines, std::time_t now);

}  // namespace yrsim

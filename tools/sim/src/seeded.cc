/*
 * Fills a terminal with made-up recordings, one for each of the last count hours, spread over the
 * lines in turn. Everything variable comes from a seed made of the identity and the index, so the
 * same arguments give the same recordings.
 */
#include "sim/seeded.h"

#include <algorithm>
#include <string>

namespace yrsim {

namespace {

// FNV-1a, then a finaliser: stable across builds, unlike std::hash.
uint64_t Seed(const std::string &identity, int index) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : identity) h = (h ^ c) * 0x100000001B3ull;
    h ^= static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

}  // namespace

void SeedRecordings(Terminal &t, int count, int seconds, int lines, std::time_t now) {
    lines = std::clamp(lines, 1, Model::kChannels);
    seconds = std::max(seconds, 1);
    for (int k = 0; k < count; ++k) {
        const uint64_t seed = Seed(t.identity(), k);
        const int channel = k % lines;
        // Somewhere in its hour, over before the next begins where it fits.
        const int slack = std::max(1, 3600 - seconds);
        // With a count of 3, the hours begin 3, 2 and 1 hours before now.
        const std::time_t start = now - static_cast<std::time_t>(count - k) * 3600 +
                                  static_cast<std::time_t>(seed % static_cast<uint64_t>(slack));
        const bool outgoing = (seed >> 20) & 1;
        std::string number = outgoing ? "0" : "1";
        // Each digit reads the seed three bits further along.
        for (int d = 0; d < 10; ++d) number += static_cast<char>('0' + (seed >> (24 + 3 * d)) % 10);

        StoredFile f;
        f.time = static_cast<uint32_t>(start);
        // A-law takes 8000 bytes a second; the audio itself is generated when it is read.
        f.generated = GeneratedAudio{seed, static_cast<uint32_t>(seconds) * 8000};
        f.recording = RecordingInfo{
            f.time, static_cast<uint32_t>(seconds), channel, outgoing, number, "alaw"};
        t.AddStored(RecordingPath(channel, start, static_cast<int>((seed >> 8) % 1000)),
                    std::move(f));
    }
}

}  // namespace yrsim

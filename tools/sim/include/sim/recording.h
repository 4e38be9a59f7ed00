// Recordings as the simulated terminal keeps and lists them: the catalogue
// facts of each, the text line the catalogue search answers with, and audio
// made from a seed on demand, so that thousands of recordings cost no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "sim/wire.h"

namespace yrsim {

// What the catalogue says about a recording.
struct RecordingInfo {
    uint32_t start = 0;    // seconds since 1970 (UTC) when it began
    uint32_t seconds = 0;  // duration
    int channel = 0;       // line, 0..15
    bool outgoing = false;
    std::string number;           // the other party's digits
    std::string format = "alaw";  // alaw, adpcm, gsm, g729, speex or wav
};

// A-law audio of `size` bytes that exists only as its seed: a quiet tone whose
// pitch comes from the seed, with a little noise. Byte i depends only on the
// seed and i, so any range reads the same as the whole.
struct GeneratedAudio {
    uint64_t seed = 0;
    uint32_t size = 0;
};

// Appends bytes [offset, offset + n) of the generated audio (cut at its size).
void AppendGenerated(const GeneratedAudio &g, size_t offset, size_t n, Bytes &out);

// "\rec\yyyymmdd\cc_hhmmss_mmm.pcm" in the terminal's local time, as the
// terminal names its recordings.
std::string RecordingPath(int channel, std::time_t start, int millis);

// The format a file name's extension stands for ("" when it is no recording).
std::string FormatOfName(const std::string &name);
// A duration guessed from a file's size in a format.
uint32_t SecondsOfSize(const std::string &format, size_t size);

// One catalogue line: path (with backslashes), start, seconds, channel,
// direction, number, format and size, TAB-separated, "\n"-terminated.
std::string CatalogueLine(const std::string &path, const RecordingInfo &info, size_t size);

}  // namespace yrsim

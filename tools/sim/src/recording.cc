#include "sim/recording.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "sim/codecs.h"

namespace yrsim {

namespace {

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Tone periods in samples that divide a second evenly: 800, 500, 400 and 320 Hz.
constexpr std::array<int, 4> kPeriods = {10, 16, 20, 25};
constexpr int kMaxPeriod = 25;

}  // namespace

void AppendGenerated(const GeneratedAudio &g, size_t offset, size_t n, Bytes &out) {
    if (offset >= g.size) return;
    n = std::min(n, g.size - offset);
    const uint64_t h = Mix(g.seed);
    const int period = kPeriods[h % kPeriods.size()];
    const double amplitude = 500 + static_cast<double>((h >> 8) % 400);  // about -33 dBFS
    std::array<uint8_t, kMaxPeriod> tone{};
    for (int i = 0; i < period; ++i)
        tone[static_cast<size_t>(i)] = AlawEncode(
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * i / period))));
    // The noise flips the lowest code bit, one quantisation step, at random:
    // 64 bits of it per 64 bytes, fixed by the seed and the byte's position.
    out.reserve(out.size() + n);
    uint64_t bits = 0;
    for (size_t i = offset; i < offset + n; ++i) {
        if (i == offset || i % 64 == 0) bits = Mix(g.seed ^ Mix(i / 64)) >> (i % 64);
        out.push_back(static_cast<uint8_t>(tone[i % static_cast<size_t>(period)] ^ (bits & 1)));
        bits >>= 1;
    }
}

std::string RecordingPath(int channel, std::time_t start, int millis) {
    std::tm tm{};
    localtime_r(&start, &tm);
    char name[96];
    std::snprintf(name, sizeof name, "\\rec\\%04d%02d%02d\\%02d_%02d%02d%02d_%03d.pcm",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, channel, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, millis);
    return name;
}

std::string FormatOfName(const std::string &name) {
    static const std::array<std::pair<const char *, const char *>, 8> kByExtension = {{
        {"pcm", "alaw"},
        {"alaw", "alaw"},
        {"al", "alaw"},
        {"adpcm", "adpcm"},
        {"gsm", "gsm"},
        {"g729", "g729"},
        {"spx", "speex"},
        {"wav", "wav"},
    }};
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto &[e, format] : kByExtension)
        if (ext == e) return format;
    return "";
}

uint32_t SecondsOfSize(const std::string &format, size_t size) {
    // Bytes per second: A-law 8000, 4-bit ADPCM 4000, GSM 33 per 20 ms,
    // G.729 and narrow-band Speex at 8 kbit/s, WAV as 16-bit PCM after its header.
    if (format == "wav") return static_cast<uint32_t>(size > 44 ? (size - 44) / 16000 : 0);
    size_t rate = format == "adpcm"                       ? 4000
                  : format == "gsm"                       ? 1650
                  : format == "g729" || format == "speex" ? 1000
                                                          : 8000;
    return static_cast<uint32_t>(size / rate);
}

std::string CatalogueLine(const std::string &path, const RecordingInfo &info, size_t size) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    // The number is the one free text; nothing in it may split the line.
    std::string number = info.number;
    std::replace_if(
        number.begin(), number.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
        ' ');
    return p + "\t" + std::to_string(info.start) + "\t" + std::to_string(info.seconds) + "\t" +
           std::to_string(info.channel) + "\t" + (info.outgoing ? "out" : "in") + "\t" + number +
           "\t" + info.format + "\t" + std::to_string(size) + "\n";
}

}  // namespace yrsim

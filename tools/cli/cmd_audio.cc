// yrctl convert, mix, agc: the library's audio converters on local files.
#include <cstdio>
#include <string>

#include "yrctl.h"

namespace yrctl {

namespace {

using Converter = int16_t (*)(char *, char *);

// One row per direction: a row for alaw to wav does not cover wav to alaw, which needs its own.
struct Conversion {
    const char *from, *to;
    Converter fn;
};

// FROM and TO must both match a row exactly. Rows run with Run's default success code of 0, so a
// function that answers otherwise needs its own branch in CmdConvert.
const Conversion kConversions[] = {
    {"alaw", "wav", YR_AlawToWave},       {"wav", "alaw", YR_WaveToAlaw},
    {"alaw", "adpcm", YR_AlawToAdpcm},    {"adpcm", "alaw", YR_AdpcmToAlaw},
    {"wav-alaw", "gsm", YR_WavAlawToGsm}, {"gsm", "wav-alaw", YR_WavGsmToAlaw},
    {"speex", "wav", YR_SpxToWave},       {"wav", "speex", YR_WaveToSpx},
    {"g729", "wav", YR_G729ToWave},
};

// One library call makes MP3 from all these sources, so a row holds the type code for YR_XToMp3
// instead of a function.
struct Mp3Source {
    const char *from;
    uint8_t type;
};

const Mp3Source kMp3Sources[] = {
    {"alaw", YR_MP3_FROM_ALAW},
    {"adpcm", YR_MP3_FROM_ADPCM},
    {"gsm", YR_MP3_FROM_GSM},
    {"wav", YR_MP3_FROM_WAVE},
    {"wav-alaw", YR_MP3_FROM_ALAW_WAVE},
    {"wav-gsm", YR_MP3_FROM_GSM_WAVE},
    {"g729", YR_MP3_FROM_G729},
    {"wav-g729", YR_MP3_FROM_G729_WAVE},
};

// Checks the source, runs the converter, reports; 0 from the library is success.
int Run(const char *what, const std::string &in, const std::string &out,
        const std::function<int(char *, char *)> &fn, int ok = 0) {
    std::string src = LocalPath(in), dst = LocalPath(out);
    // The size is read before the converter runs, so the report shows the source as it was then,
    // and an unreadable source ends here with kFileError before fn is called.
    uint64_t size = 0;
    if (!FileSize(NativePath(src), size)) {
        std::fprintf(stderr, "yrctl: cannot read %s\n", NativePath(src).c_str());
        return kFileError;
    }
    std::vector<char> s = Writable(src), d = Writable(dst);
    int rc = fn(s.data(), d.data());
    uint64_t written = 0;
    // The expected code alone is not enough, the output must exist too. A converter that returns 0
    // but leaves no file is reported as "failed (0)".
    if (rc != ok || !FileSize(NativePath(dst), written)) {
        std::printf("%s %s -> %s: failed (%d)\n", what, src.c_str(), dst.c_str(), rc);
        return kRefused;
    }
    std::printf("%s %s -> %s: %llu bytes -> %llu bytes\n", what, src.c_str(), dst.c_str(),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(written));
    return kOk;
}

}  // namespace

// The converters work while the library is started.
int CmdConvert(const Args &a) {
    // The session lives until the function returns, so the library stays started through Run. The
    // names are looked up only after the start, so a failed start is reported ahead of an unknown
    // conversion.
    Session session(a);
    if (int e = session.Start()) return e;
    const std::string &from = a.pos[0], &to = a.pos[1];
    std::string what = "convert " + from + " " + to;
    for (const Conversion &c : kConversions)
        if (from == c.from && to == c.to) return Run(what.c_str(), a.pos[2], a.pos[3], c.fn);
    // Kept out of the table because success is 1 here, which Run has to be told.
    if (from == "g729" && to == "wav-g729")
        return Run(what.c_str(), a.pos[2], a.pos[3], YR_AddWavHeader, 1);
    if (to == "mp3") {
        double kbps = 32;
        if (!a.Number("--kbps", kbps)) return kUsage;
        // A source that is not listed falls out of the loop and reaches the usage error below.
        for (const Mp3Source &m : kMp3Sources)
            if (from == m.from)
                return Run(what.c_str(), a.pos[2], a.pos[3], [&](char *s, char *d) {
                    return YR_XToMp3(s, m.type, d, static_cast<int16_t>(kbps));
                });
    }
    std::fprintf(stderr, "yrctl convert: no conversion from '%s' to '%s' (see --help)\n",
                 from.c_str(), to.c_str());
    return kUsage;
}

int CmdMix(const Args &a) {
    Session session(a);
    if (int e = session.Start()) return e;
    // Run checks only the first source, so the second one is checked here.
    std::string second = LocalPath(a.pos[1]);
    uint64_t size = 0;
    if (!FileSize(NativePath(second), size)) {
        std::fprintf(stderr, "yrctl: cannot read %s\n", NativePath(second).c_str());
        return kFileError;
    }
    std::vector<char> b = Writable(second);
    int16_t mode = a.Has("--adpcm") ? 1 : 0;
    return Run("mix", a.pos[0], a.pos[2],
               [&](char *s, char *d) { return YR_MixFile(s, b.data(), d, mode); });
}

int CmdAgc(const Args &a) {
    const std::string &kind = a.pos[0];
    Converter fn = kind == "alaw"       ? YR_AlawAGC
                   : kind == "alaw-wav" ? YR_AlawToWaveAGC
                   : kind == "wav-alaw" ? YR_WaveToAlawAGC
                                        : nullptr;
    // An unknown KIND is refused before the library is started.
    if (!fn) {
        std::fprintf(stderr, "yrctl agc: KIND is alaw, alaw-wav or wav-alaw\n");
        return kUsage;
    }
    Session session(a);
    if (int e = session.Start()) return e;
    return Run(("agc " + kind).c_str(), a.pos[1], a.pos[2], fn);
}

}  // namespace yrctl

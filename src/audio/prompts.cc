// The prompt and tone files are generated rather than carried: DTMF bursts of
// 796 samples centred in their file, and cadenced single tones.
#include "audio/prompts.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/g711.h"
#include "platform/env.h"
#include "platform/path.h"

namespace yr {

namespace {

constexpr uint32_t kDtmfBurst = 796;   // about 100 ms
constexpr double kDtmfLevel = 7000.0;  // each of the two tones
constexpr double kToneLevel = 10000.0;

const PromptInfo kPrompts[kPromptCount] = {
    {"\\pcm0.pcm", 1236, 941, 1336, kDtmfBurst},
    {"\\pcm1.pcm", 1392, 697, 1209, kDtmfBurst},
    {"\\pcm2.pcm", 1410, 697, 1336, kDtmfBurst},
    {"\\pcm3.pcm", 1410, 697, 1477, kDtmfBurst},
    {"\\pcm4.pcm", 1410, 770, 1209, kDtmfBurst},
    {"\\pcm5.pcm", 1391, 770, 1336, kDtmfBurst},
    {"\\pcm6.pcm", 1373, 770, 1477, kDtmfBurst},
    {"\\pcm7.pcm", 1373, 852, 1209, kDtmfBurst},
    {"\\pcm8.pcm", 1373, 852, 1336, kDtmfBurst},
    {"\\pcm9.pcm", 1354, 852, 1477, kDtmfBurst},
    {"\\pcmA.pcm", 1392, 697, 1633, kDtmfBurst},
    {"\\pcmB.pcm", 1391, 770, 1633, kDtmfBurst},
    {"\\pcmC.pcm", 1409, 852, 1633, kDtmfBurst},
    {"\\pcmD.pcm", 1428, 941, 1633, kDtmfBurst},
    {"\\star.pcm", 1392, 941, 1209, kDtmfBurst},
    {"\\end.pcm", 1410, 941, 1477, kDtmfBurst},
    {"\\back.pcm", 40007, 450, 0, 8000},   // 1 s on, 4 s off
    {"\\dial.pcm", 40000, 450, 0, 40000},  // continuous
    {"\\silence.pcm", 4000, 0, 0, 0},
    {"\\busy1.pcm", 5601, 440, 0, 2800},   // 0.35 s on, 0.35 s off
    {"\\busy2.pcm", 11202, 450, 0, 5600},  // 0.7 s on, 0.7 s off
    {"\\other.pcm", 16000, 450, 0, 8000},  // 1 s on, 1 s off
};

bool IsDtmf(const PromptInfo &p) {
    return p.high_hz != 0;
}

}  // namespace

const PromptInfo &PromptTable(int index) {
    return kPrompts[index];
}

std::vector<uint8_t> PromptBytes(int index) {
    const PromptInfo &p = kPrompts[index];
    std::vector<int16_t> pcm(p.bytes, 0);
    // DTMF bursts sit in the middle; cadenced tones start at sample 0 and the
    // odd samples a count leaves over are silence at the end.
    uint32_t start = IsDtmf(p) ? (p.bytes - p.tone_samples) / 2 : 0;
    const double two_pi = 2.0 * M_PI;
    for (uint32_t n = 0; n < p.tone_samples && start + n < p.bytes; ++n) {
        double t = static_cast<double>(n) / 8000.0;
        double v;
        if (IsDtmf(p))
            v = kDtmfLevel * (std::sin(two_pi * p.low_hz * t) + std::sin(two_pi * p.high_hz * t));
        else
            v = kToneLevel * std::sin(two_pi * p.low_hz * t);
        pcm[start + n] = static_cast<int16_t>(std::lrint(v));
    }
    std::vector<uint8_t> out(p.bytes);
    LinearToAlaw(pcm.data(), pcm.size(), out.data(), out.size());
    return out;
}

int SaveResToFile(int resource_id, const char * /*resource_type*/, const char *path) {
    int index = resource_id - kFirstPromptResource;
    if (index < 0 || index >= kPromptCount) return 0;
    std::vector<uint8_t> bytes = PromptBytes(index);
    auto file = GetEnv()->Open(path, OpenMode::kCreateAlways);
    if (!file) return 0;
    if (file->Write(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) return 0;
    return 1;
}

void WritePromptFiles() {
    Env *env = GetEnv();
    char folder[300];
    std::snprintf(folder, sizeof folder, "%s\\PcmVoice", kWindowsFolder);
    env->CreateFolder(folder);
    for (int i = 0; i < kPromptCount; ++i) {
        char path[320];
        std::snprintf(path, sizeof path, "%s%s", folder, kPrompts[i].file_name);
        if (env->Open(path, OpenMode::kRead)) continue;  // an existing file is kept
        SaveResToFile(kFirstPromptResource + i, "PCM", path);
    }
}

}  // namespace yr

// The 22 prompt and tone files that the legacy play calls open by name.
#pragma once

#include <cstdint>
#include <vector>

namespace yr {

inline constexpr int kPromptCount = 22;
inline constexpr int kFirstPromptResource = 130;

struct PromptInfo {
    const char *file_name;  // with its leading backslash
    uint32_t bytes;
    uint16_t low_hz;        // first (or only) frequency, 0 for silence
    uint16_t high_hz;       // second DTMF frequency, 0 for a single tone
    uint32_t tone_samples;  // for cadenced tones: the tone part; DTMF: the burst
};

const PromptInfo &PromptTable(int index);

// The A-law bytes of resource 130 + index.
std::vector<uint8_t> PromptBytes(int index);

// Writes the resource to path (replacing any file): 1 done, 0 failed.
int SaveResToFile(int resource_id, const char *resource_type, const char *path);

// "C:\Windows\PcmVoice": the folder, and each file not already present.
void WritePromptFiles();

}  // namespace yr

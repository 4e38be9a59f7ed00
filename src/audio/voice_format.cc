/*
 * Keeps the library-wide voice format and the block size belonging to it, and maps format codes to
 * block sizes and WAV headers. YR_SetVoiceCompress checks a code with IsVoiceCode before it stores
 * anything, so a refused code leaves both values as they were.
 */
#include "audio/voice_format.h"

#include "core/globals.h"
#include "core/log.h"
#include "yrsocket.h"

namespace yr {

std::atomic<int16_t> VoiceCompress{kVoiceG729};
// The load value matches no result of VoiceBlockSizeFor: G.729 is in force from the start, but its
// 500 applies only after YR_SetVoiceCompress has been called with 3.
std::atomic<uint32_t> VoiceBlockSize{16000};

bool IsVoiceCode(int16_t code) {
    switch (code) {
        case kVoiceAlaw:
        case kVoiceAdpcm:
        case kVoiceG729:
        case kVoiceGsm:
        case kVoiceSpeex:
            return true;
        default:
            return false;
    }
}

uint32_t VoiceBlockSizeFor(int16_t code) {
    switch (code) {
        case kVoiceAlaw:
            return 4000;
        case kVoiceAdpcm:
            return 2000;
        case kVoiceGsm:
            return 910;  // 14 frames of 65 bytes
        default:
            return 500;  // G.729 and Speex
    }
}

std::optional<WavKind> VoiceWavKind(int16_t code) {
    switch (code) {
        case kVoiceAlaw:
            return WavKind::kAlaw;
        case kVoiceG729:
            return WavKind::kG729;
        case kVoiceGsm:
            return WavKind::kGsm;
        default:
            return std::nullopt;
    }
}

}  // namespace yr

extern "C" YR_API int16_t YR_SetVoiceCompress(int16_t code) {
    yr::WriteSockLog(yr::kTagCore, "YR_SetVoiceCompress");
    if (!yr::LibraryIsOpen()) return -1;
    if (!yr::IsVoiceCode(code)) {
        yr::WriteSockLog(yr::kTagCore, "YR_SetVoiceCompress rate error");
        return -1;
    }
    yr::VoiceCompress.store(code);
    yr::VoiceBlockSize.store(yr::VoiceBlockSizeFor(code));
    yr::WriteSockLog(yr::kTagCore, "YR_SetVoiceCompress ok");
    return 0;
}

// The sound card's volume, and the two calls that do nothing.
#include "platform/sound_output.h"
#include "yrsocket.h"

using namespace yr;

extern "C" YR_API int16_t YR_GetSoundCardVolume(void) {
    uint32_t word = 0;
    if (!GetWaveOutVolume(&word)) return -1;
    // Averages the high bytes of the two channel words, giving 0 to 255: 0xFFFF8000 gives (255 +
    // 128) / 2 = 191.
    return static_cast<int16_t>((((word >> 24) & 0xFF) + ((word >> 8) & 0xFF)) / 2);
}

extern "C" YR_API int16_t YR_SetSoundCardVolume(int32_t volume) {
    uint32_t word = 0;
    if (!GetWaveOutVolume(&word)) return -1;
    uint32_t high = static_cast<uint32_t>(volume) & 0xFF;
    // Both channels get the same high byte and keep their low bytes: 0x12345678 with volume 128
    // becomes 0x80348078.
    word = (word & 0x00FF00FFu) | high << 8 | high << 24;
    return SetWaveOutVolume(word) ? 0 : -1;
}

extern "C" YR_API int32_t YR_PlaySoundFile(int32_t) {
    return 1;
}

extern "C" YR_API int32_t YR_StopPlaySoundFile(void) {
    return 1;
}

// Dials a digit string by playing one prompt file per digit.
#include <cstdio>
#include <cstring>

#include "legacy/channel_call.h"
#include "legacy/voice_state.h"
#include "yrsocket.h"

using namespace yr;

namespace {

constexpr size_t kMaxDigits = 64;

// The prompt file of a dial character, or null for one that is skipped.
const char *DigitFile(char d, char *own, size_t size) {
    if ((d >= '0' && d <= '9') || (d >= 'A' && d <= 'D') || (d >= 'a' && d <= 'd')) {
        // The files are named in upper case, and names here are case-sensitive.
        std::snprintf(own, size, "\\pcm%c.pcm", d >= 'a' ? d - 'a' + 'A' : d);
        return own;
    }
    switch (d) {
        case '*':
            return "\\star.pcm";
        case '#':
            return "\\end.pcm";
        case ',':
            return "\\silence.pcm";
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" YR_API int16_t YR_GenerateDTMFString(int16_t channel, char *digits) {
    ChannelCall call(channel, "YR_GenerateDTMFString");
    ChannelInfo *c = call.Check();
    if (!c || !digits || strnlen(digits, kMaxDigits) >= kMaxDigits) return -1;
    FlagClaim claim;
    if (!claim.Take(*c, kFlagPlaying)) return call.Refuse("YR_GenerateDTMFString playing");

    c->play.usIndexCount = 0;
    const size_t n = std::strlen(digits);
    // Each digit's file, then two pauses to end on.
    for (size_t i = 0; i < n + 2; ++i) {
        char own[16];
        const char *file = i < n ? DigitFile(digits[i], own, sizeof own) : "\\silence.pcm";
        if (!file) continue;
        char path[300];
        PromptPath(file, path, sizeof path);
        switch (AddIndexFile(*c, path)) {
            case IndexAdd::kFull:
                return call.Refuse("YR_GenerateDTMFString file max error");
            case IndexAdd::kTooLong:
                return call.Refuse("YR_GenerateDTMFString path too long");
            case IndexAdd::kAdded:
                break;
        }
    }
    if (c->play.usIndexCount == 0) return call.Refuse("YR_GenerateDTMFString start error");
    c->play.usIndexPos = 0;
    BeginPlay(*c, kPlayDtmfString, kNoUserValue, 0, true);
    return call.Started(claim);
}

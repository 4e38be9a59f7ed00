// Plays of lists: the channel's index file list, and the library-wide index
// buffer list that every channel shares.
#include <atomic>
#include <cstdint>

#include "legacy/channel_call.h"
#include "legacy/voice_state.h"
#include "yrsocket.h"

using namespace yr;

namespace {

constexpr uint16_t kIndexBufferCount = 256;

struct IndexBuffer {
    uint32_t address;
    uint32_t value;
};

// One list for the whole library, not one per channel: filling or emptying it changes what the
// next YR_StartPlayIndexBuffer finds, whichever channel that is on.
IndexBuffer g_index_buffers[kIndexBufferCount];
std::atomic<uint16_t> g_index_buffer_count{0};

}  // namespace

extern "C" YR_API int16_t YR_InitPlayIndexFile(int16_t channel) {
    ChannelCall call(channel, "YR_InitPlayIndexFile");
    ChannelInfo *c = call.Check();
    if (!c || (c->usChannelFlags & kFlagPlaying)) return -1;
    // Only the count is reset; old paths stay until overwritten. YR_StartPlaySignal keeps its
    // repeat count in this same field, so a file list has to be begun anew here after a signal
    // play.
    c->play.usIndexCount = 0;
    return call.Ok();
}

extern "C" YR_API int16_t YR_AddPlayIndexFile(int16_t channel, char *path) {
    ChannelCall call(channel, "YR_AddPlayIndexFile");
    // Refused during a play, so the list cannot grow under it. A null path is turned down below
    // without a log text.
    ChannelInfo *c = call.CheckBit(&ChannelInfo::usChannelFlags, kFlagPlaying, false,
                                   "YR_AddPlayIndexFile playing");
    if (!c) return -1;
    if (!path) return -1;
    switch (AddIndexFile(*c, path)) {
        case IndexAdd::kFull:
            return call.Refuse("YR_AddPlayIndexFile file number max");
        case IndexAdd::kTooLong:
            return call.Refuse("YR_AddPlayIndexFile path too long");
        case IndexAdd::kAdded:
            break;
    }
    return call.Ok();
}

extern "C" YR_API int16_t YR_StartPlayIndexFile(int16_t channel, int8_t option) {
    ChannelCall call(channel, "YR_StartPlayIndexFile");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagPlaying, "YR_StartPlayIndexFile playing");
    if (!c) return -1;
    if (c->play.usIndexCount == 0) return call.Refuse("YR_StartPlayIndexFile no filename");
    // The list itself is kept, so another start without a new YR_InitPlayIndexFile plays the same
    // files from the first one.
    c->play.usIndexPos = 0;
    // No file is handed over: the list holds paths, and none of them is opened by this start.
    BeginPlay(*c, kPlayIndexFiles, kNoUserValue, option, true);
    return call.Started(claim);
}

extern "C" YR_API int16_t YR_InitPlayIndexBuffer(void) {
    ChannelCall call = ChannelCall::NoChannel("YR_InitPlayIndexBuffer");
    // The entries stay in the array; the next adds overwrite them from slot 0.
    g_index_buffer_count = 0;
    return call.Ok();
}

extern "C" YR_API int16_t YR_AddPlayIndexBuffer(uint32_t address, uint32_t value) {
    ChannelCall call = ChannelCall::NoChannel("YR_AddPlayIndexBuffer");
    const uint16_t n = g_index_buffer_count;
    // The last slot is 255; with 256 entries stored the add is refused and the list stays as it
    // was.
    if (n >= kIndexBufferCount) return call.Refuse("YR_AddPlayIndexBuffer file number max");
    // The entry is filled before the count rises, so the count does not cover a slot that is still
    // unwritten.
    g_index_buffers[n] = {address, value};
    g_index_buffer_count = static_cast<uint16_t>(n + 1);
    return call.Ok();
}

extern "C" YR_API int16_t YR_StartPlayIndexBuffer(int16_t channel, uint32_t value, uint16_t width,
                                                  int8_t option) {
    ChannelCall call(channel, "YR_StartPlayIndexBuffer");
    FlagClaim claim;
    ChannelInfo *c = call.CheckClaim(claim, kFlagPlaying, "YR_StartPlayIndexBuffer playing");
    if (!c) return -1;
    // A zero value, a zero width or an empty list returns -1 without a log text.
    if (value == 0 || width == 0 || g_index_buffer_count == 0) return -1;
    ChannelPlay &p = c->play;
    p.ulIndexValue = value;
    p.usIndexWidth = width;
    p.usIndexWork = 0;
    p.ulIndexWork = 0;
    // The only start of a list that leaves the codec unprepared: false here keeps whatever codec
    // state the channel's last play left behind.
    BeginPlay(*c, kPlayIndexBuffers, kNoUserValue, option, false);
    return call.Started(claim);
}

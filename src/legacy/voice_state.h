// What the play and record starts and stops share: the claim of the channel's
// play or record, the fields every start sets, the codec preparation, the file
// hand-over under ChannelLock, and the index file list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "legacy/channel_call.h"
#include "legacy/channel_info.h"
#include "platform/env.h"

namespace yr {

// The running fields, counters, start tick and (when asked) the codec of a
// play start; the file, if any, is handed to the record under ChannelLock.
void BeginPlay(ChannelInfo &c, uint16_t kind, uintptr_t user, int8_t option, bool prepare_codec,
               std::unique_ptr<File> file = nullptr);
// The same for a record start, with the gain state prepared.
void BeginRecord(uint16_t channel, uint16_t kind, uint32_t limit, int8_t option,
                 std::unique_ptr<File> file = nullptr);
// Ends a play: the file closed, the playing bit and the active byte cleared.
// False when nothing played.
bool EndPlay(ChannelInfo &c);
// The stop entry points of a play: EndPlay, or the refusal text.
int16_t StopPlayCall(int16_t channel, const char *name, const char *not_playing);
// Opens path for a start; on failure logs fail_fmt (a text with one %s) with
// the path.
std::unique_ptr<File> OpenForStart(const ChannelCall &call, const char *path, OpenMode mode,
                                   const char *fail_fmt);
// Ends a record: the bit cleared; the file is handed back to be finished,
// with the WAV header it was started with (none for other kinds).
struct EndedRecord {
    std::unique_ptr<File> file;
    std::optional<WavKind> header;
};
EndedRecord EndRecord(ChannelInfo &c);

// The circular buffer's usable size: whole voice blocks.
uint32_t UsableCircleSize(uint32_t size);

// An offset rounded down to a whole GSM block.
uint32_t GsmBlockOffset(uint32_t offset);

enum class IndexAdd { kAdded, kFull, kTooLong };
// Appends a path to the index file list; paths that do not fit an entry are
// refused rather than cut.
IndexAdd AddIndexFile(ChannelInfo &c, const char *path);

// "C:\Windows\PcmVoice" followed by name (with its leading backslash).
void PromptPath(const char *name, char *out, size_t size);

}  // namespace yr

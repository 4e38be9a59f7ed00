// The terminal's own formats: its catalogue result, its line events and its
// records. Everything else in the console works on these plain values, so a
// terminal of another kind needs only another adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yrconsole {

// One recording as the terminal's catalogue lists it.
struct CatalogueEntry {
    std::string remote;  // the terminal's path, backslashes
    int64_t start = 0;   // seconds since 1970
    int duration = 0;    // seconds
    int line = 0;
    std::string direction;  // "in" or "out"
    std::string number;
    std::string format;  // "alaw", "adpcm", "gsm", "g729", "speex", "wav"
    int64_t size = 0;    // bytes
};

// The entries of a catalogue result; lines that do not parse are counted in
// *bad and skipped.
std::vector<CatalogueEntry> ParseCatalogue(std::string_view text, int *bad = nullptr);

// What a line event means for the board and the archive.
struct LineEffect {
    const char *kind;     // "RING", "CID", "CALL_IN", ...
    const char *state;    // the line's new state, or nullptr: unchanged
    bool sets_caller;     // the data is the caller's (or dialled) number
    bool adds_dtmf;       // the data is a digit of the call
    bool clears_call;     // a new call begins: caller and digits start afresh
    bool recording_done;  // a recording is finished and can be fetched
};

// The effect of a line event code; nullopt when it is no line event.
std::optional<LineEffect> LineEvent(uint16_t code);
// The same by its kind ("RING", ...), as another console relays it.
std::optional<LineEffect> LineEventByKind(std::string_view kind);

// The text of an event's data: up to the first NUL, control bytes dropped.
std::string EventText(const uint8_t *data, size_t length);

// Line count from the terminal's hardware record; 0 when it does not say.
int LineCountFromHardware(const uint8_t *data, size_t length);

// The identity from the terminal's identity answer.
std::string IdentityFromAnswer(const uint8_t *data, size_t length);

// A file name from a terminal path that is safe to use in a local folder:
// its last part only, no "..", no separators or control bytes; empty when
// nothing usable is left.
std::string SafeFileName(std::string_view remote);

}  // namespace yrconsole

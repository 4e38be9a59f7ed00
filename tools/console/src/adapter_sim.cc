// The formats of our terminal simulator (and of terminals that speak like it),
// as written down in the README.
#include <array>
#include <charconv>

#include "adapter.h"
#include "yrsocket.h"

namespace yrconsole {

namespace {

// Turns the terminal's catalogue text, line events and binary answers into the console's plain
// values. ParseCatalogue cuts the text into lines and ParseLine accepts or refuses each one whole,
// so no half-filled entry gets out. LineEvent and LineEventByKind search one table, by code or by
// kind, and so give the same effect for the same event. Nothing here keeps state between calls.
constexpr size_t kFields = 8;
constexpr size_t kHardwareLinesAt = 52;
// Bounds both a count (1 to 16) and a line number in the catalogue (0 to 15).
constexpr int kMaxLines = 16;

const char *const kFormats[] = {"alaw", "adpcm", "gsm", "g729", "speex", "wav"};

bool Number(std::string_view s, int64_t &out) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The end check refuses "12x", and a minus sign parses but fails the last test. A value too
    // large for 64 bits sets r.ec. out may have been written although the result is false.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && out >= 0;
}

bool KnownFormat(std::string_view f) {
    for (const char *k : kFormats)
        if (f == k) return true;
    return false;
}

// Empty text passes, so a call without a number is still listed.
bool Digits(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+')) return false;
    return true;
}

std::optional<CatalogueEntry> ParseLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::array<std::string_view, kFields> f;
    size_t n = 0;
    while (n < kFields) {
        size_t tab = line.find('\t');
        f[n++] = line.substr(0, tab);
        // No tab left means this was the last field; emptying line lets the check below tell it
        // from text left over.
        if (tab == std::string_view::npos) {
            line = {};
            break;
        }
        line.remove_prefix(tab + 1);
    }
    // Refuses a line with fewer than eight fields and one with text after the eighth.
    if (n != kFields || !line.empty()) return std::nullopt;
    CatalogueEntry e;
    int64_t seconds = 0, channel = 0;
    if (f[0].empty() || f[0].find('\\') == std::string_view::npos) return std::nullopt;
    if (!Number(f[1], e.start) || !Number(f[2], seconds) || !Number(f[3], channel) ||
        !Number(f[7], e.size))
        return std::nullopt;
    // Checked while both are still 64 bits wide, so the casts to int below cannot change the
    // value.
    if (channel >= kMaxLines || seconds > INT32_MAX) return std::nullopt;
    if (f[4] != "in" && f[4] != "out") return std::nullopt;
    if (!Digits(f[5]) || !KnownFormat(f[6])) return std::nullopt;
    // The fields are views into the caller's text; assigning them to strings copies them, so the
    // entry may outlive that text.
    e.remote = f[0];
    e.duration = static_cast<int>(seconds);
    e.line = static_cast<int>(channel);
    e.direction = f[4];
    e.number = f[5];
    e.format = f[6];
    return e;
}

// The kind doubles as the search key of LineEventByKind, where the first match wins, so it must be
// unique. Where sets_caller and clears_call are both set, as for the two caller-ID events, the
// clearing has to come first or it would wipe the new number.
struct EventRow {
    uint16_t code;
    LineEffect effect;
};

// kind, state, sets_caller, adds_dtmf, clears_call, recording_done
const EventRow kLineEvents[] = {
    {YR_SOCKET_ON_RING, {"RING", "ringing", false, false, false, false}},
    {YR_SOCKET_ON_CID_FSK, {"CID", "ringing", true, false, true, false}},
    {YR_SOCKET_ON_CID_DTMF, {"CID_DTMF", "ringing", true, false, true, false}},
    {YR_SOCKET_ON_CALL_IN, {"CALL_IN", nullptr, true, false, false, false}},
    {YR_SOCKET_CALL_IN_NO_ANSWER, {"CALL_IN_NO_ANSWER", "idle", true, false, false, false}},
    {YR_SOCKET_ON_CALL_OUT, {"CALL_OUT", nullptr, true, false, false, false}},
    {YR_SOCKET_ON_HOOK_OFF, {"HOOK_OFF", "offhook", false, false, false, false}},
    {YR_SOCKET_ON_HOOK_ON, {"HOOK_ON", "idle", false, false, false, false}},
    {YR_SOCKET_ON_DTMF, {"DTMF", nullptr, false, true, false, false}},
    {YR_SOCKET_ON_RECORDING, {"RECORDING", "recording", false, false, false, false}},
    {YR_SOCKET_ON_REC_FILE, {"REC_FILE", nullptr, false, false, false, true}},
    {YR_SOCKET_ON_RECORD_IDLE, {"RECORD_IDLE", "idle", false, false, false, false}},
    {YR_SOCKET_ON_FLASH_TRANS_OUT, {"FLASH", nullptr, false, false, false, false}},
    {YR_SOCKET_ON_DIGITAL_EXTENSION, {"EXTENSION", nullptr, false, false, false, false}},
};

}  // namespace

std::vector<CatalogueEntry> ParseCatalogue(std::string_view text, int *bad) {
    std::vector<CatalogueEntry> out;
    int wrong = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Each round removes at least one byte, so the loop ends.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // A last line without its "\n" is a cut result: not to be trusted.
        if (nl == std::string_view::npos) {
            // For "A\nB" with a valid A the result is one entry and a *bad of 1, even if B would
            // parse.
            ++wrong;
            break;
        }
        // Blank lines are neither entries nor errors.
        if (line.empty() || line == "\r") continue;
        if (auto e = ParseLine(line))
            out.push_back(std::move(*e));
        else
            ++wrong;
    }
    if (bad) *bad = wrong;
    return out;
}

std::optional<LineEffect> LineEvent(uint16_t code) {
    for (const EventRow &r : kLineEvents)
        if (r.code == code) return r.effect;
    return std::nullopt;
}

std::optional<LineEffect> LineEventByKind(std::string_view kind) {
    for (const EventRow &r : kLineEvents)
        if (kind == r.effect.kind) return r.effect;
    return std::nullopt;
}

std::string EventText(const uint8_t *data, size_t length) {
    std::string s;
    for (size_t i = 0; i < length && data[i] != 0; ++i)
        if (data[i] >= 0x20 && data[i] != 0x7F) s += static_cast<char>(data[i]);
    return s;
}

int LineCountFromHardware(const uint8_t *data, size_t length) {
    // The count is the byte at offset 52, so at least 53 bytes are needed.
    if (length <= kHardwareLinesAt) return 0;
    int n = data[kHardwareLinesAt];
    // A byte of 0 or 17 is no believable count and gives 0, the same answer as a short record.
    return n > 0 && n <= kMaxLines ? n : 0;
}

std::string IdentityFromAnswer(const uint8_t *data, size_t length) {
    return EventText(data, length);
}

std::string SafeFileName(std::string_view remote) {
    // Either separator cuts. A path that ends in one leaves an empty last part and so an empty
    // result.
    size_t cut = remote.find_last_of("\\/");
    std::string_view last = cut == std::string_view::npos ? remote : remote.substr(cut + 1);
    std::string name;
    for (char c : last) {
        unsigned char u = static_cast<unsigned char>(c);
        // Characters are dropped, not replaced: "C:a.wav" becomes "Ca.wav".
        if (u < 0x20 || u == 0x7F || c == ':') continue;
        name += c;
    }
    // Only dots (".", "..") or nothing would name a folder, not a file.
    if (name.find_first_not_of('.') == std::string::npos) return {};
    if (name.size() > 200) name.resize(200);
    return name;
}

}  // namespace yrconsole

// One event as a line of text or of JSON, and the names of result codes.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "event_table.h"
#include "yrctl.h"

namespace yrctl {

namespace {

// Renders an event for people or for programs, and maps result codes to texts and exit codes.
// EventLine and EventJson both take their data from EventData, which looks up the event's kind
// through Find and falls back to hex when the bytes don't fit that kind. The functions keep no
// state between calls apart from the tables they read.
const EventInfo *Find(uint16_t code) {
    for (const EventInfo &e : EventTable())
        if (e.code == code) return &e;
    return nullptr;
}

// Writes two lowercase digits per byte without separators, so 0A FF becomes "0aff".
std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The length in the message may be larger than the array, so the functions here that read ucData
// take their limit from this one.
size_t DataLen(const MsgInfo &m) {
    return m.usDataLen < sizeof m.ucData ? m.usDataLen : sizeof m.ucData;
}

// The data up to its NUL when that is all printable (tabs allowed), else nothing.
bool PrintableText(const MsgInfo &m, std::string &out) {
    size_t n = DataLen(m), i = 0;
    // Bytes from 127 up are let through, so text in a non-ASCII encoding is still shown as text.
    for (; i < n && m.ucData[i] != 0; ++i)
        if (m.ucData[i] < 32 && m.ucData[i] != '\t') return false;
    for (size_t j = i; j < n; ++j)
        if (m.ucData[j] != 0) return false;  // bytes after the NUL: not a text
    out.assign(reinterpret_cast<const char *>(m.ucData), i);
    return true;
}

std::string Json(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 32) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

// Local time; the microseconds are cut and not rounded, so 999999 gives .999.
std::string Stamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    char b[96];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long>(tv.tv_usec / 1000));
    return b;
}

std::string Terminal(const MsgInfo &m) {
    // One byte longer than the field and zeroed, so the text ends properly even when the address
    // fills the field completely.
    char ip[sizeof m.szIpAddr + 1] = {};
    std::memcpy(ip, m.szIpAddr, sizeof m.szIpAddr);
    return std::string(ip) + ":" + std::to_string(m.usPort);
}

std::string Channel(const MsgInfo &m) {
    return m.usChannel == YR_CHANNEL_TERMINAL ? "-" : std::to_string(m.usChannel);
}

}  // namespace

// An unknown code gets a fixed text instead of a null pointer, so callers can print the result
// with %s.
const char *EventName(uint16_t code) {
    const EventInfo *e = Find(code);
    return e ? e->name : "UNKNOWN_EVENT";
}

// Takes whatever stands before the first NUL, without the check for printable characters that
// PrintableText makes.
std::string Text(const MsgInfo &m) {
    size_t n = DataLen(m), i = 0;
    while (i < n && m.ucData[i] != 0) ++i;
    return std::string(reinterpret_cast<const char *>(m.ucData), i);
}

std::string EventData(const MsgInfo &m, bool listen_mode) {
    const EventInfo *e = Find(m.usMsgCode);
    // An event that is not in the table is shown as hex, so its bytes are not lost.
    DataKind kind = e ? e->kind : DataKind::kHex;
    size_t n = DataLen(m);
    if (n == 0) return "";
    std::string text;
    switch (kind) {
        case DataKind::kText:
            if (PrintableText(m, text)) return text;
            break;
        case DataKind::kU32:
            // The lowest byte comes first: 10 27 00 00 gives 10000. Fewer than 4 bytes can't hold
            // the number and are shown as hex.
            if (n >= 4)
                return std::to_string(static_cast<uint32_t>(m.ucData[0]) | m.ucData[1] << 8 |
                                      m.ucData[2] << 16 | static_cast<uint32_t>(m.ucData[3]) << 24);
            break;
        case DataKind::kIdentity:
            if (listen_mode) return Text(m);  // 19 characters and a NUL
            if (PrintableText(m, text)) return text;
            break;
        case DataKind::kHex:
            break;
    }
    return "hex:" + Hex(m.ucData, n);
}

std::string EventLine(const MsgInfo &m, bool listen_mode) {
    std::string data = EventData(m, listen_mode);
    char b[160];
    std::snprintf(b, sizeof b, "%s %-21s %-36s ch=%-3s", Stamp().c_str(), Terminal(m).c_str(),
                  EventName(m.usMsgCode), Channel(m).c_str());
    // The data is appended outside the fixed buffer, so its length is not limited by it. The loop
    // below then removes the blanks left by the padded channel column when there is no data.
    std::string line = b;
    if (!data.empty()) line += " " + data;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string EventJson(const MsgInfo &m, bool listen_mode) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", m.usMsgCode);
    // The length is the one the message states, which can exceed the number of bytes shown. The
    // channel is a bare number or null, so a reader need not parse a string.
    std::string o =
        "{\"time\":" + Json(Stamp()) + ",\"terminal\":" + Json(Terminal(m)) +
        ",\"event\":" + Json(EventName(m.usMsgCode)) + ",\"code\":" + Json(code) + ",\"channel\":" +
        (m.usChannel == YR_CHANNEL_TERMINAL ? std::string("null") : std::to_string(m.usChannel)) +
        ",\"length\":" + std::to_string(m.usDataLen);
    std::string data = EventData(m, listen_mode);
    // The prefix that EventData puts before hex output selects the key here, so the two must be
    // changed together. An event without data gets neither key.
    if (data.compare(0, 4, "hex:") == 0)
        o += ",\"hex\":" + Json(data.substr(4));
    else if (!data.empty())
        o += ",\"data\":" + Json(data);
    return o + "}";
}

// The table is searched first, so an entry for -1 there would take precedence over the general
// text below.
const char *ResultName(int32_t rc) {
    for (const auto &r : ResultTable())
        if (r.first == rc) return r.second;
    if (rc == -1) return "failed (-1)";
    return "unknown result";
}

// Every value not listed ends as kRefused, success values included, so this is meant for results
// already known to be failures.
int ResultExit(int32_t rc) {
    switch (rc) {
        case YR_ERR_SOCKET_NO_CONNECT:
        case YR_ERR_SOCKET_ABNORMITY:
            return kNoConnect;
        case YR_ERR_ANSWER_OVERTIME:
            return kTimedOut;
        case YR_ERR_CREATE_FILE_FAILED:
        case YR_ERR_OPEN_FILE_FAILED:
            return kFileError;
        default:
            return kRefused;
    }
}

}  // namespace yrctl

/*
 * Turns the caller's input into request bytes. RunEntryPoint calls the builder named in the
 * command's row, which fills out from its first byte and returns the length to send. Texts pass
 * through Cut, which bounds them and replaces null, and then go out with their NUL or are joined
 * with separators. Records are copied at a fixed size, or zeroed when null. The buffer is the
 * 1024-byte payload of CommandArgs, so the longest result of a builder has to stay within that.
 */
#include "commands/payloads.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace yr {

namespace {

// Cuts the caller's text in place, as every stored text is.
const char *Cut(char *text, size_t max_chars) {
    if (!text) return "";
    // The limit excludes the NUL. Writing happens only when the text is too long, so a shorter one
    // is left untouched.
    if (std::strlen(text) > max_chars) text[max_chars] = '\0';
    return text;
}

uint16_t TextWithNul(const char *text, uint8_t *out) {
    size_t n = std::strlen(text) + 1;
    std::memcpy(out, text, n);
    return static_cast<uint16_t>(n);
}

}  // namespace

uint16_t BuildDateTime(CommandInput &in, uint8_t *out) {
    // The composed text must fit the 1024-byte payload whole.
    const char *text = Cut(in.text, 1000);
    // Whole hours only: a bias of -330 minutes gives -5 and the text ends in "UTC-5", while 480
    // gives "UTC8" without a plus sign.
    int hours = GetEnv()->TimeZoneBiasMinutes() / 60;  // truncates toward zero
    int n = std::snprintf(reinterpret_cast<char *>(out), 1024, "%s UTC%d", text, hours);
    // snprintf does not count the NUL, which is sent too.
    return static_cast<uint16_t>(n + 1);
}

uint16_t BuildU16(CommandInput &in, uint8_t *out) {
    uint16_t v = static_cast<uint16_t>(in.number & 0xFFFF);
    // Low byte first, whatever the CPU's order: 300 is sent as 2C 01.
    out[0] = static_cast<uint8_t>(v & 0xFF);
    out[1] = static_cast<uint8_t>(v >> 8);
    return 2;
}

uint16_t BuildGlobalCfg(CommandInput &in, uint8_t *out) {
    if (in.record)
        std::memcpy(out, in.record, kGlobalCfgSize);
    else
        std::memset(out, 0, kGlobalCfgSize);
    return kGlobalCfgSize;
}

uint16_t BuildChannelCfg(CommandInput &in, uint8_t *out) {
    if (in.record)
        std::memcpy(out, in.record, kChannelCfgSize);
    else
        std::memset(out, 0, kChannelCfgSize);
    return kChannelCfgSize;
}

uint16_t BuildText120(CommandInput &in, uint8_t *out) {
    return TextWithNul(Cut(in.text, 120), out);
}

uint16_t BuildText64(CommandInput &in, uint8_t *out) {
    return TextWithNul(Cut(in.text, 64), out);
}

// Splits the text into five fields of 24 bytes, 120 in all. For "a,b,c" the first two fields hold
// a and b, and the other three stay zero.
uint16_t BuildNetCfg(CommandInput &in, uint8_t *out) {
    const char *text = Cut(in.text, 120);
    // Clearing first supplies each field's closing NUL, since the copy below moves only the
    // characters.
    std::memset(out, 0, 120);
    const char *p = text;
    for (int field = 0; field < 5; ++field) {
        const char *comma = std::strchr(p, ',');
        if (!comma) break;  // a last part without its comma is not used
        size_t n = static_cast<size_t>(comma - p);
        if (n > 23) n = 23;  // a field holds 23 characters and the NUL
        std::memcpy(out + field * 24, p, n);
        // Steps from the comma found, not from the characters copied, so an overlong part loses
        // its tail without shifting the next field.
        p = comma + 1;
    }
    return 120;
}

uint16_t BuildAdminPassword(CommandInput &in, uint8_t *out) {
    const char *a = Cut(in.text, 32);
    const char *b = Cut(in.text2, 32);
    int n = std::snprintf(reinterpret_cast<char *>(out), 1024, "%s,%s", a, b);
    return static_cast<uint16_t>(n + 1);
}

uint16_t BuildOpRecord(CommandInput &in, uint8_t *out) {
    const char *a = Cut(in.text, 24);
    const char *b = Cut(in.text2, 32);
    const char *c = Cut(in.text3, 255);
    // At the limits this makes 24 + 32 + 255 characters, three semicolons and the NUL: 315 bytes.
    // A null text leaves its place empty but keeps its semicolon.
    int n = std::snprintf(reinterpret_cast<char *>(out), 1024, "%s;%s;%s;", a, b, c);
    return static_cast<uint16_t>(n + 1);
}

namespace {

// The record as it is, then a 0 byte the terminal expects behind it.
uint16_t RecordWithZero(const uint8_t *record, uint16_t size, uint8_t *out) {
    if (record)
        std::memcpy(out, record, size);
    else
        std::memset(out, 0, size);
    // Written at index size, so out needs one byte more than the record, and the returned length
    // counts it.
    out[size] = 0;
    return static_cast<uint16_t>(size + 1);
}

}  // namespace

uint16_t BuildPhoneBookRecord(CommandInput &in, uint8_t *out) {
    return RecordWithZero(in.record, kPhoneBookRecordSize, out);
}

uint16_t BuildUserInfoRecord(CommandInput &in, uint8_t *out) {
    return RecordWithZero(in.record, kUserInfoRecordSize, out);
}

uint16_t BuildText20(CommandInput &in, uint8_t *out) {
    return TextWithNul(Cut(in.text, 20), out);
}

uint16_t BuildText30(CommandInput &in, uint8_t *out) {
    return TextWithNul(Cut(in.text, 30), out);
}

// The longest of the plain texts: up to 256 bytes with the NUL.
uint16_t BuildText255(CommandInput &in, uint8_t *out) {
    return TextWithNul(Cut(in.text, 255), out);
}

}  // namespace yr

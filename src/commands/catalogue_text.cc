/*
 * Prepares the texts and bytes that catalogue requests are made of. MomentOf reads digits at fixed
 * columns through NumberAt and lets the platform layer turn the local time into seconds, the form
 * PutRange takes for both ends of a range. ComposeQueryId and TerminalFileName stand apart from
 * that path, one printing a time and address, the other rewriting a name in place. Nothing is kept
 * between calls.
 */
#include "commands/catalogue_text.h"

#include <cstdio>

namespace yr {

namespace {

// The decimal digits at text[from .. from + width), up to the first other one.
int NumberAt(const char *text, size_t from, size_t width) {
    // Walks up to the start column first, so a text that ends early is not read past its NUL:
    // "2024" has no column 5, and its month becomes 0.
    for (size_t i = 0; i < from; ++i)
        if (text[i] == '\0') return 0;
    int n = 0;
    for (size_t i = from; i < from + width; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool MomentOf(const char *date, const char *time, uint32_t *seconds) {
    if (!date) date = "";
    if (!time) time = "";
    LocalTime t;
    t.year = NumberAt(date, 0, 4);
    t.month = NumberAt(date, 5, 2);
    t.day = NumberAt(date, 8, 2);
    t.hour = NumberAt(time, 0, 2);
    t.minute = NumberAt(time, 3, 2);
    t.second = NumberAt(time, 6, 2);
    int64_t s = GetEnv()->FromLocal(t);
    // Checked before the narrowing cast, which would otherwise wrap. On false, *seconds is left as
    // it was.
    if (s < 0 || s > static_cast<int64_t>(UINT32_MAX)) return false;
    *seconds = static_cast<uint32_t>(s);
    return true;
}

void PutRange(uint8_t *out, uint32_t from, uint32_t until, uint8_t selector1, uint8_t selector2) {
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the byte order whatever the CPU's own is: 0x01020304 is stored as 04 03
        // 02 01.
        out[i] = static_cast<uint8_t>(from >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(until >> (8 * i));
    }
    out[8] = selector1;
    out[9] = selector2;
}

void ComposeQueryId(const LocalTime &now, const char *address, char *out, size_t size) {
    std::snprintf(out, size, "%04d%02d%02d_%02d%02d%02d_%03d_%s", now.year, now.month, now.day,
                  now.hour, now.minute, now.second, now.millisecond, address ? address : "");
}

int TerminalFileName(char *name) {
    int count = 0;
    // The count is also the loop's limit, so a ninth backslash stays as it is. A null name returns
    // 0.
    for (char *p = name; p && *p && count < 8; ++p) {
        if (*p == '\\') {
            *p = '/';
            ++count;
        }
    }
    return count;
}

}  // namespace yr

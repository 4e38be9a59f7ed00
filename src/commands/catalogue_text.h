// Texts of the catalogue commands: the moments of a time range, the query
// identifier, and the terminal's form of its file names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/env.h"

namespace yr {

// Date "YYYY?MM?DD" and time "hh?mm?ss" (each number a decimal prefix of its
// characters) as local time of this PC, daylight saving not in effect, in
// seconds since 1970 UTC. False when the moment is before 1970 or does not fit
// 32 bits.
bool MomentOf(const char *date, const char *time, uint32_t *seconds);

// The first 10 bytes of a search's or a range deletion's start: the two
// moments (u32, little-endian) and the two selector bytes.
inline constexpr size_t kRangeSize = 10;
void PutRange(uint8_t *out, uint32_t from, uint32_t until, uint8_t selector1, uint8_t selector2);

// "YYYYMMDD_hhmmss_mmm_<address>" of a local time and this PC's address.
void ComposeQueryId(const LocalTime &now, const char *address, char *out, size_t size);

// Turns the first eight backslashes of a terminal file name into slashes, as
// the terminal names its files; returns how many there were.
int TerminalFileName(char *name);

}  // namespace yr

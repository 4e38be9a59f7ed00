// Request payloads of the commands that carry one.
#pragma once

#include <cstdint>

#include "commands/command_table.h"

namespace yr {

inline constexpr uint16_t kGlobalCfgSize = 374;
inline constexpr uint16_t kChannelCfgSize = 1006;
inline constexpr uint16_t kNetTimeoutOffset = 242;
inline constexpr uint16_t kPhoneBookRecordSize = 976;
inline constexpr uint16_t kUserInfoRecordSize = 260;

uint16_t BuildDateTime(CommandInput &in, uint8_t *out);    // "%s UTC%d"
uint16_t BuildU16(CommandInput &in, uint8_t *out);         // hook times
uint16_t BuildGlobalCfg(CommandInput &in, uint8_t *out);   // 374 bytes
uint16_t BuildChannelCfg(CommandInput &in, uint8_t *out);  // 1006 bytes
uint16_t BuildText120(CommandInput &in, uint8_t *out);     // text and NUL
uint16_t BuildText64(CommandInput &in, uint8_t *out);
uint16_t BuildNetCfg(CommandInput &in, uint8_t *out);         // five 24-byte fields
uint16_t BuildAdminPassword(CommandInput &in, uint8_t *out);  // "%s,%s"
uint16_t BuildOpRecord(CommandInput &in, uint8_t *out);       // "%s;%s;%s;"
// Phone book (976 bytes) and user (260 bytes) records, each with a 0 byte.
uint16_t BuildPhoneBookRecord(CommandInput &in, uint8_t *out);
uint16_t BuildUserInfoRecord(CommandInput &in, uint8_t *out);
uint16_t BuildText20(CommandInput &in, uint8_t *out);   // phone book key
uint16_t BuildText30(CommandInput &in, uint8_t *out);   // user key
uint16_t BuildText255(CommandInput &in, uint8_t *out);  // database name

}  // namespace yr

// Request payloads of the commands that carry one.
#pragma once

#include <cstdint>

#include "commands/command_table.h"

namespace yr {

inline constexpr uint16_t kGlobalCfgSize = 374;
inline constexpr uint16_t kChannelCfgSize = 1006;
inline constexpr uint16_t kNetTimeoutOffset = 242;

uint16_t BuildDateTime(CommandInput &in, uint8_t *out);    // "%s UTC%d"
uint16_t BuildU16(CommandInput &in, uint8_t *out);         // hook times
uint16_t BuildGlobalCfg(CommandInput &in, uint8_t *out);   // 374 bytes
uint16_t BuildChannelCfg(CommandInput &in, uint8_t *out);  // 1006 bytes
uint16_t BuildText120(CommandInput &in, uint8_t *out);     // text and NUL
uint16_t BuildText64(CommandInput &in, uint8_t *out);
uint16_t BuildNetCfg(CommandInput &in, uint8_t *out);         // five 24-byte fields
uint16_t BuildAdminPassword(CommandInput &in, uint8_t *out);  // "%s,%s"

}  // namespace yr

// The table of event codes and result codes of yrsocket.h by name.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "yrsocket.h"

namespace yrctl {

enum class DataKind {
    kHex,       // bytes shown as hex
    kText,      // a NUL-terminated text (hex when it holds other bytes)
    kU32,       // a little-endian 32-bit count
    kIdentity,  // the connect event: in listen mode the terminal's 20-byte identity
};

struct EventInfo {
    uint16_t code;
    const char *name;
    DataKind kind;
};

const std::vector<EventInfo> &EventTable();
const std::vector<std::pair<int32_t, const char *>> &ResultTable();

}  // namespace yrctl

// Per-connection state of the multi-step commands: catalogue queries, range
// deletion and the user-database query. Part of every connection record.
#pragma once

#include <atomic>
#include <cstdint>

namespace yr {

struct QueryState {};

struct UserDbState {};

}  // namespace yr

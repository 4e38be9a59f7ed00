// A TCP connect bounded by a number of 1 ms steps, cut short by a shut-down:
// the control connection's and the fast transfer's connects.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace yr {

enum class Connected { kYes, kFailed, kNoSwitch, kShutDown };

// Connects s (made non-blocking for the wait, blocking again after) to addr
// (network order) and port within `steps` waits of 1 ms. Failures are
// logged under `prefix` with tag 99: "getsockopt have error", "getsockopt2
// have error", "select timeout".
Connected ConnectWithin(net::Socket s, uint32_t addr, uint16_t port, uint32_t steps,
                        const char *prefix);

}  // namespace yr

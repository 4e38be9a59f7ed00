// The top of the library: the one place that wires every module together.
#pragma once

#include "platform/env.h"

namespace yr {

// One row of the start-up table: the long-lived threads, in start order.
struct StartupThread {
    const char *name;
    ThreadFn fn;             // null while the subsystem is not part of the build
    const char *error_text;  // logged when it cannot be started
};

// Plugs every feature into the connection (once; start-up calls it).
void InstallFeatures();

// Tests only: replaces the start-up table (nullptr restores the real one).
void SetStartupThreadsForTesting(const StartupThread *rows, int count);

}  // namespace yr

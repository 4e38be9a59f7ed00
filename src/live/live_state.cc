/*
 * Holds the two library-wide live flags and the per-connection tables, whose entries are picked by
 * unSockIndex, so a slot's index must stay below kMaxConnections.
 */
#include "live/live_state.h"

#include "transport/sock_info.h"

namespace yr {

std::atomic<uint8_t> ucMonitorFlag{kLiveNone};
std::atomic<uint8_t> ucListenFileFlag{kLiveNone};

namespace {

MonitorState g_monitor[kMaxConnections];
ListenState g_listen[kMaxConnections];

}  // namespace

MonitorState &MonitorOf(const ClientSockInfo *slot) {
    return g_monitor[slot->unSockIndex];
}

ListenState &ListenOf(const ClientSockInfo *slot) {
    return g_listen[slot->unSockIndex];
}

// Per-slot fields are left to the slot reset hooks.
void ResetLiveState() {
    ucMonitorFlag.store(kLiveNone);
    ucListenFileFlag.store(kLiveNone);
}

}  // namespace yr

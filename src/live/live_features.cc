/*
 * Describes live monitoring and remote listening to the connection layer as two constant records.
 * Each pairs a command and its refused form with handlers, and names the hooks that reset and
 * close a slot's state. The accessors return pointers to static data, which callers must not free.
 */
#include "live/live_features.h"

#include <iterator>

#include "live/listen.h"
#include "live/monitor.h"
#include "transport/command_bytes.h"

namespace yr {

namespace {

constexpr PacketRow kMonitorRows[] = {
    {.cmd = YRSOCKET_RT_VOICE, .handler = LivePacketArrived, .name = "YRSOCKET_RT_VOICE"},
    {.cmd = AsRefusal(YRSOCKET_RT_VOICE),
     .handler = LivePacketRefused,
     .name = "YRSOCKET_RT_VOICE refused"},
};

// No pump is set: YrRTVoiceSockThread walks the connections and pumps monitors itself.
constexpr Feature kMonitor = {
    .name = "live monitor",
    .prepare = MonitorSlotReset,
    .close = MonitorSlotClose,
    .rows = kMonitorRows,
    .row_count = std::size(kMonitorRows),
};

constexpr PacketRow kListenRows[] = {
    {.cmd = YRSOCKET_LISTEN_FILE, .handler = ListenBlockArrived, .name = "YRSOCKET_LISTEN_FILE"},
    {.cmd = AsRefusal(YRSOCKET_LISTEN_FILE),
     .handler = ListenBlockRefused,
     .name = "YRSOCKET_LISTEN_FILE refused"},
};

constexpr Feature kListen = {
    .name = "remote listening",
    .prepare = ListenSlotReset,
    .close = ListenSlotClose,
    .pump = PumpListen,
    .rows = kListenRows,
    .row_count = std::size(kListenRows),
};

}  // namespace

const Feature *MonitorFeature() {
    return &kMonitor;
}

const Feature *ListenFeature() {
    return &kListen;
}

}  // namespace yr

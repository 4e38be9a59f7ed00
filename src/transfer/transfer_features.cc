// The in-band download and the update push, plugged into the connection.
#include "transfer/transfer_features.h"

#include "transfer/download.h"
#include "transfer/update_push.h"

namespace yr {

namespace {

// A refusal arrives under a command byte of its own, so it needs a row beside the plain answer.
constexpr PacketRow kDownloadRows[] = {
    {.cmd = YRSOCKET_DOWN_FILE, .handler = DownloadBlockArrived, .name = "YRSOCKET_DOWN_FILE"},
    {.cmd = AsRefusal(YRSOCKET_DOWN_FILE),
     .handler = DownloadBlockRefused,
     .name = "YRSOCKET_DOWN_FILE refused"},
};

// The one feature here with a check: CheckDownloadStall looks at the slot apart from the pump.
constexpr Feature kDownload = {
    .name = "in-band download",
    .prepare = DownloadSlotReset,
    .close = DownloadSlotClose,
    .pump = PumpDownload,
    .check = CheckDownloadStall,
    .rows = kDownloadRows,
    .row_count = std::size(kDownloadRows),
};

// Both answers to the stop command go to UpdateAbandoned, since either one settles the abandon.
// The two block refusals share UpdateBlockRefused, which masks the byte with 0x7F to tell which
// block was meant: 0xAD becomes 0x2D.
constexpr PacketRow kUpdateRows[] = {
    {.cmd = YRSOCKET_UPDATE_FILE,
     .handler = UpdateBlockAccepted,
     .name = "update block acknowledged"},
    {.cmd = YRSOCKET_STOP_UPDATE_FILE, .handler = UpdateAbandoned, .name = "update push ended"},
    {.cmd = AsRefusal(YRSOCKET_STOP_UPDATE_FILE),
     .handler = UpdateAbandoned,
     .name = "update push refused"},
    {.cmd = YRSOCKET_UPDATE_FILE_END,
     .handler = UpdateLastBlockAccepted,
     .name = "update file end"},
    {.cmd = AsRefusal(YRSOCKET_START_UPDATE_FILE),
     .handler = UpdateStartRefused,
     .name = "update start refused"},
    {.cmd = AsRefusal(YRSOCKET_UPDATE_FILE),
     .handler = UpdateBlockRefused,
     .name = "update block refused"},
    {.cmd = AsRefusal(YRSOCKET_UPDATE_FILE_END),
     .handler = UpdateBlockRefused,
     .name = "update end refused"},
};

// No check is set, because PumpUpdate itself asks the send queue whether the outstanding block
// timed out.
constexpr Feature kUpdate = {
    .name = "update push",
    .prepare = UpdateSlotReset,
    .close = UpdateSlotClose,
    .pump = PumpUpdate,
    .rows = kUpdateRows,
    .row_count = std::size(kUpdateRows),
};

}  // namespace

// Points to a constant with static lifetime, so the caller never frees it.
const Feature *DownloadFeature() {
    return &kDownload;
}

const Feature *UpdateFeature() {
    return &kUpdate;
}

}  // namespace yr

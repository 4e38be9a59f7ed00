// The in-band download: what its start calls, the file thread, the
// dispatcher, the receive thread and the stop command share.
#pragma once

#include <cstdint>
#include <mutex>

#include "transfer/transfer_state.h"
#include "transport/command_bytes.h"
#include "transport/send_queue.h"
#include "transport/sock_info.h"

namespace yr {

inline constexpr uint16_t kDownBlockMax = 1000;
// A download whose local file has not grown for this long is reported.
inline constexpr uint32_t kDownStallMs = 15000;

// Guards a connection's transfer files (download, progress file, update
// file) and the download's local path. Never held while the request lock or
// a connection's socket locks are taken; only the event lock may be taken
// under it.
std::mutex &DownloadLock(const ClientSockInfo *slot);

// Queues the next block when one is due, ends the download when it is
// complete or its block failed. Run by the file thread and, as soon as a
// block is written, by the receive thread. True while a block is due that
// the send queue did not take.
bool PumpDownload(ClientSockInfo *slot);

// Dispatcher: a block (0x03) and a block refusal (0x83).
void DownloadBlockArrived(const SockPacket &p);
void DownloadBlockRefused(const SockPacket &p);

// Receive thread, every pass: reports a download whose file stopped growing.
void CheckDownloadStall(ClientSockInfo *slot);

// The terminal accepted a stop: the files are closed as they are (no file
// times, no completion mark) and the connection is idle again.
void DownloadStopped(ClientSockInfo *slot);

// Ends the running download with its event: the local file gets the
// terminal's time and is closed, the progress file is marked complete for
// YR_SOCKET_DOWN_FILE_END. False when no download was running.
bool EndDownload(ClientSockInfo *slot, uint16_t code);

// Connection prepared or closed: files closed, flags cleared, no event.
void DownloadSlotReset(ClientSockInfo *slot);
void DownloadSlotClose(ClientSockInfo *slot);

}  // namespace yr

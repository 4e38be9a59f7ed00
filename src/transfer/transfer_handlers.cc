// Dispatcher rows of the in-band download and the update push, the receive
// thread's per-slot check, and what a connection's preparation and closing
// do to its transfers.
#include "transfer/download.h"
#include "transfer/transfer_slot.h"
#include "transfer/update_push.h"
#include "transport/dispatch.h"
#include "transport/feature_handlers.h"

namespace yr {

void OnDownloadData(const SockPacket &p) {
    DownloadBlockArrived(p);
}
void OnDownloadError(const SockPacket &p) {
    DownloadBlockRefused(p);
}
void OnUpdateAck(const SockPacket &p) {
    UpdateBlockAccepted(p);
}
void OnUpdateClosed(const SockPacket &p) {
    UpdateAbandoned(p);
}
void OnUpdateFileEnd(const SockPacket &p) {
    UpdateLastBlockAccepted(p);
}
void OnUpdateStartRefused(const SockPacket &p) {
    UpdateStartRefused(p);
}
void OnUpdateBlockRefused(const SockPacket &p) {
    UpdateBlockRefused(p);
}

void RunReceiveChecks(ClientSockInfo *slot) {
    CheckDownloadStall(slot);
}

void TransferSlotReset(ClientSockInfo *slot) {
    DownloadSlotReset(slot);
    UpdateSlotReset(slot);
}

void TransferSlotClose(ClientSockInfo *slot) {
    DownloadSlotClose(slot);
    UpdateSlotClose(slot);
}

}  // namespace yr

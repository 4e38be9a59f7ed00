// Dispatcher handlers of the transfers: in-band download, update push, and
// the live-audio streams. Until their state exists each completes the
// pending request as its row says.
#include "transfer/transfer_slot.h"
#include "transport/dispatch.h"
#include "transport/feature_handlers.h"

namespace yr {

namespace {
void Answer(const SockPacket &p) {
    MatchSendPacket(p, 1);
}
void Consume(const SockPacket &p) {
    MatchSendPacket(p, 0);
}
}  // namespace

void OnDownloadData(const SockPacket &p) {
    Consume(p);
}
void OnDownloadError(const SockPacket &p) {
    Consume(p);
}
void OnUpdateAck(const SockPacket &p) {
    Consume(p);
}
void OnUpdateClosed(const SockPacket &p) {
    Answer(p);
}
void OnUpdateFileEnd(const SockPacket &p) {
    Consume(p);
}
void OnUpdateStartRefused(const SockPacket &p) {
    Answer(p);
}
void OnUpdateBlockRefused(const SockPacket &p) {
    Consume(p);
}

void RunReceiveChecks(ClientSockInfo *) {}

void TransferSlotReset(ClientSockInfo *) {}
void TransferSlotClose(ClientSockInfo *) {}

}  // namespace yr

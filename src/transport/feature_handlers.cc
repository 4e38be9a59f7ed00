// The handlers of features whose transfer state is not part of this build:
// each completes the pending request as its row says and keeps nothing.
#include "transport/feature_handlers.h"

#include "transport/dispatch.h"

namespace yr {

namespace {
// Completes the pending request and records the packet as its answer, for handlers whose result is
// still to be read.
void Answer(const SockPacket &p) {
    MatchSendPacket(p, 1);
}
// Completes the pending request but records nothing, so the payload is dropped here.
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
void OnMonitorVoice(const SockPacket &p) {
    Consume(p);
}
void OnMonitorVoiceError(const SockPacket &p) {
    Consume(p);
}
void OnUpdateAck(const SockPacket &p) {
    Consume(p);
}
// Serves both the answer and the refusal of the closing step (0x1D and 0x9D); the recorded packet
// is what tells them apart.
void OnUpdateClosed(const SockPacket &p) {
    Answer(p);
}
void OnUpdateFileEnd(const SockPacket &p) {
    Consume(p);
}
// The refusal is recorded, unlike that of a block in OnUpdateBlockRefused, which only completes
// its request.
void OnUpdateStartRefused(const SockPacket &p) {
    Answer(p);
}
void OnUpdateBlockRefused(const SockPacket &p) {
    Consume(p);
}
void OnQueryFileNext(const SockPacket &p) {
    Consume(p);
}
void OnQueryFileEnd(const SockPacket &p) {
    Consume(p);
}
void OnQueryFileError(const SockPacket &p) {
    Consume(p);
}
void OnQueryNoAnswerNext(const SockPacket &p) {
    Consume(p);
}
void OnQueryNoAnswerEnd(const SockPacket &p) {
    Consume(p);
}
void OnQueryNoAnswerError(const SockPacket &p) {
    Consume(p);
}
void OnDelSomeFileError(const SockPacket &p) {
    Consume(p);
}
void OnListenFileData(const SockPacket &p) {
    Consume(p);
}
void OnListenFileError(const SockPacket &p) {
    Consume(p);
}
void OnUserDbEnd(const SockPacket &p) {
    Consume(p);
}
void OnUserDbPart(const SockPacket &p) {
    Consume(p);
}
void OnUserDbError(const SockPacket &p) {
    Consume(p);
}

// Does nothing for any slot, and leaves the parameter unnamed because it is not read.
void RunReceiveChecks(ClientSockInfo *) {}

}  // namespace yr

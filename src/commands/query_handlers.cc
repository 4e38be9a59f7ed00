// Dispatcher handlers of the catalogue queries, range deletion and the user
// database. Until their state exists each completes the pending request as
// its row says.
#include "commands/query_slot.h"
#include "transport/feature_handlers.h"

namespace yr {

namespace {
void Consume(const SockPacket &p) {
    MatchSendPacket(p, 0);
}
}  // namespace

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
void OnUserDbEnd(const SockPacket &p) {
    Consume(p);
}
void OnUserDbPart(const SockPacket &p) {
    Consume(p);
}
void OnUserDbError(const SockPacket &p) {
    Consume(p);
}

void QuerySlotReset(ClientSockInfo *) {}
void QuerySlotClose(ClientSockInfo *) {}
void PumpQueries(ClientSockInfo *) {}

}  // namespace yr

// What the multi-step commands do with the terminal's packets and on the
// file thread's visits.
#pragma once

#include "transport/packet.h"

namespace yr {

struct ClientSockInfo;

void OnQueryFileNext(const SockPacket &p);       // 0x27
void OnQueryFileEnd(const SockPacket &p);        // 0x29
void OnQueryFileError(const SockPacket &p);      // 0xA7
void OnQueryNoAnswerNext(const SockPacket &p);   // 0x3D
void OnQueryNoAnswerEnd(const SockPacket &p);    // 0x3E
void OnQueryNoAnswerError(const SockPacket &p);  // 0xBD
void OnDelSomeFileAnswer(const SockPacket &p);   // 0x2C
void OnDelSomeFileError(const SockPacket &p);    // 0xAC
void OnUserDbEnd(const SockPacket &p);           // 0x53
void OnUserDbPart(const SockPacket &p);          // 0x54
void OnUserDbError(const SockPacket &p);         // 0xD4

// The file thread's visit: queues the next result request or progress poll
// once it is due and its pause is over. True while one is due.
bool PumpCatalogue(ClientSockInfo *slot);
bool PumpUserDb(ClientSockInfo *slot);

}  // namespace yr

// Dispatcher handlers of the features that keep per-connection transfer
// state: downloads, catalogue queries, range deletion, the update push,
// remote listening, live monitoring and the user database. Until a feature
// is built its handler only completes the pending request as its row says.
#pragma once

#include "transport/send_queue.h"

namespace yr {

void OnDownloadData(const SockPacket &p);        // 0x03
void OnDownloadError(const SockPacket &p);       // 0x83
void OnMonitorVoice(const SockPacket &p);        // 0x06
void OnMonitorVoiceError(const SockPacket &p);   // 0x86
void OnUpdateAck(const SockPacket &p);           // 0x1C
void OnUpdateClosed(const SockPacket &p);        // 0x1D, 0x9D
void OnUpdateFileEnd(const SockPacket &p);       // 0x2D
void OnUpdateStartRefused(const SockPacket &p);  // 0x9B
void OnUpdateBlockRefused(const SockPacket &p);  // 0x9C, 0xAD
void OnQueryFileNext(const SockPacket &p);       // 0x27
void OnQueryFileEnd(const SockPacket &p);        // 0x29
void OnQueryFileError(const SockPacket &p);      // 0xA7
void OnQueryNoAnswerNext(const SockPacket &p);   // 0x3D
void OnQueryNoAnswerEnd(const SockPacket &p);    // 0x3E
void OnQueryNoAnswerError(const SockPacket &p);  // 0xBD
void OnDelSomeFileError(const SockPacket &p);    // 0xAC
void OnListenFileData(const SockPacket &p);      // 0x35
void OnListenFileError(const SockPacket &p);     // 0xB5
void OnUserDbEnd(const SockPacket &p);           // 0x53
void OnUserDbPart(const SockPacket &p);          // 0x54
void OnUserDbError(const SockPacket &p);         // 0xD4

}  // namespace yr

// What the connection routines ask of the transfers.
#pragma once

namespace yr {

struct ClientSockInfo;

// A record is prepared for a new connection: transfer state to idle.
void TransferSlotReset(ClientSockInfo *slot);
// The connection closes: its transfer files are closed under the download
// lock and its flags cleared; a running transfer ends without its end event.
void TransferSlotClose(ClientSockInfo *slot);

}  // namespace yr

// Arbitrary bytes through the packet cutter and the dispatcher of one
// connection, the way a TCP stream arrives: whole, byte by byte, in 4-byte
// pieces, and split in two at a point the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "connection.h"
#include "core/event_queue.h"
#include "transport/receive.h"
#include "transport/send_queue.h"

namespace {

// A new connection for every run: the cutter starts afresh.
void Run(const uint8_t *data, size_t size, size_t piece) {
    yr::ClientSockInfo *slot = fuzz::Connection();
    slot->unGeneration.fetch_add(1);
    // A pending request, so answers have something to match.
    yr::SockPacket req;
    yr::PrepareRequest(&req, slot, data[0], size > 1 ? data[1] : 0xFF);
    yr::AddPacketToSendBuf(&req);
    for (size_t at = 0; at < size; at += piece)
        yr::ReceiveBytes(slot, data + at, piece < size - at ? piece : size - at);
    yr::DropPendingRequest(slot, req.ucCmd, req.ucSub);
    MsgInfo m;
    while (yr::GetSockMsg(&m) == 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Run(data, size, size);
    Run(data, size, 1);
    Run(data, size, 4);
    size_t split = 1 + data[0] % size;
    yr::ClientSockInfo *slot = fuzz::Connection();
    slot->unGeneration.fetch_add(1);
    yr::ReceiveBytes(slot, data, split);
    yr::ReceiveBytes(slot, data + split, size - split);
    MsgInfo m;
    while (yr::GetSockMsg(&m) == 0) {
    }
    return 0;
}

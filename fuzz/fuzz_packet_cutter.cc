// Arbitrary bytes, arriving in arbitrary pieces, through the receive ring,
// the packet cutter and the dispatcher of one connection.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/event_queue.h"
#include "transport/connections.h"
#include "transport/dispatch.h"
#include "transport/receive.h"
#include "transport/send_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static auto *slot = [] {
        auto *s = new yr::ClientSockInfo();
        yr::InitSockInfo(s);
        std::strcpy(s->szIpAddr, "10.0.0.1");
        s->ucConnState = yr::kConnConnected;
        return s;
    }();
    yr::ResetReceivePath();
    yr::ResetEventQueue();
    slot->unRcvState = 0;
    slot->unMagicMatch = 0;
    slot->unRcvSkip = 0;
    slot->unRcvReadPos = 0;
    slot->unRcvWritePos = 0;
    // A pending request for every command, so answers have something to match.
    yr::SockPacket req;
    yr::PrepareRequest(&req, slot, data[0], size > 1 ? data[1] : 0xFF);
    if (size) yr::AddPacketToSendBuf(&req);
    size_t pos = 0;
    while (pos < size) {
        // The first byte of each piece says how long the piece is.
        size_t piece = 1 + data[pos] * 8;
        ++pos;
        if (piece > size - pos) piece = size - pos;
        uint32_t wr = slot->unRcvWritePos;
        uint32_t rd = slot->unRcvReadPos;
        uint32_t room = yr::kRcvRingSize - 1 - (wr + yr::kRcvRingSize - rd) % yr::kRcvRingSize;
        if (piece > room) piece = room;
        for (size_t i = 0; i < piece; ++i) {
            slot->ucRcvBuf[wr] = data[pos + i];
            wr = (wr + 1) % yr::kRcvRingSize;
        }
        slot->unRcvWritePos = wr;
        pos += piece;
        for (int k = 0; k < 2000; ++k) {
            if (yr::RcvPacket11(slot) <= 0) break;
            yr::DoSockDataFunc();
        }
        MsgInfo m;
        while (yr::GetSockMsg(&m) == 0) {
        }
    }
    yr::ResetSendQueue();
    return 0;
}

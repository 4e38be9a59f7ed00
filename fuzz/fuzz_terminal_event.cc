// The line events a terminal pushes (command 0x08: u16 code, u16 channel,
// u8 length, data) through the receive path of one connection and out of
// the event queue. The input describes the packets: per packet a flag byte
// (low two bits: bytes of noise before it; bit 2: a packet of a command the
// dispatcher passes by, chosen by the high bits, instead of an event), a
// length of 11 bits and that many payload bytes, the last one cut where the
// input ends. The stream goes in whole, byte by byte, in 4-byte pieces and
// split in two; each way must give exactly the events the packets describe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "connection.h"
#include "core/event_queue.h"
#include "pieces.h"
#include "transport/command_bytes.h"
#include "transport/dispatch.h"
#include "transport/packet.h"
#include "transport/receive.h"
#include "transport/wire.h"

namespace {

struct Event {
    uint16_t code, channel;
    std::vector<uint8_t> data;
    bool operator==(const Event &) const = default;
};

// Command bytes that give no event: the heartbeat and those without a row.
std::vector<uint8_t> Silent() {
    std::vector<uint8_t> cmds{yr::YRSOCKET_HEART};
    for (int c = 0; c < 256; ++c)
        if (yr::DispatchRowOf(static_cast<uint8_t>(c)).action == yr::Dispatch::kIgnore)
            cmds.push_back(static_cast<uint8_t>(c));
    return cmds;
}

// Builds the stream and the events its packets must give.
void Build(const uint8_t *in, size_t size, std::vector<uint8_t> *stream,
           std::vector<Event> *events) {
    static const std::vector<uint8_t> silent = Silent();
    for (size_t at = 0; at + 3 <= size;) {
        uint8_t flags = in[at];
        bool event = !(flags & 4);
        uint16_t len = static_cast<uint16_t>(in[at + 1] | (in[at + 2] & 0x07) << 8);
        at += 3;
        // Noise that holds no start of the magic.
        stream->insert(stream->end(), flags & 3, 'x');
        uint8_t header[yr::kDataHeaderSize];
        uint8_t cmd = event ? yr::YRSOCKET_EVENT : silent[(flags >> 3) % silent.size()];
        yr::BuildDataPacket(header, cmd, flags, len, nullptr);
        stream->insert(stream->end(), header, header + sizeof header);
        size_t have = len < size - at ? len : size - at;
        const uint8_t *p = in + at;
        stream->insert(stream->end(), p, p + have);
        at += have;
        if (!event || have < len || len > yr::kMaxRcvPayload || len < 5) continue;
        uint16_t code = static_cast<uint16_t>(p[0] | p[1] << 8);
        if (code < yr::kMinEventCode || code > yr::kMaxEventCode) continue;
        size_t data_len = p[4] < len - 5 ? p[4] : len - 5;
        if (data_len > yr::kMaxEventData - 5u) data_len = yr::kMaxEventData - 5u;
        events->push_back(
            {code, static_cast<uint16_t>(p[2] | p[3] << 8), {p + 5, p + 5 + data_len}});
    }
}

std::vector<Event> Drain() {
    std::vector<Event> got;
    MsgInfo m;
    for (size_t i = 0; i <= yr::kMsgQueueSize && yr::GetSockMsg(&m) == 0; ++i) {
        FUZZ_CHECK(m.usDataLen <= yr::kMaxEventData);
        if (m.usDataLen < yr::kMaxEventData) FUZZ_CHECK(m.ucData[m.usDataLen] == 0);
        FUZZ_CHECK(std::strcmp(m.szIpAddr, fuzz::kTerminal) == 0 &&
                   m.usPort == yr::gusDefPort.load());
        char name[64];
        std::memset(name, 0x55, sizeof name);
        yr::EventName(m.usMsgCode, m.ucData[0], name, sizeof name);
        FUZZ_CHECK(std::memchr(name, '\0', sizeof name) != nullptr);
        got.push_back({m.usMsgCode, m.usChannel, {m.ucData, m.ucData + m.usDataLen}});
    }
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 32768) return 0;
    // First: the features' rows are in place before Build looks at the table.
    yr::ClientSockInfo *slot = fuzz::Connection();
    std::vector<uint8_t> stream;
    std::vector<Event> expected;
    Build(data, size, &stream, &expected);
    Drain();
    for (int way = 0; way < fuzz::kWays; ++way) {
        // A new connection each way: the cutter starts afresh.
        slot->unGeneration.fetch_add(1);
        fuzz::ForEachPiece(stream.data(), stream.size(), way, size * 7919u,
                           [&](const uint8_t *p, size_t k) { yr::ReceiveBytes(slot, p, k); });
        FUZZ_CHECK(Drain() == expected);
        FUZZ_CHECK(yr::PendingDroppedEvents() == 0);
    }
    return 0;
}

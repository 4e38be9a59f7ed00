// Cuts a terminal's byte stream into packets: bytes in, whole packets out.
// No socket, no connection, no global: whoever reads the stream feeds it
// here, in pieces of any size, and hands each packet on.
//
//   PacketCutter cut;
//   for (size_t at = 0; at < n;) {
//       bool whole = false;
//       at += cut.Feed(buf + at, n - at, &whole);
//       if (whole) Handle(cut.packet());
//   }
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/packet.h"

namespace yr {

enum class CutState : uint8_t {
    kSeekMagic,  // looking for the 8 magic bytes
    kHeader,     // magic found; command, sub and length still coming
    kPayload,    // header read; payload still coming
    kSkip,       // more payload announced than a packet holds: passing it by
};

class PacketCutter {
  public:
    // Takes bytes until a packet is whole or the bytes run out and returns
    // how many it took. On a whole packet *whole is set and packet() holds
    // it (command, sub, length, payload) until the next call.
    size_t Feed(const uint8_t *data, size_t n, bool *whole);
    const SockPacket &packet() const { return packet_; }
    SockPacket &packet() { return packet_; }
    CutState state() const { return state_; }
    // Back to seeking the magic, nothing kept.
    void Reset();

  private:
    CutState state_ = CutState::kSeekMagic;
    uint8_t magic_matched_ = 0;
    uint8_t header_[4] = {};
    uint8_t header_got_ = 0;
    uint32_t payload_got_ = 0;
    uint32_t skip_left_ = 0;
    SockPacket packet_;
};

}  // namespace yr

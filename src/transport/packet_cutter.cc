/*
 * Turns a byte stream into packets with a state machine that keeps its place between calls, so a
 * packet may be split at any byte. The normal path is magic, four header bytes, payload, then back
 * to the magic. Feed stops right behind a completed packet, and the caller must use it before
 * feeding the rest, because the same record is filled again.
 */
#include "transport/packet_cutter.h"

#include <algorithm>
#include <cstring>

#include "transport/wire.h"

namespace yr {

void PacketCutter::Reset() {
    state_ = CutState::kSeekMagic;
    magic_matched_ = 0;
    header_got_ = 0;
    payload_got_ = 0;
    skip_left_ = 0;
}

size_t PacketCutter::Feed(const uint8_t *data, size_t n, bool *whole) {
    *whole = false;
    size_t at = 0;
    while (at < n) {
        switch (state_) {
            case CutState::kSkip: {
                size_t k = std::min<size_t>(skip_left_, n - at);
                at += k;
                skip_left_ -= static_cast<uint32_t>(k);
                if (skip_left_ == 0) state_ = CutState::kSeekMagic;
                break;
            }
            case CutState::kSeekMagic: {
                if (magic_matched_ == 0) {
                    // Most of the time the stream is aligned; otherwise jump
                    // to the next candidate first byte.
                    const void *p = std::memchr(data + at, kMagic[0], n - at);
                    // No candidate in the rest of the piece: all of it is taken and dropped.
                    if (!p) return n;
                    at = static_cast<size_t>(static_cast<const uint8_t *>(p) - data);
                }
                uint8_t b = data[at++];
                // The byte that breaks a partial match is not compared again.
                if (b != kMagic[magic_matched_]) {
                    magic_matched_ = 0;
                } else if (++magic_matched_ == sizeof kMagic) {
                    magic_matched_ = 0;
                    header_got_ = 0;
                    state_ = CutState::kHeader;
                }
                break;
            }
            case CutState::kHeader: {
                header_[header_got_++] = data[at++];
                if (header_got_ < sizeof header_) break;
                packet_.ucCmd = header_[0];
                packet_.ucSub = header_[1];
                uint16_t len = static_cast<uint16_t>(header_[2] | (header_[3] << 8));
                // A length of 1027 still fits ucData; 2000 would overrun it, so those 2000 bytes
                // are counted off in kSkip and no packet is reported.
                if (len > kMaxRcvPayload) {
                    skip_left_ = len;
                    state_ = CutState::kSkip;
                    break;
                }
                packet_.usPktLen = len;
                payload_got_ = 0;
                // A packet without payload is whole now; waiting in kPayload would hold it back
                // until more bytes came.
                if (len == 0) {
                    state_ = CutState::kSeekMagic;
                    *whole = true;
                    return at;
                }
                state_ = CutState::kPayload;
                break;
            }
            case CutState::kPayload: {
                // Takes no more than the packet still lacks: for a length of 10 fed as 4 and then
                // 20 bytes, it copies 4, then 6, and leaves 14 for the next call.
                size_t k = std::min<size_t>(packet_.usPktLen - payload_got_, n - at);
                std::memcpy(packet_.ucData + payload_got_, data + at, k);
                at += k;
                payload_got_ += static_cast<uint32_t>(k);
                if (payload_got_ == packet_.usPktLen) {
                    state_ = CutState::kSeekMagic;
                    *whole = true;
                    return at;
                }
                break;
            }
        }
    }
    // The input ran out before a packet was whole; the members hold the progress for the next
    // call.
    return at;
}

}  // namespace yr

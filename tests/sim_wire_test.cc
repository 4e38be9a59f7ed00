// The simulator's framing against byte strings written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/wire.h"
#include "sim_peer.h"

namespace {

using simtest::B;
using simtest::Cat;
using simtest::Magic;
using simtest::Text;
using yrsim::Bytes;
namespace wire = yrsim::wire;

// Length fields are written low byte first: 300 is 0x012C and goes out as 2C 01, 2000 is 0x07D0
// and goes out as D0 07. Login packets carry no sub byte, and the user name's length of 6 counts
// its closing NUL. The answer forms keep the command and set one bit: 0x0F accepted is 0x4F, 0x10
// refused is 0x90.
TEST(SimWire, EncodesPacketsByteForByte) {
    struct Case {
        const char *name;
        Bytes got;
        Bytes want;
    };
    const Case cases[] = {
        {"heartbeat", wire::EncodeData(0x1A, 0xFF), Cat(Magic(), B({0x1A, 0xFF, 0x00, 0x00}))},
        {"request sub 5, 4 bytes", wire::EncodeData(0x30, 0x05, B({1, 2, 3, 4})),
         Cat(Magic(), B({0x30, 0x05, 0x04, 0x00, 1, 2, 3, 4}))},
        {"close", wire::EncodeData(0x2F, 0xFF), Cat(Magic(), B({0x2F, 0xFF, 0x00, 0x00}))},
        {"user name", wire::EncodeLogin(0x0F, wire::TextZ("admin")),
         Cat(Magic(), B({0x0F, 0x06, 0x00, 'a', 'd', 'm', 'i', 'n', 0}))},
        {"user accepted", wire::EncodeLogin(wire::LoginAccepted(0x0F)),
         Cat(Magic(), B({0x4F, 0, 0}))},
        {"password refused", wire::EncodeLogin(wire::LoginRefused(0x10)),
         Cat(Magic(), B({0x90, 0, 0}))},
        {"error form", wire::EncodeData(wire::ErrorForm(0x0E), 0xFF, B({2})),
         Cat(Magic(), B({0x8E, 0xFF, 0x01, 0x00, 0x02}))},
        {"300-byte payload", wire::EncodeData(0x03, 0xFF, Bytes(300, 7)),
         Cat(Cat(Magic(), B({0x03, 0xFF, 0x2C, 0x01})), Bytes(300, 7))},
        {"header announcing 2000", wire::DataHeader(0x08, 0xFF, 2000),
         Cat(Magic(), B({0x08, 0xFF, 0xD0, 0x07}))},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // The total pins the length of the magic, which the comparisons above take from Magic(): 16
    // less 4 header and 4 payload bytes leaves 8.
    EXPECT_EQ(wire::EncodeData(0x30, 0x05, B({1, 2, 3, 4})).size(), 16u);
}

TEST(SimWire, EventPayloadLayout) {
    // u16 code, u16 channel, u8 data length, data.
    EXPECT_EQ(wire::EventPayload(0x400A, 3, Text("12")),
              B({0x0A, 0x40, 0x03, 0x00, 0x02, '1', '2'}));
    EXPECT_EQ(wire::EventPayload(0x4008, 0xFFFF), B({0x08, 0x40, 0xFF, 0xFF, 0x00}));
    // The data is kept whole, 2 + 2 + 1 + 300 = 305 bytes, while the length byte stops at 255.
    // Plain narrowing would have left 300 - 256 = 44 there.
    Bytes big = wire::EventPayload(0x400C, 1, Bytes(300, 'x'));
    EXPECT_EQ(big.size(), 305u);
    EXPECT_EQ(big[4], 255);  // the length byte cannot say more
}

struct CutCase {
    const char *name;
    Bytes stream;
    wire::Layout layout;
    std::vector<std::pair<uint8_t, Bytes>> packets;  // cmd, payload
    // Counts bytes thrown away because they belong to no packet. The bytes of an unfinished packet
    // are not among them, so both "not complete" cases expect 0.
    uint64_t skipped;
};

std::vector<CutCase> CutCases() {
    const Bytes heart = Cat(Magic(), B({0x1A, 0xFF, 0, 0}));
    const Bytes id = Cat(Magic(), B({0x44, 0xFF, 3, 0, 'a', 'b', 'c'}));
    return {
        {"one packet", heart, wire::Layout::kData, {{0x1A, {}}}, 0},
        {"two glued", Cat(heart, id), wire::Layout::kData, {{0x1A, {}}, {0x44, Text("abc")}}, 0},
        {"garbage first", Cat(Text("xyz\x01"), id), wire::Layout::kData, {{0x44, Text("abc")}}, 4},
        // A torn magic right before a whole one: only the torn part is skipped.
        {"partial magic first",
         Cat(B({0x5F, 0x79, 0x72}), heart),
         wire::Layout::kData,
         {{0x1A, {}}},
         3},
        {"payload not complete",
         Cat(Magic(), B({0x44, 0xFF, 5, 0, 'a'})),
         wire::Layout::kData,
         {},
         0},
        {"header not complete", Cat(Magic(), B({0x44, 0xFF})), wire::Layout::kData, {}, 0},
        {"login layout",
         Cat(Magic(), B({0x0F, 0x03, 0x00, 'a', 'b', 0})),
         wire::Layout::kLogin,
         {{0x0F, B({'a', 'b', 0})}},
         0},
        {"no magic at all", Text("just some text"), wire::Layout::kData, {}, 14},
    };
}

// Drains the cutter until Next has no whole packet to give. The sub byte is dropped here, so the
// table cases cannot check it.
std::vector<std::pair<uint8_t, Bytes>> CutAll(wire::Cutter &c, wire::Layout layout) {
    std::vector<std::pair<uint8_t, Bytes>> out;
    while (auto p = c.Next(layout)) out.emplace_back(p->cmd, p->payload);
    return out;
}

TEST(SimWire, CutterFindsPacketsInStreams) {
    for (const auto &tc : CutCases()) {
        wire::Cutter whole;
        whole.Feed(tc.stream.data(), tc.stream.size());
        EXPECT_EQ(CutAll(whole, tc.layout), tc.packets) << tc.name;
        EXPECT_EQ(whole.skipped(), tc.skipped) << tc.name;
    }
}

TEST(SimWire, CutterResultDoesNotDependOnHowBytesArrive) {
    // Every way of splitting each stream in two, and byte by byte.
    for (const auto &tc : CutCases()) {
        // Both ends are included, so one of the two feeds is empty at cut 0 and at the full size.
        for (size_t cut = 0; cut <= tc.stream.size(); ++cut) {
            wire::Cutter c;
            c.Feed(tc.stream.data(), cut);
            // Draining before the second feed makes the cutter meet the half-arrived stream and
            // keep its remainder for later.
            auto got = CutAll(c, tc.layout);
            c.Feed(tc.stream.data() + cut, tc.stream.size() - cut);
            auto rest = CutAll(c, tc.layout);
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(got, tc.packets) << tc.name << ", cut at " << cut;
            // A magic torn by the cut must be held back, not counted as garbage: "one packet" cut
            // at 3 still has to end with 0 skipped.
            EXPECT_EQ(c.skipped(), tc.skipped) << tc.name << ", cut at " << cut;
        }
        wire::Cutter bytewise;
        std::vector<std::pair<uint8_t, Bytes>> got;
        for (uint8_t b : tc.stream) {
            bytewise.Feed(&b, 1);
            // Asking after each byte puts Next in front of each unfinished state, inside the
            // magic, the header and the payload.
            auto some = CutAll(bytewise, tc.layout);
            got.insert(got.end(), some.begin(), some.end());
        }
        EXPECT_EQ(got, tc.packets) << tc.name << ", byte by byte";
    }
}

TEST(SimWire, CutterSwitchesLayoutBetweenPackets) {
    // The login answer in the 11-byte layout, then a heartbeat in the 12-byte one.
    Bytes s = Cat(Cat(Magic(), B({0x50, 0, 0})), Cat(Magic(), B({0x1A, 0xFF, 0, 0})));
    wire::Cutter c;
    c.Feed(s.data(), s.size());
    // The layout is chosen per Next call because both packets are already buffered. Read as kData,
    // this header would borrow the next magic's first byte, 0x5F, as the high half of its length
    // and wait for 0x5F00 = 24320 bytes.
    auto first = c.Next(wire::Layout::kLogin);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cmd, 0x50);
    auto second = c.Next(wire::Layout::kData);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->cmd, 0x1A);
    EXPECT_EQ(second->sub, 0xFF);
    EXPECT_EQ(c.pending(), 0u);
}

TEST(SimWire, LittleEndianHelpers) {
    Bytes b;
    wire::PutU16(b, 0x1234);
    wire::PutU32(b, 0xA1B2C3D4);
    EXPECT_EQ(b, B({0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(wire::GetU16(b, 0), 0x1234);
    EXPECT_EQ(wire::GetU32(b, 2), 0xA1B2C3D4u);
    // Four bytes from offset 3 would end at 7 in a 6-byte buffer. The answer is 0, which a caller
    // cannot tell from a stored zero.
    EXPECT_EQ(wire::GetU32(b, 3), 0u);  // out of range
    EXPECT_EQ(wire::TextUntilNul(B({'a', 'b', 0, 'c'})), "ab");
    // The second argument is the offset to start from, so the NUL at index 2 is already behind and
    // the text ends at the one at index 5.
    EXPECT_EQ(wire::TextUntilNul(B({'a', 'b', 0, 'c', 'd', 0}), 3), "cd");
}

}  // namespace

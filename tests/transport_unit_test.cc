// The transport's routines on their own: address texts, framing, the packet
// cutter, the send queue and the dispatcher table.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "core/globals.h"
#include "library.h"
#include "transport/connections.h"
#include "transport/dispatch.h"
#include "transport/packet_cutter.h"
#include "transport/receive.h"
#include "transport/send_queue.h"
#include "transport/wire.h"
#include "wire_bytes.h"
#include "yrsocket.h"

namespace {

using yrtest::Bytes;
using yrtest::kMagicBytes;
using yrtest::Packet;
using yrtest::operator+;

// A connection record with a socket pair in place of the terminal.
struct FakeSlot {
    FakeSlot() {
        slot = std::make_unique<yr::ClientSockInfo>();
        yr::InitSockInfo(slot.get());
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        slot->skCtrlSock = sv[0];
        peer = sv[1];
        std::strcpy(slot->szIpAddr, "10.1.2.3");
        slot->unIpAddr = 0x0302010A;
        slot->usPort = 12345;
        slot->ucConnState = yr::kConnConnected;
    }
    ~FakeSlot() {
        net_close(slot->skCtrlSock.exchange(-1));
        net_close(peer);
    }
    static void net_close(int fd) {
        if (fd >= 0) close(fd);
    }
    // Bytes as the receive thread hands them on after a read.
    void Feed(const Bytes &b) { yr::ReceiveBytes(slot.get(), b.data(), b.size()); }
    Bytes ReadPeer(size_t n) {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(peer, b.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        b.resize(got);
        return b;
    }
    std::unique_ptr<yr::ClientSockInfo> slot;
    int peer = -1;
};

TEST(TransportAddress, ParseIpPort) {
    yr::gusDefPort = 12345;
    struct Case {
        const char *text;
        const char *addr;  // null: invalid
        uint16_t port;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", 12345},
        {"10.0.0.5:80", "10.0.0.5", 80},
        {"10.0.0.5:", "10.0.0.5", 0},
        {"10.0.0.5:80x", "10.0.0.5", 80},
        {"192.168.1.20:12346", "192.168.1.20", 12346},
        {"abc", nullptr, 12345},
        {"", nullptr, 12345},
        {"10.0.0.500:1", nullptr, 1},
    };
    for (const Case &c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        uint16_t port = 0;
        uint32_t addr = yr::ParseIpPort(text, &port);
        uint32_t want = 0xFFFFFFFFu;
        if (c.addr) {
            ASSERT_TRUE(yr::net::ParseAddress(c.addr, &want));
        }
        EXPECT_EQ(addr, want) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    // Text beyond 35 characters is cut in place.
    char longer[64] = "10.0.0.5:1234                                          ";
    yr::ParseIpPort(longer, nullptr);
    EXPECT_EQ(std::strlen(longer), 35u);
}

TEST(TransportWire, PacketsOnTheWire) {
    FakeSlot f;
    Bytes payload = {1, 2, 3, 4};
    EXPECT_EQ(yr::SendPacket1(f.slot.get(), 0x21, 0x05, 4, payload.data()), 16);
    EXPECT_EQ(f.ReadPeer(16), Packet(0x21, 0x05, payload));
    EXPECT_EQ(yr::SendPacket1(f.slot.get(), 0x1A, 0xFF, 0, nullptr), 12);
    EXPECT_EQ(f.ReadPeer(12), (kMagicBytes + Bytes{0x1A, 0xFF, 0x00, 0x00}));
    // 1031 payload bytes go out whole.
    Bytes big(1031, 0xAB);
    EXPECT_EQ(yr::SendPacket1(f.slot.get(), 0x03, 0x01, 1031, big.data()), 1043);
    EXPECT_EQ(f.ReadPeer(1043), Packet(0x03, 0x01, big));
    // Login layout: 11-byte header, length = characters + 1.
    EXPECT_EQ(yr::SendLoginPacket(f.slot->skCtrlSock, 0x0F, 6, "admin"), 17);
    EXPECT_EQ(f.ReadPeer(17), (kMagicBytes + Bytes{0x0F, 6, 0, 'a', 'd', 'm', 'i', 'n', 0}));
    EXPECT_EQ(yr::SendAnswerOk(f.slot->skCtrlSock, 0x10), 11);
    EXPECT_EQ(f.ReadPeer(11), (kMagicBytes + Bytes{0x50, 0, 0}));
    EXPECT_EQ(yr::SendAnswerErr(f.slot->skCtrlSock, 0x0F), 11);
    EXPECT_EQ(f.ReadPeer(11), (kMagicBytes + Bytes{0x8F, 0, 0}));
}

TEST(TransportWire, SendWithoutSocketOrToAClosedPeer) {
    FakeSlot f;
    int fd = f.slot->skCtrlSock.exchange(-1);
    int err = 0;
    EXPECT_EQ(yr::SendPacket1(f.slot.get(), 0x44, 0xFF, 0, nullptr, &err), -15);
    EXPECT_EQ(yr::g_s32ErrorCode.load(), yr::YRSK_ENO_SOCKET);
    f.slot->skCtrlSock = fd;
    close(f.peer);
    f.peer = -1;
    int32_t rc = yr::SendPacket1(f.slot.get(), 0x44, 0xFF, 0, nullptr, &err);
    EXPECT_LT(rc, 0);
    EXPECT_TRUE(yr::IsResetError(err)) << err;
}

// The reader gives up once the library is shut down; these run it without.
class TransportWireReader : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = yr::gnSockExit.load();
        yr::gnSockExit = 0;
    }
    void TearDown() override { yr::gnSockExit = saved_; }
    int32_t saved_ = 0;
};

TEST_F(TransportWireReader, RcvCtrlReply) {
    struct Case {
        const char *what;
        Bytes stream;
        bool close_after;
        int32_t result;
        Bytes buffer;  // what lands in the buffer
    } cases[] = {
        {"empty answer", kMagicBytes + Bytes{0x4F, 0, 0}, false, 3, {0x4F, 0, 0}},
        {"stray bytes first",
         Bytes{1, 2, 0x5F, 3} + kMagicBytes + Bytes{0x50, 2, 0, 'h', 'i'},
         false,
         5,
         {0x50, 2, 0, 'h', 'i'}},
        // The byte that breaks a partial match is not compared again, so a
        // doubled first byte hides the magic.
        {"doubled first byte",
         Bytes{0x5F, 0x5F} + Bytes(kMagicBytes.begin() + 1, kMagicBytes.end()) + Bytes{0x4F, 0, 0},
         true,
         0,
         {}},
        {"closed in the header", kMagicBytes + Bytes{0x4F}, true, 0, {}},
        {"closed before the magic ends",
         Bytes(kMagicBytes.begin(), kMagicBytes.begin() + 5),
         true,
         0,
         {}},
        {"longer than the buffer",
         kMagicBytes + Bytes{0x50, 0x00, 0x04} + Bytes(1024, 7),
         false,
         -1,
         {}},
    };
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], c.stream.data(), c.stream.size()),
                  static_cast<ssize_t>(c.stream.size()));
        if (c.close_after) close(sv[1]);
        uint8_t buf[3 + 64] = {};
        EXPECT_EQ(yr::RcvCtrlReply(sv[0], buf, sizeof buf, 1000), c.result) << c.what;
        if (!c.buffer.empty()) {
            EXPECT_EQ(Bytes(buf, buf + c.buffer.size()), c.buffer) << c.what;
        }
        close(sv[0]);
        if (!c.close_after) close(sv[1]);
    }
}

TEST_F(TransportWireReader, RcvCtrlReplyGivesUpOnASilentPeer) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uint8_t buf[16];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(yr::RcvCtrlReply(sv[0], buf, sizeof buf, 300), -1);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 2000);
    close(sv[0]);
    close(sv[1]);
}

// Feeds a stream to a cutter in one piece: the packets it gives and the
// state it is left in.
struct Cut {
    std::vector<yr::SockPacket> packets;
    yr::CutState state;
};
Cut FeedAll(yr::PacketCutter &cutter, const Bytes &b) {
    Cut out;
    for (size_t at = 0; at < b.size();) {
        bool whole = false;
        size_t took = cutter.Feed(b.data() + at, b.size() - at, &whole);
        EXPECT_GT(took, 0u);
        at += took;
        if (whole) out.packets.push_back(cutter.packet());
    }
    out.state = cutter.state();
    return out;
}

TEST(TransportCutter, PiecesGarbageAndOversize) {
    yr::PacketCutter c;
    Bytes p1 = Packet(0x08, 0xFF, {1, 0x40, 2, 0, 0});
    // Magic, header and payload in three receives.
    Cut r = FeedAll(c, Bytes(p1.begin(), p1.begin() + 8));
    EXPECT_TRUE(r.packets.empty());
    EXPECT_EQ(r.state, yr::CutState::kHeader);
    r = FeedAll(c, Bytes(p1.begin() + 8, p1.begin() + 12));
    EXPECT_TRUE(r.packets.empty());
    EXPECT_EQ(r.state, yr::CutState::kPayload);
    r = FeedAll(c, Bytes(p1.begin() + 12, p1.end()));
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.state, yr::CutState::kSeekMagic);
    EXPECT_EQ(r.packets[0].ucCmd, 0x08);
    EXPECT_EQ(r.packets[0].usPktLen, 5);

    // Two packets glued, with stray bytes before them.
    r = FeedAll(c, Bytes{9, 9, 0x5F, 0x79, 1} + Packet(0x1A, 0xFF, {}) +
                       Packet(0x44, 0xFF, Bytes(20, 'i')));
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].usPktLen, 0);
    EXPECT_EQ(r.packets[1].ucCmd, 0x44);
    EXPECT_EQ(r.packets[1].usPktLen, 20);

    // Stray bytes ending in three magic bytes hide the next packet's magic.
    r = FeedAll(c, Bytes{7, 0x5F, 0x79, 0x72} + Packet(0x44, 0xFF, {1}) + Packet(0x45, 0xFF, {2}));
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].ucCmd, 0x45);

    // More payload announced than a record holds: skipped, the stream goes on.
    Bytes huge = kMagicBytes + Bytes{0x08, 0xFF, 0x00, 0x10} + Bytes(4096, 0x5F);
    r = FeedAll(c, Bytes(huge.begin(), huge.begin() + 2000));
    EXPECT_TRUE(r.packets.empty());
    EXPECT_EQ(r.state, yr::CutState::kSkip);
    r = FeedAll(c, Bytes(huge.begin() + 2000, huge.end()) + Packet(0x44, 0xFF, {3}));
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].ucData[0], 3);

    // The largest accepted payload.
    r = FeedAll(c, Packet(0x03, 0x01, Bytes(1027, 0xEE)));
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].usPktLen, 1027);
    EXPECT_EQ(r.packets[0].ucData[1026], 0xEE);
}

// However a stream is split, the cutter gives the same packets.
TEST(TransportCutter, EverySplitGivesTheSamePackets) {
    struct Want {
        uint8_t cmd, sub;
        size_t len;
    };
    struct Case {
        const char *what;
        Bytes stream;
        std::vector<Want> packets;
    } cases[] = {
        {"empty payload", Packet(0x1A, 0xFF, {}), {{0x1A, 0xFF, 0}}},
        {"event", Packet(0x08, 0xFF, {0x0A, 0x40, 3, 0, 1, '7'}), {{0x08, 0xFF, 6}}},
        {"largest payload", Packet(0x03, 0x02, Bytes(1027, 0x5F)), {{0x03, 0x02, 1027}}},
        {"garbage, then two glued",
         Bytes{0x5F, 0x79, 0, 7} + Packet(0x44, 0xFF, Bytes(20, 'y')) + Packet(0xC4, 0xFF, {2}),
         {{0x44, 0xFF, 20}, {0xC4, 0xFF, 1}}},
        {"oversized skipped",
         kMagicBytes + Bytes{0x08, 0xFF, 0x05, 0x04} + Bytes(1029, 1) + Packet(0x21, 0x03, {4}),
         {{0x21, 0x03, 1}}},
    };
    for (const Case &c : cases) {
        auto check = [&](const std::vector<yr::SockPacket> &got, const std::string &how) {
            ASSERT_EQ(got.size(), c.packets.size()) << c.what << " " << how;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].ucCmd, c.packets[i].cmd) << c.what << " " << how;
                EXPECT_EQ(got[i].ucSub, c.packets[i].sub) << c.what << " " << how;
                ASSERT_EQ(got[i].usPktLen, c.packets[i].len) << c.what << " " << how;
            }
        };
        for (size_t k = 0; k <= c.stream.size(); ++k) {
            yr::PacketCutter cutter;
            std::vector<yr::SockPacket> got =
                FeedAll(cutter, Bytes(c.stream.begin(), c.stream.begin() + k)).packets;
            std::vector<yr::SockPacket> rest =
                FeedAll(cutter, Bytes(c.stream.begin() + k, c.stream.end())).packets;
            got.insert(got.end(), rest.begin(), rest.end());
            check(got, "split at " + std::to_string(k));
            EXPECT_EQ(cutter.state(), yr::CutState::kSeekMagic) << c.what;
        }
        yr::PacketCutter one;
        std::vector<yr::SockPacket> got;
        for (uint8_t b : c.stream) {
            Cut r = FeedAll(one, Bytes{b});
            got.insert(got.end(), r.packets.begin(), r.packets.end());
        }
        check(got, "byte by byte");
        // The payload itself arrives intact.
        if (c.packets.size() == 1 && c.packets[0].len == 1027) {
            EXPECT_EQ(got[0].ucData[500], c.stream[12 + 500]) << c.what;
        }
    }
}

class TransportQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::InstallFeatures();
        yr::ResetSendQueue();
        yr::ResetEventQueue();
        yr::ResetReceivePath();
    }
    void TearDown() override { yr::ResetSendQueue(); }
    int32_t Queue(uint8_t cmd, uint8_t sub, yr::ClientSockInfo *s = nullptr) {
        yr::SockPacket r;
        yr::PrepareRequest(&r, s ? s : f_.slot.get(), cmd, sub);
        last_id_ = r.usPktId;
        return yr::AddPacketToSendBuf(&r);
    }
    // Hands a received packet to the dispatcher.
    int Receive(uint8_t cmd, uint8_t sub, const Bytes &payload) {
        yr::SockPacket p;
        p.pSockInfo = f_.slot.get();
        p.ucCmd = cmd;
        p.ucSub = sub;
        p.usPktLen = static_cast<uint16_t>(payload.size());
        if (!payload.empty()) std::memcpy(p.ucData, payload.data(), payload.size());
        yr::DoSockDataFunc(p);
        return 1;
    }
    bool TakeAnswer(uint16_t id, uint8_t *state, uint16_t *len) {
        uint8_t buf[1024];
        return yr::GetSendPacketStatusMsg(id, state, len, buf) == 1;
    }
    FakeSlot f_;
    uint16_t last_id_ = 0;
};

TEST_F(TransportQueue, OnePendingPerConnectionCommandAndSub) {
    FakeSlot other;
    EXPECT_EQ(Queue(0x44, 0xFF), 0);
    uint16_t first = last_id_;
    EXPECT_EQ(Queue(0x44, 0xFF), -1);
    EXPECT_EQ(Queue(0x21, 0x01), 1);  // other channels and commands go beside it
    EXPECT_EQ(Queue(0x21, 0x02), 2);
    EXPECT_EQ(Queue(0x44, 0xFF, other.slot.get()), 3);
    // Each answer finds its own request.
    EXPECT_EQ(Receive(0x21, 0x02, {9}), 1);
    EXPECT_EQ(Receive(0x44, 0xFF, {'i', 'd'}), 1);
    EXPECT_EQ(yr::PendingRequestCount(), 2);
    uint8_t state = 0, buf[1024];
    uint16_t len = 0;
    EXPECT_EQ(yr::GetSendPacketStatusMsg(first, &state, &len, buf), 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(yr::GetSendPacketStatusMsg(first, &state, &len, buf), -1);  // taken
    EXPECT_EQ(Queue(0x44, 0xFF), 0);  // the first free record again
}

// A packet whose first part came while another connection's packet was
// cut keeps its own header, and each answer finds its own request.
TEST_F(TransportQueue, InterleavedConnectionsKeepTheirHeaders) {
    FakeSlot b;
    ASSERT_GE(Queue(0x44, 0x01), 0);
    uint16_t id_a = last_id_;
    ASSERT_GE(Queue(0x45, 0x02, b.slot.get()), 0);
    uint16_t id_b = last_id_;
    Bytes pa = Packet(0x44, 0x01, Bytes(10, 'a'));
    f_.Feed(Bytes(pa.begin(), pa.begin() + 14));
    b.Feed(Packet(0x45, 0x02, {'b'}));
    uint8_t state = 0;
    uint16_t len = 0;
    EXPECT_TRUE(TakeAnswer(id_b, &state, &len));
    EXPECT_EQ(len, 1);
    EXPECT_FALSE(TakeAnswer(id_a, &state, &len));
    f_.Feed(Bytes(pa.begin() + 14, pa.end()));
    ASSERT_TRUE(TakeAnswer(id_a, &state, &len));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(len, 10);
}

TEST_F(TransportQueue, FullTableAndIdWrap) {
    for (int i = 0; i < yr::kSendBufSize; ++i)
        ASSERT_EQ(Queue(static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)), i);
    EXPECT_EQ(Queue(0x44, 0xFE), -2);
    yr::ResetSendQueue();
    for (int i = 1; i <= 65534; ++i) ASSERT_EQ(yr::GetSendPacketId(nullptr), i);
    EXPECT_EQ(yr::GetSendPacketId(nullptr), 1);
}

// A start-up after a run that left requests pending and answers untaken:
// nothing of that run is matched, taken or chained to again.
TEST_F(TransportQueue, ResetDropsTheLastRunsRequestsAndAnswers) {
    ASSERT_EQ(Queue(0x44, 0xFF), 0);
    ASSERT_EQ(Queue(0x21, 0x01), 1);
    const uint16_t pending = last_id_;
    yr::SetSendPacketStatusMsg(7, 1, 1, reinterpret_cast<const uint8_t *>("o"));
    yr::SetSendPacketStatusMsg(7, 1, 2, reinterpret_cast<const uint8_t *>("ol"));
    yr::SetSendPacketStatusMsg(9, 1, 0, nullptr);
    yr::ResetSendQueue();

    EXPECT_EQ(yr::PendingRequestCount(), 0);
    uint8_t state = 0;
    uint16_t len = 0;
    for (uint16_t id : {uint16_t{7}, uint16_t{9}}) EXPECT_FALSE(TakeAnswer(id, &state, &len)) << id;
    // The old request is gone: its answer completes nothing and stores nothing.
    Receive(0x21, 0x01, {5});
    EXPECT_FALSE(TakeAnswer(pending, &state, &len));
    // An id of the last run chains from scratch.
    yr::SetSendPacketStatusMsg(7, 2, 3, reinterpret_cast<const uint8_t *>("new"));
    ASSERT_TRUE(TakeAnswer(7, &state, &len));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(len, 3);
    EXPECT_FALSE(TakeAnswer(7, &state, &len));
    // The records are handed out from the first again.
    EXPECT_EQ(Queue(0x21, 0x01), 0);
    EXPECT_EQ(Queue(0x44, 0xFF), 1);
}

// Ids come round: an answer that nobody took (its worker gave up first) is
// not read as the answer of the next request with the same id.
TEST_F(TransportQueue, StaleAnswerOfAReusedIdIsNotTaken) {
    yr::SetSendPacketStatusMsg(5, 3, 0, nullptr);  // given up, never taken
    yr::SockPacket r;
    yr::PrepareRequest(&r, f_.slot.get(), 0x44, 0xFF);
    r.usPktId = 5;
    ASSERT_GE(yr::AddPacketToSendBuf(&r), 0);
    uint8_t state = 0;
    uint16_t len = 0;
    EXPECT_FALSE(TakeAnswer(5, &state, &len));
    ASSERT_EQ(Receive(0x44, 0xFF, {'i'}), 1);
    ASSERT_TRUE(TakeAnswer(5, &state, &len));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(len, 1);
}

// Ids come round every 65534 requests: one still pending is passed over, so
// its answer never reaches the worker of a newer request.
TEST_F(TransportQueue, IdOfAPendingRequestIsNotHandedOutAgain) {
    ASSERT_GE(Queue(0x44, 0xFF), 0);
    uint16_t pending = last_id_;
    for (int i = 0; i < 70000; ++i) ASSERT_NE(yr::GetSendPacketId(nullptr), pending) << i;
    ASSERT_EQ(Receive(0x44, 0xFF, {}), 1);
    bool again = false;
    for (int i = 0; i < 65534 && !again; ++i) again = yr::GetSendPacketId(nullptr) == pending;
    EXPECT_TRUE(again);
}

TEST_F(TransportQueue, AnswerTableReplacesTheOldestWhenFull) {
    for (int i = 0; i < yr::kAnswerBufSize; ++i)
        yr::SetSendPacketStatusMsg(static_cast<uint16_t>(i + 1), 1, 0, nullptr);
    yr::SetSendPacketStatusMsg(60000, 2, 1, reinterpret_cast<const uint8_t *>("x"));
    uint8_t state;
    uint16_t len;
    uint8_t buf[1024];
    EXPECT_EQ(yr::GetSendPacketStatusMsg(60000, &state, &len, buf), 1);
    EXPECT_EQ(state, 2);
    // Exactly one of the earlier answers was dropped.
    int found = 0;
    for (int i = 0; i < yr::kAnswerBufSize; ++i)
        found += yr::GetSendPacketStatusMsg(static_cast<uint16_t>(i + 1), &state, &len, buf) == 1;
    EXPECT_EQ(found, yr::kAnswerBufSize - 1);
}

// The dispatcher's rows, stated independently of its table.
enum class Effect { kIgnore, kAnswer, kConsume, kEvent };

Effect Expected(uint8_t b) {
    static const std::set<int> answered = {
        0x07, 0x19, 0x24, 0x1B, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x26, 0x28, 0x2A, 0x2B, 0x2E, 0x30,
        0x31, 0x2F, 0x32, 0x33, 0x36, 0x38, 0x37, 0x39, 0x3A, 0x3B, 0x3C, 0x3F, 0x40, 0x41, 0x43,
        0x44, 0x45, 0x42, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4F, 0x52, 0x55, 0x51,
        0x60, 0x61, 0x62, 0x8E, 0x99, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6, 0xA8, 0xAA, 0xAB, 0xAE, 0xB0,
        0xB4, 0xB6, 0xB8, 0xBB, 0xBC, 0xBF, 0xC0, 0xC1, 0xC2, 0xC4, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
        0xCB, 0xCC, 0xD2, 0xD5,
        // rows of their own that answer
        0x0E, 0x25, 0x34, 0x1D, 0x9D, 0x9B, 0x87};
    static const std::set<int> consumed = {0x03, 0x06, 0x1A, 0x1C, 0x2D, 0x9C, 0xAD, 0x27,
                                           0x29, 0xA7, 0x2C, 0xAC, 0x35, 0x3D, 0x3E, 0xBD,
                                           0x53, 0x54, 0xD4, 0x83, 0x86, 0xB5};
    if (b == 0x08) return Effect::kEvent;
    if (answered.count(b)) return Effect::kAnswer;
    if (consumed.count(b)) return Effect::kConsume;
    return Effect::kIgnore;
}

TEST_F(TransportQueue, DispatcherRowOfEveryCommandByte) {
    for (int b = 0; b < 256; ++b) {
        SetUp();
        uint8_t cmd = static_cast<uint8_t>(b);
        uint8_t request_cmd = cmd & 0x80 ? cmd & 0x7F : cmd;
        ASSERT_GE(Queue(request_cmd, 0x05), 0);
        uint16_t id = last_id_;
        f_.slot->ucHeartCnt = 9;
        Bytes payload = cmd == 0x08 ? Bytes{0x0A, 0x40, 3, 0, 2, '4', '2'} : Bytes{7, 1, 2};
        ASSERT_EQ(Receive(cmd, 0x05, payload), 1);
        EXPECT_EQ(f_.slot->ucHeartCnt.load(), 0) << b;  // every packet proves the line alive
        uint8_t state = 0, buf[1024];
        uint16_t len = 0;
        bool answered = yr::GetSendPacketStatusMsg(id, &state, &len, buf) == 1;
        bool pending = yr::PendingRequestCount() == 1;
        MsgInfo m;
        bool event = yr::GetSockMsg(&m) == 0;
        switch (Expected(cmd)) {
            case Effect::kIgnore:
                EXPECT_TRUE(pending && !answered && !event) << std::hex << b;
                break;
            case Effect::kConsume: {
                EXPECT_TRUE(!pending && !answered) << std::hex << b;
                // Consumed rows that also report: range-deletion answer, query ends.
                int want = cmd == 0x2C ? 0x4019 : cmd == 0x29 ? 0x4018 : cmd == 0x3E ? 0x4066 : 0;
                EXPECT_EQ(event, want != 0) << std::hex << b;
                if (event) {
                    EXPECT_EQ(m.usMsgCode, want) << std::hex << b;
                }
                break;
            }
            case Effect::kAnswer:
                EXPECT_TRUE(!pending && answered && !event) << std::hex << b;
                EXPECT_EQ(state, cmd == 0x87 ? 2 : (cmd & 0x80 ? 7 : 1)) << std::hex << b;
                EXPECT_EQ(len, 3) << std::hex << b;
                break;
            case Effect::kEvent:
                EXPECT_TRUE(pending && !answered && event) << std::hex << b;
                EXPECT_EQ(m.usMsgCode, 0x400A);
                EXPECT_EQ(m.usChannel, 3);
                EXPECT_EQ(m.usDataLen, 2);
                EXPECT_STREQ(reinterpret_cast<char *>(m.ucData), "42");
                EXPECT_STREQ(m.szIpAddr, "10.1.2.3");
                EXPECT_EQ(m.usPort, 12345);
                break;
        }
    }
}

TEST_F(TransportQueue, TerminalEventEdges) {
    MsgInfo m;
    struct Case {
        Bytes payload;
        int code;  // -1: nothing posted
        uint16_t len;
    } cases[] = {
        {{0x0D, 0x40, 1, 0}, -1, 0},              // shorter than five bytes
        {{0x0D, 0x40, 1, 0, 9, '5'}, 0x400D, 1},  // data length cut to what follows
        {{0x0D, 0x40, 1, 0, 0}, 0x400D, 0},
        {{0x00, 0x30, 1, 0, 0}, -1, 0},            // code 0x3000: outside the accepted range
        {{0x14, 0x40, 0xFF, 0xFF, 0}, 0x4014, 0},  // the terminal as a whole
    };
    for (const Case &c : cases) {
        Receive(0x08, 0xFF, c.payload);
        if (c.code < 0) {
            EXPECT_EQ(yr::GetSockMsg(&m), -1);
            continue;
        }
        ASSERT_EQ(yr::GetSockMsg(&m), 0);
        EXPECT_EQ(m.usMsgCode, c.code);
        EXPECT_EQ(m.usDataLen, c.len);
    }
}

}  // namespace

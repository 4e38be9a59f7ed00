// A terminal that stops reading: the library's sends fail without writing,
// or write whole packets, so that the terminal reads them whole once it reads again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "transport/connections.h"
#include "transport/wire.h"
#include "wire_bytes.h"

namespace {

using yrtest::Bytes;
using yrtest::Packet;

// A TCP connection on loopback with little room on both ends, whose peer
// reads nothing until told to: a terminal whose window has closed.
struct NarrowSlot {
    NarrowSlot() {
        slot = std::make_unique<yr::ClientSockInfo>();
        yr::InitSockInfo(slot.get());
        int small = 65536;
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t alen = sizeof a;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &alen), 0);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        peer = accept(listener, nullptr, nullptr);
        close(listener);
        slot->skCtrlSock = s;
        slot->ucConnState = yr::kConnConnected;
    }
    ~NarrowSlot() {
        close(slot->skCtrlSock.exchange(-1));
        close(peer);
    }
    Bytes Drain() {
        Bytes all;
        uint8_t buf[4096];
        for (;;) {
            ssize_t r = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) break;
            all.insert(all.end(), buf, buf + r);
        }
        return all;
    }
    std::unique_ptr<yr::ClientSockInfo> slot;
    int peer = -1;
};

TEST(TransportFullWindow, PacketsStayWholeWhileThePeerDoesNotRead) {
    NarrowSlot f;
    // Packets of different sizes, well past the room there is: the socket
    // takes the last ones only in part, unless the sender sees to it.
    Bytes expected;
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        uint16_t len = static_cast<uint16_t>(100 + (i * 337) % 932);
        Bytes payload(len, static_cast<uint8_t>(i));
        int32_t rc = yr::SendPacket1(f.slot.get(), 0x39, static_cast<uint8_t>(i % 16), len,
                                     payload.data(), nullptr, 100);
        if (rc == len + 12) {
            Bytes p = Packet(0x39, static_cast<uint8_t>(i % 16), payload);
            expected.insert(expected.end(), p.begin(), p.end());
        } else {
            EXPECT_LT(rc, 0);
            ++refused;
        }
    }
    ASSERT_GT(refused, 0) << "the socket never ran full";
    // What the peer finds is exactly the packets reported sent, in order,
    // once the sender has finished any packet the socket took only in part.
    Bytes got = f.Drain();
    for (int i = 0; i < 200 && got.size() < expected.size(); ++i) {
        usleep(1000);
        yr::FlushSendTail(f.slot.get());
        Bytes more = f.Drain();
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), expected.size());
    size_t first_difference = 0;
    while (first_difference < got.size() && got[first_difference] == expected[first_difference])
        ++first_difference;
    EXPECT_EQ(first_difference, got.size()) << "the stream differs from byte " << first_difference;
}

}  // namespace

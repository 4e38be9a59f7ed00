// The socket layer through its Net: what a test Net breaks reaches every
// caller and goes away with it, and ready sets watch for room to send.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/net.h"

namespace {

namespace net = yr::net;

// Installs a Net for the scope.
class ScopedNet {
  public:
    // The Net is installed by pointer and stays the caller's, so it has to outlive this object;
    // the tests below declare it in the surrounding scope.
    explicit ScopedNet(net::Net *n) { net::SetNetForTesting(n); }
    // Goes back to the default, not to a Net that was installed earlier, so two of these must not
    // be nested.
    ~ScopedNet() { net::SetNetForTesting(nullptr); }
};

// The POSIX Net with the faults a case switches on.
class FaultyNet : public net::NetWrapper {
  public:
    FaultyNet() : NetWrapper(net::PosixNet()) {}

    std::atomic<bool> reset_sends{false};
    std::atomic<bool> peer_gone{false};
    std::atomic<bool> refuse_accepts{false};
    std::atomic<bool> stall_waits{false};

    long Send(net::Socket s, const void *buf, size_t n) override {
        // Returns before the real send, so no byte leaves; the case reads the far end to prove it.
        if (reset_sends) return Fail(ECONNRESET);
        return target()->Send(s, buf, n);
    }
    long Recv(net::Socket s, void *buf, size_t n) override {
        // 0 is how recv reports an orderly end of stream. Bytes already waiting stay in the
        // socket, ready to be read once the fault is gone.
        if (peer_gone) return 0;
        return target()->Recv(s, buf, n);
    }
    net::Socket Accept(net::Socket s, uint32_t *addr, uint16_t *port_net) override {
        if (refuse_accepts) return Fail(EMFILE);
        return target()->Accept(s, addr, port_net);
    }
    int WaitReadable(net::Socket s, int timeout_us) override {
        if (stall_waits) return 0;
        return target()->WaitReadable(s, timeout_us);
    }
    int WaitWritable(net::Socket s, int timeout_us, bool *error) override {
        if (stall_waits) {
            // A timeout is not an error. The flag has to be written here as well, since
            // ExpectWaitsReport passes it in as true and expects false.
            if (error) *error = false;
            return 0;
        }
        return target()->WaitWritable(s, timeout_us, error);
    }
    int ReadySetWait(int set, uint64_t *tags, int max, int timeout_ms) override {
        if (stall_waits) return 0;
        return target()->ReadySetWait(set, tags, max, timeout_ms);
    }

  private:
    // -1 fits each caller's return type: long for Send, a socket for Accept. errno is set last, so
    // LastError finds it untouched.
    static int Fail(int err) {
        errno = err;
        return -1;
    }
};

void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// F_GETFD changes nothing and fails with EBADF when the number names no open descriptor. That
// holds for -1 too, so a caller must first make sure the descriptor was once valid.
bool IsClosed(int fd) {
    errno = 0;
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// A connected pair with "ping" waiting at `near`, and a loopback listener with
// one connection waiting to be accepted. Both never block, so a fault that is
// not obeyed fails a check instead of hanging the test.
struct Peers {
    int near = -1;
    int far = -1;
    int listener = -1;
    int client = -1;
    uint16_t client_port = 0;  // network order

    // The checks are EXPECT, not ASSERT, because a fatal assertion returns from its function and
    // cannot be used in a constructor.
    Peers() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
        near = sv[0];
        far = sv[1];
        EXPECT_EQ(write(far, "ping", 4), 4);

        sockaddr_in sa{};
        // sin_port stays 0, so bind picks a free port; getsockname then writes it into sa, which
        // connect uses as its target.
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len), 0);
        // This one does block, but connect needs no accept: the kernel completes the loopback
        // handshake and leaves the connection in the listener's queue.
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        len = sizeof sa;
        EXPECT_EQ(getsockname(client, reinterpret_cast<sockaddr *>(&sa), &len), 0);
        client_port = sa.sin_port;
    }
    ~Peers() { CloseAll({near, far, listener, client}); }
};

// The three waits on `near`, which has bytes waiting and room to send, each
// reporting `ready` (1, or 0 for a timeout).
void ExpectWaitsReport(Peers &p, int ready) {
    // Starts true so that the check below fails if the wait leaves the flag unwritten.
    bool error = true;
    EXPECT_EQ(net::WaitReadable(p.near, 1000), ready);
    EXPECT_EQ(net::WaitWritable(p.near, 1000, &error), ready);
    EXPECT_FALSE(error);
    net::ReadySet set;
    ASSERT_TRUE(set.Add(p.near, 7));
    uint64_t tags[4] = {};
    // With the fault on, 10 is enough: `near` is ready from the start, so a wait that ignored the
    // fault would return 1 at once.
    ASSERT_EQ(set.Wait(tags, 4, ready ? 1000 : 10), ready);
    if (ready) {
        EXPECT_EQ(tags[0], 7u);
    }
}

struct FaultCase {
    const char *name;
    // A pointer to member, so this constant table can name a flag of the FaultyNet that each case
    // creates later.
    std::atomic<bool> FaultyNet::*fault;
    void (*broken)(Peers &);    // with the fault installed
    void (*restored)(Peers &);  // after the POSIX Net is back
};

const FaultCase kFaultCases[] = {
    {"send reset", &FaultyNet::reset_sends,
     [](Peers &p) {
         EXPECT_EQ(net::Send(p.near, "x", 1), -1);
         EXPECT_EQ(net::LastError(), ECONNRESET);
         char c;
         // Plain recv, past the Net, shows what really arrived at the socket.
         EXPECT_EQ(recv(p.far, &c, 1, MSG_DONTWAIT), -1) << "the failed send reached the peer";
     },
     [](Peers &p) {
         EXPECT_EQ(net::Send(p.near, "x", 1), 1);
         char c = 0;
         EXPECT_EQ(recv(p.far, &c, 1, MSG_DONTWAIT), 1);
         EXPECT_EQ(c, 'x');
     }},
    {"peer gone", &FaultyNet::peer_gone,
     [](Peers &p) {
         char buf[8];
         EXPECT_EQ(net::Recv(p.near, buf, sizeof buf), 0);
     },
     [](Peers &p) {
         char buf[8];
         // The same "ping" that Peers wrote: the faked end of stream took nothing from the socket.
         ASSERT_EQ(net::Recv(p.near, buf, sizeof buf), 4);
         EXPECT_EQ(std::string(buf, 4), "ping");
     }},
    {"accept refused", &FaultyNet::refuse_accepts,
     [](Peers &p) {
         EXPECT_EQ(net::Accept(p.listener, nullptr, nullptr), net::kInvalidSocket);
         EXPECT_EQ(net::LastError(), EMFILE);
     },
     [](Peers &p) {
         uint32_t addr = 0;
         uint16_t port = 0;
         net::Socket c = net::Accept(p.listener, &addr, &port);
         ASSERT_GE(c, 0);
         EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
         EXPECT_EQ(port, p.client_port);
         close(c);
     }},
    {"waits stall", &FaultyNet::stall_waits, [](Peers &p) { ExpectWaitsReport(p, 0); },
     [](Peers &p) { ExpectWaitsReport(p, 1); }},
};

TEST(PlatformNetFaults, FreeFunctionsObeyTheNetInUseUntilPosixIsBack) {
    for (const FaultCase &c : kFaultCases) {
        SCOPED_TRACE(c.name);
        Peers p;
        FaultyNet faulty;
        faulty.*c.fault = true;
        {
            // The inner scope takes the Net out before `restored` runs, on the same Peers that
            // `broken` has just used.
            ScopedNet installed(&faulty);
            c.broken(p);
        }
        c.restored(p);
    }
}

// Records the descriptors the Net hands out.
class HandleNet : public net::NetWrapper {
  public:
    HandleNet() : NetWrapper(net::PosixNet()) {}
    int CreateReadySet() override { return set = target()->CreateReadySet(); }
    net::Socket CreateWaker() override { return waker = target()->CreateWaker(); }
    int set = -1;
    net::Socket waker = -1;
};

TEST(PlatformNetLifetime, WakerCutsAWaitShortAndBothLeaveNoDescriptor) {
    // Outlives the set and the waker, so their descriptor numbers can still be checked after both
    // are destroyed.
    HandleNet handles;
    {
        ScopedNet installed(&handles);
        // Declared after the Net is installed, so both are created through `handles` and destroyed
        // before the default comes back.
        net::ReadySet set;
        net::Waker waker;
        ASSERT_GE(handles.set, 0);
        ASSERT_GE(waker.fd(), 0);
        EXPECT_EQ(handles.waker, waker.fd());
        ASSERT_TRUE(set.Add(waker.fd(), 5));
        uint64_t tags[4] = {};
        EXPECT_EQ(set.Wait(tags, 4, 0), 0);
        waker.Wake();
        // A second wake before any drain must not add an event: one tag is reported, and a single
        // Drain clears both.
        waker.Wake();
        ASSERT_EQ(set.Wait(tags, 4, 1000), 1);
        EXPECT_EQ(tags[0], 5u);
        waker.Drain();
        EXPECT_EQ(set.Wait(tags, 4, 0), 0);
    }
    EXPECT_TRUE(IsClosed(handles.set));
    EXPECT_TRUE(IsClosed(handles.waker));
}

// Sends without waiting until the kernel takes no more; the bytes it took.
size_t FillSendBuffer(int fd) {
    char chunk[4096] = {};
    size_t queued = 0;
    // Bounded at 100000 chunks of 4096 bytes, about 400 MB, so a buffer that never fills ends in a
    // failure instead of an endless loop.
    for (int i = 0; i < 100000; ++i) {
        // The descriptor itself may be blocking, so the flag is what keeps this call from waiting
        // on a full buffer.
        ssize_t n = send(fd, chunk, sizeof chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            EXPECT_EQ(errno, EAGAIN);
            return queued;
        }
        // A send may take only part of the chunk, so the count returned is added, not the chunk
        // size.
        queued += static_cast<size_t>(n);
    }
    ADD_FAILURE() << "the send buffer never filled";
    return queued;
}

size_t ReadAllWaiting(int fd) {
    char chunk[4096];
    size_t got = 0;
    for (int i = 0; i < 100000; ++i) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

TEST(PlatformNetReadySet, WriteInterestWaitsUntilThePeerDrains) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // Readable as well as full: only room to send may wake a write interest.
    ASSERT_EQ(write(sv[1], "r", 1), 1);
    size_t queued = FillSendBuffer(sv[0]);
    ASSERT_GT(queued, 0u);

    net::ReadySet set;
    ASSERT_TRUE(set.Add(sv[0], 3, net::Interest::kWrite));
    uint64_t tags[4] = {};
    EXPECT_EQ(set.Wait(tags, 4, 50), 0);

    // Reading everything makes the room that wakes the write interest. The "r" sent the other way
    // stays unread throughout.
    EXPECT_EQ(ReadAllWaiting(sv[1]), queued);
    ASSERT_EQ(set.Wait(tags, 4, 1000), 1);
    EXPECT_EQ(tags[0], 3u);
    CloseAll({sv[0], sv[1]});
}

TEST(PlatformNetReadySet, ModifySwitchesInterestAndTag) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    net::ReadySet set;
    uint64_t tags[4] = {};
    EXPECT_FALSE(set.Modify(sv[0], 1, net::Interest::kWrite)) << "not in the set yet";

    // Writable with nothing to read.
    ASSERT_TRUE(set.Add(sv[0], 1, net::Interest::kRead));
    EXPECT_EQ(set.Wait(tags, 4, 20), 0);
    // Modify replaces the tag together with the interest, so the next event carries 2, no longer
    // 1.
    ASSERT_TRUE(set.Modify(sv[0], 2, net::Interest::kWrite));
    ASSERT_EQ(set.Wait(tags, 4, 1000), 1);
    EXPECT_EQ(tags[0], 2u);
    ASSERT_TRUE(set.Modify(sv[0], 3, net::Interest::kRead));
    EXPECT_EQ(set.Wait(tags, 4, 20), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    ASSERT_EQ(set.Wait(tags, 4, 1000), 1);
    EXPECT_EQ(tags[0], 3u);

    // Closed, it leaves the set without a Remove.
    close(sv[0]);
    // The "x" was never read, so a descriptor still in the set would be reported here.
    EXPECT_EQ(set.Wait(tags, 4, 20), 0);
    close(sv[1]);
}

TEST(PlatformNetSwap, CallsKeepWorkingWhileTheNetIsSwapped) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    net::NetWrapper forwarding(net::PosixNet());
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; i < 200000 && !done.load(); ++i)
            net::SetNetForTesting(i % 2 ? &forwarding : nullptr);
    });
    int mismatches = 0;
    for (int i = 0; i < 2000; ++i) {
        // The value wraps at 256 (i = 257 sends 1), yet neighbouring rounds differ, so a byte left
        // over from the round before shows up as a mismatch.
        uint8_t out = static_cast<uint8_t>(i), in = 0;
        if (net::Send(sv[0], &out, 1) != 1 || net::Recv(sv[1], &in, 1) != 1 || in != out)
            ++mismatches;
    }
    done = true;
    // Join first: a thread still running could install `forwarding` again after the reset below,
    // and that object ends with this test.
    swapper.join();
    net::SetNetForTesting(nullptr);
    EXPECT_EQ(mismatches, 0);
    CloseAll({sv[0], sv[1]});
}

}  // namespace

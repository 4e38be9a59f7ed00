/*
 * Opens the non-blocking IPv4 sockets that terminals listen and dial with, and serves a listening
 * socket from the loop. Buffer sizes are applied before bind in both directions. Failures of bind,
 * listen and connect come back as -1 with errno kept for the caller, while a failed socket()
 * throws. ListenInARow claims neighbouring ports through ListenOn, or none at all; an Acceptor
 * then takes over a listening descriptor and closes it at the end.
 */
#include "sockets.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace yrsim {

namespace {

int TcpSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("yrsim: socket: ") + std::strerror(errno));
    return fd;
}

// Before listen or connect, so that the window scale and the segment size
// announced in the handshake follow them.
void SizeBuffers(int fd, const TerminalConfig &c) {
    // Zero or less leaves the system default in place.
    if (c.receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &c.receive_buffer, sizeof c.receive_buffer);
    if (c.max_segment > 0)
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &c.max_segment, sizeof c.max_segment);
}

// close may change errno, which ListenInARow still reads after the -1 to say what failed.
int CloseKeepingErrno(int fd) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
}

}  // namespace

sockaddr_in LoopbackAddr(const std::string &address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::invalid_argument("yrsim: not an IPv4 address: " + address);
    // Simulated terminals never leave the machine.
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw std::invalid_argument("yrsim: not a loopback address: " + address);
    return a;
}

int ListenOn(const sockaddr_in &at, const TerminalConfig &c) {
    int fd = TcpSocket();
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    SizeBuffers(fd, c);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || listen(fd, 512) != 0)
        return CloseKeepingErrno(fd);
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// If port 0 yields 40000, the next two tries are 40001 and 40002. A start of 65534 with count 3
// fails at the third, since 65536 is not a port.
std::string ListenInARow(sockaddr_in first, int count, const TerminalConfig &c, int *fds) {
    for (int i = 0; i < count; ++i) {
        const int port = i == 0 ? ntohs(first.sin_port) : PortOf(fds[0]) + i;
        sockaddr_in at = first;
        at.sin_port = htons(static_cast<uint16_t>(port));
        fds[i] = port <= 65535 ? ListenOn(at, c) : -1;
        if (fds[i] >= 0) continue;
        // Read before the cleanup below, whose close calls could change errno.
        std::string failure = port <= 65535 ? std::strerror(errno) : "no ports above";
        for (int k = 0; k < i; ++k) close(fds[k]);
        return failure;
    }
    return {};
}

// EINPROGRESS is the usual result of a non-blocking connect and counts as success; the outcome
// shows up later on the socket.
int DialFrom(const sockaddr_in &from, const sockaddr_in &to, const TerminalConfig *sizes) {
    int fd = TcpSocket();
    if (sizes) SizeBuffers(fd, *sizes);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS))
        return CloseKeepingErrno(fd);
    return fd;
}

void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::shared_ptr<Acceptor> Acceptor::Start(Loop &loop, int listen_fd, OnAccept on_accept) {
    auto a = std::make_shared<Acceptor>(loop, listen_fd, std::move(on_accept));
    // weak_from_this works only once a shared_ptr owns the object, so the constructor cannot do
    // this.
    a->token_ = loop.Watch(listen_fd, EPOLLIN, a->weak_from_this());
    return a;
}

Acceptor::~Acceptor() {
    // Unwatched before the close, because the system may hand the same descriptor number to a new
    // socket at once.
    if (token_ != 0) loop_.Unwatch(fd_, token_);
    close(fd_);
}

// The limit of 64 keeps a burst of connections from holding up the loop; the rest are reported
// again on the next round.
void Acceptor::OnIo(uint32_t) {
    // Accept everything that is waiting; the listener is level-triggered.
    for (int i = 0; i < 64; ++i) {
        int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        on_accept_(fd);
    }
}

}  // namespace yrsim

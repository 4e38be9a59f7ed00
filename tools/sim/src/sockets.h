// Sockets of the simulated terminals: loopback addresses only, non-blocking
// throughout, and a listening socket served by the loop.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loop.h"
#include "sim/terminal.h"

namespace yrsim {

// Throws std::invalid_argument unless `address` is an IPv4 address in 127.0.0.0/8.
sockaddr_in LoopbackAddr(const std::string &address, uint16_t port);

// A bound and listening socket (port 0: any free one), or -1 with errno set.
// The buffer sizes of `c` go to it, so accepted connections inherit them.
int ListenOn(const sockaddr_in &at, const TerminalConfig &c);
uint16_t PortOf(int fd);
// Listens on `count` ports in a row from `first` (port 0: from any free one)
// into fds; "" or, with none left open, what failed.
std::string ListenInARow(sockaddr_in first, int count, const TerminalConfig &c, int *fds);

// Starts a non-blocking connect from `from` (port 0) to `to`; -1 when it
// failed at once.
int DialFrom(const sockaddr_in &from, const sockaddr_in &to, const TerminalConfig *sizes);

// Pieces of a split packet must leave as separate segments.
void NoDelay(int fd);

// Accepts every connection that arrives on its socket and hands each, non-
// blocking, to `on_accept`. Closes the socket when it goes.
class Acceptor : public IoHandler, public std::enable_shared_from_this<Acceptor> {
  public:
    using OnAccept = std::function<void(int fd)>;
    static std::shared_ptr<Acceptor> Start(Loop &loop, int listen_fd, OnAccept on_accept);
    Acceptor(Loop &loop, int fd, OnAccept on_accept)
        : loop_(loop), fd_(fd), on_accept_(std::move(on_accept)) {}
    ~Acceptor() override;
    Acceptor(const Acceptor &) = delete;
    Acceptor &operator=(const Acceptor &) = delete;

    void OnIo(uint32_t events) override;
    uint16_t port() const { return PortOf(fd_); }

  private:
    Loop &loop_;
    int fd_;
    uint64_t token_ = 0;
    OnAccept on_accept_;
};

}  // namespace yrsim

// TCP over IPv4: the library's only window on sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace yr::net {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// The error number of a connection that timed out (10060 on Windows).
inline constexpr int kErrTimedOut = 110;  // ETIMEDOUT

Socket CreateTcp();
void Close(Socket s);
bool SetNonBlocking(Socket s, bool on);
void SetNoDelay(Socket s);
bool SetReuseAddress(Socket s);

// Starts a connect to addr (network order) and port. 1 connected at once,
// 0 in progress (non-blocking), -1 failed.
int StartConnect(Socket s, uint32_t addr, uint16_t port);
// The socket's pending error (SO_ERROR), or the errno of the query.
int PendingError(Socket s);

// Waits for readiness. 1 ready, 0 timed out, -1 failed (errno kept).
// `error` is set when the socket reports an error or hang-up.
int WaitWritable(Socket s, int timeout_us, bool *error = nullptr);
int WaitReadable(Socket s, int timeout_us);

// Whole-buffer send without SIGPIPE: bytes sent or -1.
long Send(Socket s, const void *buf, size_t n);
// One receive: bytes, 0 on peer close, -1 on error (EAGAIN included).
long Recv(Socket s, void *buf, size_t n);

// Listening socket on all interfaces; returns kInvalidSocket and errno on failure.
bool Bind(Socket s, uint16_t port);
bool Listen(Socket s, int backlog);
// Accepts one connection; peer address and port (both network order).
Socket Accept(Socket s, uint32_t *addr, uint16_t *port_net);

// Dotted text of an address (network order).
std::string AddressText(uint32_t addr);
// Dotted text to address; false when not a valid IPv4 text.
bool ParseAddress(const char *text, uint32_t *addr);
// First IPv4 address of a host name; false when it cannot be resolved.
bool Resolve(const char *host, uint32_t *addr);

int LastError();  // errno
const char *ErrorText(int err);

}  // namespace yr::net

namespace yr::net {

// Sockets watched for readability in a set the kernel keeps between waits,
// so one wait costs the same for one socket or three hundred.
class ReadySet {
  public:
    ReadySet();
    ~ReadySet();
    ReadySet(const ReadySet &) = delete;
    ReadySet &operator=(const ReadySet &) = delete;
    // Watches s; a wait reports `tag` while s is readable, closed or failed.
    bool Add(Socket s, uint64_t tag);
    void Remove(Socket s);
    // Waits up to timeout_ms; the tags of ready sockets into tags[0..max),
    // their number, or -1.
    int Wait(uint64_t *tags, int max, int timeout_ms);

  private:
    int fd_;
};

// A descriptor another thread can make readable, to cut a wait short.
class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    void Wake();
    void Drain();
    Socket fd() const { return fd_; }

  private:
    Socket fd_;
};

}  // namespace yr::net

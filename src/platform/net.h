// TCP over IPv4: the library's only window on sockets. Every operation that
// reaches the kernel goes through a Net, so tests can make a send fail, a peer
// vanish or a wait stall without a misbehaving terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace yr::net {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// The error number of a connection that timed out (10060 on Windows).
inline constexpr int kErrTimedOut = 110;  // ETIMEDOUT

// What a ready set watches a socket for.
enum class Interest : uint8_t {
    kRead,   // readable, closed by the peer or failed
    kWrite,  // room in the send buffer, or failed
};

// The operations behind the free functions, ReadySet and Waker below; each has
// their meaning. A failure leaves its error number in errno, which LastError()
// reads: a Net that injects a failure sets errno itself.
class Net {
  public:
    virtual ~Net() = default;

    virtual Socket CreateTcp() = 0;
    virtual void Close(Socket s) = 0;
    virtual bool SetNonBlocking(Socket s, bool on) = 0;
    virtual void SetNoDelay(Socket s) = 0;
    virtual bool SetReuseAddress(Socket s) = 0;
    virtual int StartConnect(Socket s, uint32_t addr, uint16_t port) = 0;
    virtual int PendingError(Socket s) = 0;
    virtual int WaitWritable(Socket s, int timeout_us, bool *error) = 0;
    virtual int WaitReadable(Socket s, int timeout_us) = 0;
    virtual long Send(Socket s, const void *buf, size_t n) = 0;
    virtual long SendOnce(Socket s, const void *buf, size_t n) = 0;
    virtual long Recv(Socket s, void *buf, size_t n) = 0;
    virtual bool Bind(Socket s, uint16_t port) = 0;
    virtual bool Listen(Socket s, int backlog) = 0;
    virtual Socket Accept(Socket s, uint32_t *addr, uint16_t *port_net) = 0;
    virtual bool Resolve(const char *host, uint32_t *addr) = 0;

    // Ready sets, by handle (-1 when one cannot be made).
    virtual int CreateReadySet() = 0;
    // Adding a socket already in the set changes its tag and interest.
    virtual bool ReadySetAdd(int set, Socket s, uint64_t tag, Interest interest) = 0;
    // False when s is not in the set.
    virtual bool ReadySetModify(int set, Socket s, uint64_t tag, Interest interest) = 0;
    virtual void ReadySetRemove(int set, Socket s) = 0;
    virtual int ReadySetWait(int set, uint64_t *tags, int max, int timeout_ms) = 0;
    virtual void DestroyReadySet(int set) = 0;

    // Wakers, by descriptor (-1 when one cannot be made).
    virtual Socket CreateWaker() = 0;
    virtual void Wake(Socket w) = 0;
    virtual void Drain(Socket w) = 0;
    virtual void CloseWaker(Socket w) = 0;
};

// The Net in use; the POSIX one unless a test swapped it.
Net *GetNet();
Net *PosixNet();
// Tests only: replaces the Net in use (nullptr restores the POSIX one). The
// descriptors and handles of one Net reach whichever is in use at each call,
// so a test Net forwards to the POSIX one what it does not break, and lives
// until it is replaced.
void SetNetForTesting(Net *net);

// A Net that forwards everything to another; tests override what they break.
class NetWrapper : public Net {
  public:
    explicit NetWrapper(Net *target) : target_(target) {}
    Socket CreateTcp() override { return target_->CreateTcp(); }
    void Close(Socket s) override { target_->Close(s); }
    bool SetNonBlocking(Socket s, bool on) override { return target_->SetNonBlocking(s, on); }
    void SetNoDelay(Socket s) override { target_->SetNoDelay(s); }
    bool SetReuseAddress(Socket s) override { return target_->SetReuseAddress(s); }
    int StartConnect(Socket s, uint32_t addr, uint16_t port) override {
        return target_->StartConnect(s, addr, port);
    }
    int PendingError(Socket s) override { return target_->PendingError(s); }
    int WaitWritable(Socket s, int timeout_us, bool *error) override {
        return target_->WaitWritable(s, timeout_us, error);
    }
    int WaitReadable(Socket s, int timeout_us) override {
        return target_->WaitReadable(s, timeout_us);
    }
    long Send(Socket s, const void *buf, size_t n) override { return target_->Send(s, buf, n); }
    long SendOnce(Socket s, const void *buf, size_t n) override {
        return target_->SendOnce(s, buf, n);
    }
    long Recv(Socket s, void *buf, size_t n) override { return target_->Recv(s, buf, n); }
    bool Bind(Socket s, uint16_t port) override { return target_->Bind(s, port); }
    bool Listen(Socket s, int backlog) override { return target_->Listen(s, backlog); }
    Socket Accept(Socket s, uint32_t *addr, uint16_t *port_net) override {
        return target_->Accept(s, addr, port_net);
    }
    bool Resolve(const char *host, uint32_t *addr) override { return target_->Resolve(host, addr); }
    int CreateReadySet() override { return target_->CreateReadySet(); }
    bool ReadySetAdd(int set, Socket s, uint64_t tag, Interest interest) override {
        return target_->ReadySetAdd(set, s, tag, interest);
    }
    bool ReadySetModify(int set, Socket s, uint64_t tag, Interest interest) override {
        return target_->ReadySetModify(set, s, tag, interest);
    }
    void ReadySetRemove(int set, Socket s) override { target_->ReadySetRemove(set, s); }
    int ReadySetWait(int set, uint64_t *tags, int max, int timeout_ms) override {
        return target_->ReadySetWait(set, tags, max, timeout_ms);
    }
    void DestroyReadySet(int set) override { target_->DestroyReadySet(set); }
    Socket CreateWaker() override { return target_->CreateWaker(); }
    void Wake(Socket w) override { target_->Wake(w); }
    void Drain(Socket w) override { target_->Drain(w); }
    void CloseWaker(Socket w) override { target_->CloseWaker(w); }

  protected:
    Net *target() const { return target_; }

  private:
    Net *target_;
};

// The operations of the Net in use.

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
// One send call that never waits for room: bytes sent (perhaps fewer) or -1.
long SendOnce(Socket s, const void *buf, size_t n);
// One receive: bytes, 0 on peer close, -1 on error (EAGAIN included).
long Recv(Socket s, void *buf, size_t n);

// Listening socket on all interfaces; false and errno on failure.
bool Bind(Socket s, uint16_t port);
bool Listen(Socket s, int backlog);
// Accepts one connection; peer address and port (both network order).
Socket Accept(Socket s, uint32_t *addr, uint16_t *port_net);

// First IPv4 address of a host name; false when it cannot be resolved.
bool Resolve(const char *host, uint32_t *addr);

// Texts, without the Net.

// Dotted text of an address (network order).
std::string AddressText(uint32_t addr);
// Dotted text to address; false when not a valid IPv4 text.
bool ParseAddress(const char *text, uint32_t *addr);

int LastError();  // errno
const char *ErrorText(int err);

// Sockets watched in a set the kernel keeps between waits, so one wait costs
// the same for one socket or three hundred. A socket leaves the set by itself
// once it is closed (every descriptor of it), so a closed one needs no Remove.
class ReadySet {
  public:
    ReadySet();
    ~ReadySet();
    ReadySet(const ReadySet &) = delete;
    ReadySet &operator=(const ReadySet &) = delete;
    // Watches s for readability: a wait reports `tag` while s is readable,
    // closed or failed.
    bool Add(Socket s, uint64_t tag);
    // Watches s for `interest`. A socket already in the set takes the new tag
    // and interest.
    bool Add(Socket s, uint64_t tag, Interest interest);
    // Switches a socket already in the set; false when it is not.
    bool Modify(Socket s, uint64_t tag, Interest interest);
    void Remove(Socket s);
    // Waits up to timeout_ms; the tags of ready sockets into tags[0..max),
    // their number, or -1.
    int Wait(uint64_t *tags, int max, int timeout_ms);

  private:
    int set_;
};

// A descriptor another thread can make readable, to cut a wait short.
class Waker {
  public:
    Waker();
    ~Waker();  // closes the descriptor
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    void Wake();
    void Drain();
    Socket fd() const { return fd_; }

  private:
    Socket fd_;
};

}  // namespace yr::net

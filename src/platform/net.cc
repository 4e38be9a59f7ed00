// The free socket functions, ReadySet and Waker, on the Net in use.
#include "platform/net.h"

#include <atomic>

namespace yr::net {

namespace {
// Read on every send and receive: one atomic load, no lock.
std::atomic<Net *> g_net{nullptr};
}  // namespace

Net *GetNet() {
    // Pairs with the release store in SetNetForTesting, so a thread that sees a new Net also sees
    // it fully built.
    Net *n = g_net.load(std::memory_order_acquire);
    return n ? n : PosixNet();
}

void SetNetForTesting(Net *net) {
    g_net.store(net, std::memory_order_release);
}

// Like the functions below, asks GetNet afresh at each call, so a swapped Net takes effect with
// the next operation.
Socket CreateTcp() {
    return GetNet()->CreateTcp();
}

void Close(Socket s) {
    GetNet()->Close(s);
}

bool SetNonBlocking(Socket s, bool on) {
    return GetNet()->SetNonBlocking(s, on);
}

void SetNoDelay(Socket s) {
    GetNet()->SetNoDelay(s);
}

bool SetReuseAddress(Socket s) {
    return GetNet()->SetReuseAddress(s);
}

int StartConnect(Socket s, uint32_t addr, uint16_t port) {
    return GetNet()->StartConnect(s, addr, port);
}

int PendingError(Socket s) {
    return GetNet()->PendingError(s);
}

int WaitWritable(Socket s, int timeout_us, bool *error) {
    return GetNet()->WaitWritable(s, timeout_us, error);
}

int WaitReadable(Socket s, int timeout_us) {
    return GetNet()->WaitReadable(s, timeout_us);
}

// Nothing runs after the Net's call, so the errno it left is still there for LastError().
long Send(Socket s, const void *buf, size_t n) {
    return GetNet()->Send(s, buf, n);
}

long SendOnce(Socket s, const void *buf, size_t n) {
    return GetNet()->SendOnce(s, buf, n);
}

long Recv(Socket s, void *buf, size_t n) {
    return GetNet()->Recv(s, buf, n);
}

bool Bind(Socket s, uint16_t port) {
    return GetNet()->Bind(s, port);
}

bool Listen(Socket s, int backlog) {
    return GetNet()->Listen(s, backlog);
}

Socket Accept(Socket s, uint32_t *addr, uint16_t *port_net) {
    return GetNet()->Accept(s, addr, port_net);
}

bool Resolve(const char *host, uint32_t *addr) {
    return GetNet()->Resolve(host, addr);
}

// Construction does not report failure: set_ is then -1, and the destructor has nothing to
// destroy.
ReadySet::ReadySet() : set_(GetNet()->CreateReadySet()) {}

ReadySet::~ReadySet() {
    // Goes to the Net in use now, which need not be the one that made the handle.
    if (set_ >= 0) GetNet()->DestroyReadySet(set_);
}

bool ReadySet::Add(Socket s, uint64_t tag) {
    return Add(s, tag, Interest::kRead);
}

bool ReadySet::Add(Socket s, uint64_t tag, Interest interest) {
    return GetNet()->ReadySetAdd(set_, s, tag, interest);
}

bool ReadySet::Modify(Socket s, uint64_t tag, Interest interest) {
    return GetNet()->ReadySetModify(set_, s, tag, interest);
}

void ReadySet::Remove(Socket s) {
    GetNet()->ReadySetRemove(set_, s);
}

// tags must have room for max entries; they are the values given to Add or Modify, not sockets.
int ReadySet::Wait(uint64_t *tags, int max, int timeout_ms) {
    return GetNet()->ReadySetWait(set_, tags, max, timeout_ms);
}

// As with ReadySet, a failed creation shows only as fd() being -1.
Waker::Waker() : fd_(GetNet()->CreateWaker()) {}

Waker::~Waker() {
    if (fd_ >= 0) GetNet()->CloseWaker(fd_);
}

void Waker::Wake() {
    GetNet()->Wake(fd_);
}

// Meant for the waiting side after a wake, so that the descriptor does not stay readable and end
// the next wait at once.
void Waker::Drain() {
    GetNet()->Drain(fd_);
}

}  // namespace yr::net

// One TCP connection of a simulated terminal: the login exchange (answering
// it, or performing it when the terminal dials), cutting packets from the
// stream, and the ordered output queue with its pauses and closing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "loop.h"
#include "sim/terminal.h"
#include "sim/wire.h"

namespace yrsim {

class Session;

// What a session reports to the one that owns it (loop thread). The packet
// calls come from login and packet connections, OnFtpBytes from fast-transfer
// ones.
class SessionOwner {
  public:
    virtual ~SessionOwner() = default;
    // Every packet that arrives, login packets included, before it is acted on.
    virtual void OnRecord(Session &, const wire::Packet &) {}
    // A connection this terminal dialled has been set up.
    virtual void OnConnected(Session &) {}
    virtual void OnLoggedIn(Session &) {}
    virtual void OnLoginRefused(Session &) {}
    // A packet of the data layout after the login.
    virtual void OnRequest(Session &, const wire::Packet &) {}
    // Raw bytes of a fast-transfer connection.
    virtual void OnFtpBytes(Session &, const uint8_t *, size_t) {}
    virtual void OnSkipped(Session &, uint64_t) {}
    // Bytes read from and written to a control connection.
    virtual void OnTraffic(Session &, size_t /*in*/, size_t /*out*/) {}
    virtual void OnClosed(Session &s, bool by_peer) = 0;
};

enum class Role {
    kAccepted,  // the library dialled us
    kDialCtrl,  // we dialled the library's control port
    kDialFtp,   // we dialled the library's file-transfer port (fast control)
    kFtpCtrl,   // the library dialled our fast control port
    kFtpData,   // the library dialled our fast data port
    kDialData,  // we dialled the library's fast data port
};

// Roles whose bytes are raw (OnFtpBytes) once connected.
constexpr bool IsFtp(Role r) {
    return r != Role::kAccepted && r != Role::kDialCtrl;
}

struct LoginRules {
    LoginMode mode = LoginMode::kNormal;
    std::string user, password, identity;
};

class Session : public IoHandler, public std::enable_shared_from_this<Session> {
  public:
    // `connecting`: a non-blocking connect is under way on fd.
    Session(Loop &loop, SessionOwner &owner, int id, int fd, Role role, LoginRules rules,
            bool connecting);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void Start();
    void OnIo(uint32_t events) override;

    // Output, in order. A pause holds this piece back until that long after
    // the previous piece went out. `before_write` runs right before the
    // piece's first byte is handed to the socket (not at all if it never is).
    void Queue(Bytes data, int pause_before_ms = 0, std::function<void()> before_write = {});
    // Closes once everything queued so far has gone out.
    void QueueClose();
    // Closes at once with a reset, dropping queued output.
    void Abort();
    // Off: neither reads nor writes (the socket is not polled for either).
    // May be called before Start.
    void SetReading(bool on);
    // Bytes the kernel holds for this connection that were not read yet.
    size_t Unread() const;
    // The other end's send queue, from /proc/net/tcp.
    size_t PeerBacklog() const;

    int id() const { return id_; }
    Role role() const { return role_; }
    bool open() const { return fd_ >= 0; }
    bool logged_in() const { return state_ == State::kReady; }
    // False for a dialled connection whose connect never succeeded.
    bool established() const { return state_ != State::kConnecting; }
    uint16_t local_port() const { return local_port_; }

  private:
    enum class State {
        kConnecting,
        kWaitUser,
        kWaitPassword,
        kSilent,
        kWaitUserAnswer,
        kWaitPasswordAnswer,
        kReady,
        kFtp,
    };
    struct Piece {
        Bytes data;
        size_t sent = 0;
        int pause_before_ms = 0;
        bool close_after = false;
        std::function<void()> before_write = {};
    };

    void OnConnected();
    void ReadAll();
    void Handle(const wire::Packet &p);
    void HandleAccepted(const wire::Packet &p);
    void HandleDialled(const wire::Packet &p);
    void Flush();
    void WantWrite(bool on);
    uint32_t Events() const;
    void UpdateEvents();
    void CloseNow(bool by_peer);
    void Refuse(uint8_t answer);

    Loop &loop_;
    SessionOwner &owner_;
    int id_;
    int fd_;
    Role role_;
    LoginRules rules_;
    State state_;
    wire::Layout layout_ = wire::Layout::kLogin;
    wire::Cutter cutter_;
    uint64_t skipped_reported_ = 0;
    uint64_t token_ = 0;
    uint16_t local_port_ = 0;
    bool writing_ = false;
    bool reading_ = true;
    bool flushing_ = false;  // before_write may queue more; the outer Flush sends it
    bool flush_timer_ = false;
    std::deque<Piece> out_;
    std::chrono::steady_clock::time_point last_piece_done_{};
};

}  // namespace yrsim

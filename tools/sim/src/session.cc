/*
 * Runs one TCP connection of the simulator on the event loop, whether accepted or dialled. OnIo
 * leads to ReadAll, which gives raw bytes to the owner in the FTP state and otherwise cuts packets
 * for Handle, whose state machine takes the login through user and password to kReady. Output
 * waits in out_ as pieces that Flush sends in order, with optional pauses, hooks and a final
 * close. Callbacks to the owner may close the session, so fd_ is tested again after many of them.
 * Start must follow construction, once a shared_ptr owns the session.
 */
#include "session.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace yrsim {

namespace {

using wire::Layout;
namespace cmd = wire::cmd;

uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

Session::Session(Loop &loop, SessionOwner &owner, int id, int fd, Role role, LoginRules rules,
                 bool connecting)
    : loop_(loop),
      owner_(owner),
      id_(id),
      fd_(fd),
      role_(role),
      rules_(std::move(rules)),
      state_(connecting     ? State::kConnecting
             : IsFtp(role_) ? State::kFtp
                            : State::kWaitUser) {}

// Releases the socket without telling the owner; OnClosed comes from CloseNow.
Session::~Session() {
    if (fd_ >= 0) {
        loop_.Unwatch(fd_, token_);
        close(fd_);
    }
}

void Session::Start() {
    local_port_ = LocalPort(fd_);
    // While connecting, the socket turning writable signals the outcome, so Events has to ask for
    // EPOLLOUT from the start.
    writing_ = state_ == State::kConnecting;
    token_ = loop_.Watch(fd_, Events(), weak_from_this());
    if (role_ == Role::kAccepted && rules_.mode == LoginMode::kCloseAfterAccept) CloseNow(false);
}

void Session::OnIo(uint32_t events) {
    // An event may still arrive for a connection that was closed earlier in the same round.
    if (fd_ < 0) return;
    if (state_ == State::kConnecting) {
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) OnConnected();
        return;
    }
    if (!reading_) {
        // Only a reset or a dead socket is reported now; it ends the connection.
        if (events & (EPOLLERR | EPOLLHUP)) CloseNow(true);
        return;
    }
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ReadAll();
    if (fd_ >= 0 && (events & EPOLLOUT)) Flush();
}

void Session::OnConnected() {
    int err = 0;
    socklen_t len = sizeof err;
    // A non-blocking connect leaves its result in SO_ERROR; a writable socket alone does not mean
    // success.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        CloseNow(true);
        return;
    }
    local_port_ = LocalPort(fd_);
    WantWrite(false);
    // The login goes first, ahead of anything queued while connecting.
    if (role_ == Role::kDialFtp) {
        state_ = State::kFtp;
        out_.push_front(Piece{wire::EncodeLogin(cmd::kFtpLogin, wire::TextZ(rules_.identity))});
    } else if (role_ == Role::kDialData) {
        // This role sends no login of its own; its bytes go to the owner unparsed.
        state_ = State::kFtp;
    } else {
        state_ = State::kWaitUserAnswer;
        out_.push_front(Piece{wire::EncodeLogin(cmd::kUser, wire::TextZ(rules_.user))});
    }
    // The state has left kConnecting by now, so whatever the owner queues here is flushed at once,
    // behind the login at the front.
    owner_.OnConnected(*this);
    Flush();
}

void Session::ReadAll() {
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            // FTP bytes are not reported as traffic here; the owner gets them directly through
            // OnFtpBytes.
            if (state_ != State::kFtp) owner_.OnTraffic(*this, static_cast<size_t>(n), 0);
            if (state_ == State::kFtp) {
                owner_.OnFtpBytes(*this, buf, static_cast<size_t>(n));
                if (fd_ < 0) return;
                continue;
            }
            cutter_.Feed(buf, static_cast<size_t>(n));
            while (fd_ >= 0) {
                // layout_ is passed anew for each packet because Handle can switch it: the bytes
                // behind the final login packet may arrive in the same read and already use the
                // data layout.
                auto p = cutter_.Next(layout_);
                // Skipped bytes are counted before the packet behind them is seen.
                if (cutter_.skipped() != skipped_reported_) {
                    owner_.OnSkipped(*this, cutter_.skipped() - skipped_reported_);
                    skipped_reported_ = cutter_.skipped();
                }
                if (!p) break;
                Handle(*p);
            }
            if (fd_ < 0) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        CloseNow(true);  // end of stream or reset
        return;
    }
}

// Shows each packet to the owner's record first, even one the state then ignores.
void Session::Handle(const wire::Packet &p) {
    owner_.OnRecord(*this, p);
    switch (state_) {
        case State::kReady:
            owner_.OnRequest(*this, p);
            return;
        case State::kSilent:
            return;
        case State::kWaitUser:
        case State::kWaitPassword:
            HandleAccepted(p);
            return;
        case State::kWaitUserAnswer:
        case State::kWaitPasswordAnswer:
            HandleDialled(p);
            return;
        default:
            return;
    }
}

void Session::Refuse(uint8_t answer) {
    owner_.OnLoginRefused(*this);
    // Silent from here on, so packets that arrive while the answer is still going out are ignored.
    // The close is queued behind the answer so that the peer gets to read it.
    state_ = State::kSilent;
    Queue(wire::EncodeLogin(answer));
    QueueClose();
}

// The accepting side of the login: user first, then password. A packet with the wrong command
// closes the connection without an answer, while a wrong name or password is answered with a
// refusal. The LoginMode values can stop or refuse the login at each step.
void Session::HandleAccepted(const wire::Packet &p) {
    const LoginMode mode = rules_.mode;
    if (mode == LoginMode::kSilentAfterAccept) {
        state_ = State::kSilent;
        return;
    }
    const std::string text = wire::TextUntilNul(p.payload);
    if (state_ == State::kWaitUser) {
        if (p.cmd != cmd::kUser) return CloseNow(false);
        if (mode == LoginMode::kRefuseUser || text != rules_.user)
            return Refuse(wire::LoginRefused(cmd::kUser));
        Queue(wire::EncodeLogin(wire::LoginAccepted(cmd::kUser)));
        state_ = mode == LoginMode::kSilentAfterUser ? State::kSilent : State::kWaitPassword;
        return;
    }
    if (p.cmd != cmd::kPassword) return CloseNow(false);
    // text ends at the first NUL, so an identity sent behind the password does not disturb the
    // comparison.
    if (mode == LoginMode::kRefusePassword || text != rules_.password)
        return Refuse(wire::LoginRefused(cmd::kPassword));
    // The answer is queued before the owner hears of the login, so anything the owner sends in
    // OnLoggedIn goes out behind it.
    Queue(wire::EncodeLogin(wire::LoginAccepted(cmd::kPassword)));
    state_ = State::kReady;
    layout_ = Layout::kData;
    owner_.OnLoggedIn(*this);
}

// The dialling side, the counterpart of HandleAccepted: any answer other than the accepted form
// counts as a refusal and closes the connection.
void Session::HandleDialled(const wire::Packet &p) {
    if (state_ == State::kWaitUserAnswer) {
        if (p.cmd != wire::LoginAccepted(cmd::kUser)) {
            owner_.OnLoginRefused(*this);
            return CloseNow(false);
        }
        // The password, then right behind its NUL the identity and its NUL.
        Bytes payload = wire::TextZ(rules_.password);
        Bytes id = wire::TextZ(rules_.identity);
        payload.insert(payload.end(), id.begin(), id.end());
        Queue(wire::EncodeLogin(cmd::kPassword, payload));
        state_ = State::kWaitPasswordAnswer;
        return;
    }
    if (p.cmd != wire::LoginAccepted(cmd::kPassword)) {
        owner_.OnLoginRefused(*this);
        return CloseNow(false);
    }
    state_ = State::kReady;
    layout_ = Layout::kData;
    owner_.OnLoggedIn(*this);
}

// Adds a piece to the output. The pause is counted from the end of the piece before it, and
// before_write runs just before its first byte is sent. During connecting the piece is only
// stored, and OnConnected flushes it.
void Session::Queue(Bytes data, int pause_before_ms, std::function<void()> before_write) {
    if (fd_ < 0) return;
    out_.push_back(Piece{std::move(data), 0, pause_before_ms, false, std::move(before_write)});
    if (state_ != State::kConnecting) Flush();
}

// Closes once the pieces queued before it have been sent.
void Session::QueueClose() {
    if (fd_ < 0) return;
    out_.push_back(Piece{{}, 0, 0, true});
    if (state_ != State::kConnecting) Flush();
}

void Session::Abort() {
    if (fd_ < 0) return;
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    out_.clear();
    CloseNow(false);
}

void Session::WantWrite(bool on) {
    if (on == writing_ || fd_ < 0) return;
    writing_ = on;
    UpdateEvents();
}

uint32_t Session::Events() const {
    if (state_ == State::kConnecting && writing_) return EPOLLOUT;
    // Not reading: not writing either, or a writable socket would wake the loop for nothing.
    return reading_ ? EPOLLIN | (writing_ ? EPOLLOUT : 0u) : 0u;
}

void Session::UpdateEvents() {
    // token_ is 0 until Start has run. A change made before then is kept in the flags, and Start
    // picks it up through Events.
    if (fd_ >= 0 && token_ != 0) loop_.Modify(fd_, token_, Events());
}

void Session::SetReading(bool on) {
    if (on == reading_) return;
    reading_ = on;
    UpdateEvents();
    // Data that waited is reported by the poll again; output goes now.
    if (on && token_ != 0 && state_ != State::kConnecting) Flush();
}

// Returns how many bytes the peer has written that this side has not yet acknowledged, read from
// the peer socket's own row in the kernel's TCP table. That row is found only if both ends are in
// the same network namespace; otherwise the result is 0.
size_t Session::PeerBacklog() const {
    sockaddr_in here{}, there{};
    socklen_t a = sizeof here, b = sizeof there;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&here), &a) != 0 ||
        getpeername(fd_, reinterpret_cast<sockaddr *>(&there), &b) != 0)
        return 0;
    // The table prints an address as the raw 32-bit value in hex, the port in host order.
    char local[16], remote[16];
    std::snprintf(local, sizeof local, "%08X:%04X", there.sin_addr.s_addr, ntohs(there.sin_port));
    std::snprintf(remote, sizeof remote, "%08X:%04X", here.sin_addr.s_addr, ntohs(here.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        char l[32], r[32];
        unsigned state;
        unsigned long tx, rx;
        // The heading line does not yield five values and is skipped here.
        if (std::sscanf(line.c_str(), " %*d: %31s %31s %x %lx:%lx", l, r, &state, &tx, &rx) != 5)
            continue;
        if (std::strcmp(l, local) == 0 && std::strcmp(r, remote) == 0) return tx;
    }
    return 0;
}

// Counts bytes that have arrived in our receive buffer but were not read; a closed socket or a
// failed call gives 0.
size_t Session::Unread() const {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

void Session::Flush() {
    if (!reading_ || flushing_) return;  // a stuck terminal sends nothing either
    // A hook or owner callback may queue more and so call Flush again. The inner call returns at
    // once, and the loop below picks up the new piece. Done clears the flag on each way out.
    flushing_ = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{flushing_};
    while (fd_ >= 0 && !out_.empty()) {
        Piece &head = out_.front();
        // The pause applies only before the first byte, so a piece interrupted halfway resumes
        // without waiting. With a pause of 50 ms and the last piece done 20 ms ago, the timer is
        // set to 30 ms, rounded up so it does not fire early.
        if (head.sent == 0 && head.pause_before_ms > 0) {
            auto due = last_piece_done_ + Millis(head.pause_before_ms);
            auto now = Clock::now();
            if (now < due) {
                // One timer at a time, however often Flush is called meanwhile. It holds a weak
                // pointer, so it does not keep a dropped session alive.
                if (!flush_timer_) {
                    flush_timer_ = true;
                    std::weak_ptr<Session> self = weak_from_this();
                    loop_.After(std::chrono::ceil<Millis>(due - now), [self] {
                        if (auto s = self.lock()) {
                            s->flush_timer_ = false;
                            s->Flush();
                        }
                    });
                }
                return;
            }
        }
        if (head.close_after) {
            CloseNow(false);
            return;
        }
        if (head.before_write) {
            // Taken out before the call, so it does not run again if the first send would block.
            // The moved-out function also survives if the call closes the session and clears out_.
            std::exchange(head.before_write, nullptr)();
            if (fd_ < 0) return;  // it closed this connection
        }
        while (head.sent < head.data.size()) {
            ssize_t n =
                send(fd_, head.data.data() + head.sent, head.data.size() - head.sent, MSG_NOSIGNAL);
            if (n > 0) {
                head.sent += static_cast<size_t>(n);
                owner_.OnTraffic(*this, 0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The unsent rest stays in the head piece, and OnIo calls Flush again when the
                // socket is writable.
                WantWrite(true);
                return;
            }
            CloseNow(true);  // the library has gone
            return;
        }
        last_piece_done_ = Clock::now();
        out_.pop_front();
    }
    // With nothing left to send, a writable socket would otherwise keep waking the loop.
    WantWrite(false);
}

void Session::CloseNow(bool by_peer) {
    if (fd_ < 0) return;
    // Unwatched before close, since the system may give the same descriptor number to a new socket
    // right away.
    loop_.Unwatch(fd_, token_);
    close(fd_);
    // Set before OnClosed, so calls the owner makes from there find the session closed and the
    // callback is not repeated.
    fd_ = -1;
    out_.clear();
    owner_.OnClosed(*this, by_peer);
}

}  // namespace yrsim

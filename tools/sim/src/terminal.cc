/*
 * Runs a simulated terminal as two halves: Terminal, called from test threads, and TerminalNet,
 * which lives on the loop thread and owns the connections. A packet reaches TerminalNet from its
 * Session, is recorded, and after login goes through Decide, which picks a scripted reply or asks
 * the model; the encoded answer is then queued on the same session. Settings, statistics and
 * records are shared under mu_, and cv_ wakes the Wait calls when they change. Work for the
 * network side crosses over through Post, which waits for it, or PostAsync, which does not.
 * Neither Post nor the watch callback may be used with mu_ held, since the loop-side work takes
 * that lock itself.
 */
#include "sim/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ftp_session.h"
#include "loop.h"
#include "session.h"
#include "sockets.h"

namespace yrsim {

namespace {

namespace cmd = wire::cmd;

// A configured identity wins; otherwise number 7 gives YRSIM-0000000000007, so terminals with
// different numbers stay distinguishable.
std::string MakeIdentity(const std::string &configured, int number) {
    if (!configured.empty()) return configured;
    char text[32];
    std::snprintf(text, sizeof text, "YRSIM-%013d", number);
    return text;
}

}  // namespace

// The loop-thread side of a terminal: its listening socket, its connections
// and which of them is current; the fast transfer has its own.
class TerminalNet : public SessionOwner, public std::enable_shared_from_this<TerminalNet> {
  public:
    TerminalNet(Terminal &t, Loop &loop)
        : t_(t), loop_(loop), ftp_(std::make_shared<FtpSession>(t, loop)) {}

    void Listen(uint16_t port);
    // Closes the listeners but leaves sessions_ alone, so connections already accepted carry on.
    // Clearing listener_ is also what lets a later Listen do its work.
    void StopListening() {
        listener_.reset();
        ftp_->StopListening();
    }
    void Dial();
    void SetReading(bool on) {
        // Resuming reads what waited, which can close a session and take it
        // out of the map: go over a copy.
        std::vector<std::shared_ptr<Session>> all;
        for (auto &[id, s] : sessions_) all.push_back(s);
        for (auto &s : all) s->SetReading(on);
    }

    // Null when nothing is current: ids start at 1, so a current_ of 0 is never found. A session
    // still in the map but already closed counts as none too.
    std::shared_ptr<Session> Current() {
        auto it = sessions_.find(current_);
        return it != sessions_.end() && it->second->open() ? it->second : nullptr;
    }

    void OnRecord(Session &s, const wire::Packet &p) override { t_.Record(s.id(), p); }
    // Adopt leaves out the accept count and the open report for a dial in progress; they are made
    // up here once the connect succeeds, so each connection is counted once.
    void OnConnected(Session &) override {
        {
            std::lock_guard<std::mutex> lock(t_.mu_);
            ++t_.stats_.accepts;
            t_.cv_.notify_all();
        }
        Watch(true);
    }
    void OnLoggedIn(Session &s) override;
    void OnLoginRefused(Session &) override {
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.login_refusals;
        t_.cv_.notify_all();
    }
    void OnRequest(Session &s, const wire::Packet &p) override;
    // Byte counts do not notify cv_. A WaitUntil predicate that looks at them is evaluated again
    // at the next wake-up from another change, or when the timeout ends.
    void OnSkipped(Session &, uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(t_.mu_);
        t_.stats_.skipped_bytes += bytes;
    }
    void OnTraffic(Session &, size_t in, size_t out) override {
        std::lock_guard<std::mutex> lock(t_.mu_);
        t_.stats_.bytes_in += in;
        t_.stats_.bytes_out += out;
    }
    void OnClosed(Session &s, bool by_peer) override;

  private:
    std::shared_ptr<Session> Adopt(int fd, Role role, bool connecting);
    LoginRules Rules();
    // Called without mu_, so that the callback can use Terminal methods that take the lock.
    void Watch(bool open) {
        if (t_.watch_) t_.watch_(t_.number_, open);
    }

    Terminal &t_;
    Loop &loop_;
    std::shared_ptr<FtpSession> ftp_;
    std::shared_ptr<Acceptor> listener_;
    // Ordered by id, and ids only grow, so the last entry is the newest connection; OnClosed
    // relies on this.
    std::map<int, std::shared_ptr<Session>> sessions_;
    // Closed sessions kept alive until the loop has left their calls.
    std::vector<std::shared_ptr<Session>> graveyard_;
    int current_ = 0;
    int next_id_ = 1;
};

void TerminalNet::Listen(uint16_t port) {
    if (listener_) return;
    const TerminalConfig &c = t_.config_;
    // Control on P and, for the fast transfer, data on P + 1 and its control
    // on P + 2: a free P is tried until its neighbours are free as well.
    int fds[3] = {-1, -1, -1};
    std::string failure;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // In fds, index 0 is P, 1 is P + 1 and 2 is P + 2. A failed attempt has closed what it
        // opened, so the next one can start afresh.
        failure = ListenInARow(LoopbackAddr(c.address, port), c.ftp ? 3 : 1, c, fds);
        if (failure.empty() || port != 0) break;  // a given port does not move
    }
    if (!failure.empty())
        throw std::runtime_error("yrsim: cannot listen on " + c.address + ":" +
                                 std::to_string(port) +
                                 (c.ftp ? " and the two ports above it: " : ": ") + failure);
    // The acceptor belongs to this object; a shared pointer in its callback would form a cycle and
    // keep both alive.
    std::weak_ptr<TerminalNet> self = weak_from_this();
    listener_ = Acceptor::Start(loop_, fds[0], [self](int fd) {
        if (auto n = self.lock()) n->Adopt(fd, Role::kAccepted, false);
    });
    // Takes the control socket first and the data socket second, the reverse of their port order.
    if (c.ftp) ftp_->Listen(fds[2], fds[1]);
    std::lock_guard<std::mutex> lock(t_.mu_);
    // Publishes the real number even when port 0 was asked for, which is how StartListening can
    // come back on the same port.
    t_.port_ = PortOf(fds[0]);
}

// Copies all four under one lock. The session keeps this copy, so later changes to the login mode
// or credentials affect new connections only.
LoginRules TerminalNet::Rules() {
    std::lock_guard<std::mutex> lock(t_.mu_);
    return LoginRules{t_.login_, t_.user_, t_.password_, t_.identity_};
}

// Makes a descriptor the current control connection, even before its login or connect is finished.
// The order matters: the reading switch is set before polling starts, and the session is in the
// map before Start, because OnClosed ignores sessions it cannot find there.
std::shared_ptr<Session> TerminalNet::Adopt(int fd, Role role, bool connecting) {
    NoDelay(fd);
    auto s = std::make_shared<Session>(loop_, *this, next_id_++, fd, role, Rules(), connecting);
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        s->SetReading(t_.reading_);
    }
    sessions_[s->id()] = s;
    current_ = s->id();
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.open_connections_;
        // The flag describes the current connection, and the new one has not logged in, even if an
        // older one has.
        t_.logged_in_ = false;
        if (!connecting) ++t_.stats_.accepts;
        t_.cv_.notify_all();
    }
    if (!connecting) Watch(true);
    s->Start();
    return s;
}

// A connect that fails at once is counted here and never becomes a session. One that fails later
// is counted in OnClosed, so no failed dial is counted twice.
void TerminalNet::Dial() {
    const TerminalConfig &c = t_.config_;
    int fd = DialFrom(LoopbackAddr(c.address, 0), LoopbackAddr(c.dial_address, c.dial_port), &c);
    if (fd < 0) {
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.connect_failures;
        t_.cv_.notify_all();
        return;
    }
    Adopt(fd, Role::kDialCtrl, true);
}

void TerminalNet::OnLoggedIn(Session &s) {
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.logins;
        // An older connection that finishes its login late must not mark the newer current one as
        // logged in.
        if (s.id() == current_) t_.logged_in_ = true;
        // A terminal that dials has no listening port, so port() and endpoint() report the local
        // end of its control connection instead.
        if (s.role() == Role::kDialCtrl) t_.port_ = s.local_port();
        t_.cv_.notify_all();
    }
    if (s.role() != Role::kDialCtrl || !t_.config_.dial_ftp) return;
    if (t_.config_.dial_ftp_delay_ms <= 0) return ftp_->DialControl();
    // Weak, so that a pending timer does not keep the fast transfer alive after the terminal is
    // gone.
    std::weak_ptr<FtpSession> ftp = ftp_;
    loop_.After(Millis(t_.config_.dial_ftp_delay_ms), [ftp] {
        if (auto f = ftp.lock()) f->DialControl();
    });
}

// Answers a request at a due time counted from its arrival, so time spent in Decide is part of the
// delay. A delayed answer enters the output queue only when its timer fires; a later request
// without delay can therefore be answered first.
void TerminalNet::OnRequest(Session &s, const wire::Packet &p) {
    const Clock::time_point arrived = Clock::now();
    Terminal::Decision d;
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        d = t_.Decide(p);
    }
    Bytes out;
    // All answers are joined into one buffer, so they form one queue piece and share one due time.
    for (const auto &a : d.answers) {
        Bytes b = wire::Encode(a);
        out.insert(out.end(), b.begin(), b.end());
    }
    if (out.empty()) return;
    Clock::time_point due = arrived + Millis(d.delay_ms);
    std::function<void()> before_write;
    if (d.live) {
        // The later time wins: with a reply delay of 50 ms and live data due 80 ms after arrival,
        // the answer leaves at 80 ms.
        due = std::max(due, d.live->due);
        // Runs when the piece's first byte goes to the socket, so the live record holds what was
        // really sent, with its sending time. It keeps the session's id rather than the session,
        // which may have closed by then.
        before_write = [&t = t_, session = s.id(), chunk = std::move(*d.live)]() mutable {
            t.RecordLive(session, std::move(chunk));
        };
    }
    if (due <= Clock::now()) return s.Queue(std::move(out), 0, std::move(before_write));
    // If the connection closes before the timer fires, the answer is dropped along with its live
    // record.
    std::weak_ptr<Session> target = s.weak_from_this();
    loop_.At(due, [target, out = std::move(out), before_write = std::move(before_write)]() mutable {
        if (auto live = target.lock()) live->Queue(std::move(out), 0, std::move(before_write));
    });
}

void TerminalNet::OnClosed(Session &s, bool by_peer) {
    auto it = sessions_.find(s.id());
    // A session already removed is ignored, so the counters below change once per connection.
    if (it == sessions_.end()) return;
    // Destroyed later: the session may be inside one of its own calls.
    graveyard_.push_back(it->second);
    sessions_.erase(it);
    std::weak_ptr<TerminalNet> self = weak_from_this();
    loop_.Post([self] {
        if (auto n = self.lock()) n->graveyard_.clear();
    });

    // A dial that never connected was never reported open.
    const bool failed_dial = s.role() == Role::kDialCtrl && !s.established();
    if (!failed_dial) Watch(false);
    // Taken only after Watch has returned. The open count also drops for a failed dial, since
    // Adopt counted it before the connect was settled.
    std::lock_guard<std::mutex> lock(t_.mu_);
    --t_.open_connections_;
    if (failed_dial)
        ++t_.stats_.connect_failures;
    else if (by_peer)
        ++t_.stats_.peer_closes;
    else
        ++t_.stats_.own_closes;
    // With sessions 1, 2 and 3 open and 3 current, closing 3 makes 2 current and takes over its
    // login state. Closing 1 changes nothing here.
    if (s.id() == current_) {
        // The newest control connection still open becomes current.
        current_ = 0;
        t_.logged_in_ = false;
        for (auto r = sessions_.rbegin(); r != sessions_.rend(); ++r) {
            if (r->second->open()) {
                current_ = r->first;
                t_.logged_in_ = r->second->logged_in();
                break;
            }
        }
    }
    t_.cv_.notify_all();
}

// The later initialisers read config_, not the parameter, which has been moved from; config_ must
// therefore be declared ahead of them. Login, credentials and switches are copied out because they
// can change while the terminal runs.
Terminal::Terminal(Loop &loop, TerminalConfig config, int number, SessionWatch watch)
    : loop_(loop),
      config_(std::move(config)),
      number_(number),
      watch_(std::move(watch)),
      identity_(MakeIdentity(config_.identity, number)),
      login_(config_.login),
      user_(config_.user),
      password_(config_.password),
      answer_heartbeats_(config_.answer_heartbeats),
      reading_(config_.reading) {
    model_.SetIdentity(identity_);
    model_.live.config = config_.live;
    net_ = std::make_shared<TerminalNet>(*this, loop_);
    LoopbackAddr(config_.address, config_.port);  // refuses other addresses at once
    if (config_.dial) {
        LoopbackAddr(config_.dial_address, config_.dial_port);
        Dial();
        return;
    }
    // An exception must not escape into the loop thread, so it is caught there and thrown again to
    // the caller.
    std::exception_ptr failed;
    loop_.Run([&] {
        try {
            net_->Listen(config_.port);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    if (failed) std::rethrow_exception(failed);
}

Terminal::~Terminal() {
    // The loop has stopped by now (Fleet ends it first); close here.
    net_.reset();
}

// Waits until fn has run on the loop thread, which is why callers may capture locals by reference.
void Terminal::Post(std::function<void(TerminalNet &)> fn) {
    std::shared_ptr<TerminalNet> net = net_;
    loop_.Run([&] { fn(*net); });
}

// Returns before fn has run, so its lambdas must own copies of their data. They may hold a bare
// Terminal pointer because ~Terminal drops net_, after which the lock below fails.
void Terminal::PostAsync(std::function<void(TerminalNet &)> fn) {
    // Weak: work still queued when the fleet ends must not keep the network side alive.
    std::weak_ptr<TerminalNet> weak = net_;
    loop_.Post([weak, fn = std::move(fn)] {
        if (auto net = weak.lock()) fn(*net);
    });
}

uint16_t Terminal::port() const {
    std::lock_guard<std::mutex> lock(mu_);
    return port_;
}

std::string Terminal::endpoint() const {
    return address() + ":" + std::to_string(port());
}

void Terminal::SetLoginMode(LoginMode mode) {
    std::lock_guard<std::mutex> lock(mu_);
    login_ = mode;
}

void Terminal::SetCredentials(const std::string &user, const std::string &password) {
    std::lock_guard<std::mutex> lock(mu_);
    user_ = user;
    password_ = password;
}

void Terminal::SetAnswerHeartbeats(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_heartbeats_ = on;
}

// The stored value serves connections adopted later, the posted call those already open. The lock
// is released in between, since resumed reading can record packets, which needs mu_.
void Terminal::SetReading(bool on) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        reading_ = on;
    }
    Post([on](TerminalNet &net) { net.SetReading(on); });
}

// Zero also when there is no current connection.
size_t Terminal::UnreadBytes() {
    size_t n = 0;
    Post([&n](TerminalNet &net) {
        if (auto s = net.Current()) n = s->Unread();
    });
    return n;
}

size_t Terminal::PeerBacklog() {
    size_t n = 0;
    Post([&n](TerminalNet &net) {
        if (auto s = net.Current()) n = s->PeerBacklog();
    });
    return n;
}

// The sub value -1 stands for every sub-command without a rule of its own; a real one is 0 to 255
// and cannot clash. Setting a rule again replaces the old one and restarts its count.
void Terminal::SetReply(uint8_t c, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    // Read before the move on the next line empties reply.
    int left = reply.times;
    rules_[{c, -1}] = Rule{std::move(reply), left};
}

void Terminal::SetReply(uint8_t c, uint8_t sub, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    int left = reply.times;
    rules_[{c, sub}] = Rule{std::move(reply), left};
}

void Terminal::ClearReplies() {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.clear();
}

// fn runs with mu_ held, so it must work on the model alone: calling a Terminal method that locks
// would deadlock.
void Terminal::EditModel(const std::function<void(Model &)> &fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fn(model_);
}

void Terminal::AddFile(const std::string &path, Bytes data, uint32_t time) {
    std::lock_guard<std::mutex> lock(mu_);
    model_.AddFile(path, std::move(data), time);
}

void Terminal::AddStored(const std::string &path, StoredFile file) {
    std::lock_guard<std::mutex> lock(mu_);
    model_.AddStored(path, std::move(file));
}

std::optional<StoredFile> Terminal::File(const std::string &path) const {
    std::optional<StoredFile> f;
    {
        std::lock_guard<std::mutex> lock(mu_);
        f = model_.Stored(path);
    }
    // Done on the copy after the lock is released, so that the loop thread is not kept waiting.
    if (f) f->Realize();
    return f;
}

std::vector<RecordingEntry> Terminal::Recordings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return model_.Recordings();
}

uint64_t Terminal::RecordingsVersion() const {
    std::lock_guard<std::mutex> lock(mu_);
    return model_.recordings_version();
}

void Terminal::SetFtpFault(FtpFault fault) {
    std::lock_guard<std::mutex> lock(mu_);
    ftp_fault_ = std::move(fault);
}

void Terminal::ClearFtpFault() {
    std::lock_guard<std::mutex> lock(mu_);
    ftp_fault_.reset();
}

// Hands out the fault that is set and clears it, unless it is marked to apply every time. Without
// one, the result is a default FtpFault.
FtpFault Terminal::TakeFtpFault() {
    std::lock_guard<std::mutex> lock(mu_);
    FtpFault f = ftp_fault_.value_or(FtpFault{});
    if (ftp_fault_ && !ftp_fault_->every) ftp_fault_.reset();
    return f;
}

// The caller must hold mu_, as rules, model and statistics all change here. A rule for the exact
// sub-command goes before the one for the whole command, and without either the model answers.
Terminal::Decision Terminal::Decide(const wire::Packet &req) {
    if (req.cmd == cmd::kHeart) ++stats_.heartbeats;
    if (req.cmd == cmd::kClose) ++stats_.close_requests;

    Reply reply = Reply::Default();
    auto it = rules_.find({req.cmd, req.sub});
    if (it == rules_.end()) it = rules_.find({req.cmd, -1});
    if (it != rules_.end()) {
        reply = it->second.reply;
        // With times 2, the first request leaves 1, the second leaves 0 and removes the rule, and
        // the third gets the default. A count of 0 from the start never runs down, so that rule
        // stays. The reply was copied above because the erase destroys it.
        if (it->second.left > 0 && --it->second.left == 0) rules_.erase(it);
    }
    Decision d;
    d.delay_ms = reply.delay_ms;
    std::vector<wire::Packet> &out = d.answers;
    switch (reply.kind) {
        case Reply::Kind::kDefault:
            // A heartbeat with answering switched off leaves the list empty and is counted as
            // unanswered. A scripted reply for heartbeats is not affected by the switch.
            if (req.cmd != cmd::kHeart || answer_heartbeats_) {
                Model::Answers a = model_.Answer(req);
                out = std::move(a.packets);
                d.live = std::move(a.live);
            }
            break;
        case Reply::Kind::kPlain:
            out.push_back({wire::Layout::kData, req.cmd, req.sub, reply.payload});
            break;
        case Reply::Kind::kError: {
            // The reason byte comes first, followed by any extra payload.
            Bytes payload{reply.reason};
            payload.insert(payload.end(), reply.payload.begin(), reply.payload.end());
            out.push_back({wire::Layout::kData, wire::ErrorForm(req.cmd), req.sub, payload});
            break;
        }
        case Reply::Kind::kSilent:
            break;
    }
    if (out.empty())
        ++stats_.unanswered;
    else
        ++stats_.answers;
    cv_.notify_all();
    return d;
}

// Indexes keep growing when old packets are dropped or ClearPackets is called, so an index a
// caller remembered stays usable as a starting point.
void Terminal::Record(int session, const wire::Packet &p) {
    std::lock_guard<std::mutex> lock(mu_);
    record_.push_back(
        Received{next_index_++, session, p.layout, p.cmd, p.sub, p.payload, Clock::now()});
    while (record_.size() > config_.record_limit) record_.pop_front();
    cv_.notify_all();
}

void Terminal::RecordLive(int session, LiveChunk chunk) {
    // Taken before the lock, so that waiting for it does not shift the recorded time.
    const Clock::time_point at = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    live_sent_.push_back(LivePacket{session, std::move(chunk), at});
    while (live_sent_.size() > config_.record_limit) live_sent_.pop_front();
    cv_.notify_all();
}

void Terminal::RecordFtpLine(int connection, std::string text) {
    const Clock::time_point at = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    ftp_lines_.push_back(FtpLine{next_ftp_index_++, connection, std::move(text), at});
    while (ftp_lines_.size() > config_.record_limit) ftp_lines_.pop_front();
    cv_.notify_all();
}

void Terminal::SendEvent(uint16_t code, uint16_t channel, const Bytes &data) {
    // Line events go only to a connection that has logged in: one that is
    // still logging in takes them for its login answer.
    QueueOnCurrent(wire::EncodeData(cmd::kEvent, wire::kWholeTerminal,
                                    wire::EventPayload(code, channel, data)),
                   true);
}

void Terminal::SendPacket(uint8_t c, uint8_t sub, const Bytes &payload) {
    SendRaw(wire::EncodeData(c, sub, payload));
}

void Terminal::SendLogin(uint8_t c, const Bytes &payload) {
    SendRaw(wire::EncodeLogin(c, payload));
}

void Terminal::SendRaw(const Bytes &bytes) {
    QueueOnCurrent(bytes, false);
}

// The current connection is looked up when the work runs, not when the caller asked. Without a
// suitable one the bytes are dropped and counted. Queue is called without mu_, because writing
// reports traffic and that takes the lock.
void Terminal::QueueOnCurrent(const Bytes &bytes, bool logged_in_only) {
    PostAsync([this, bytes, logged_in_only](TerminalNet &net) {
        auto s = net.Current();
        if (s && (!logged_in_only || s->logged_in())) return s->Queue(bytes);
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.dropped_sends;
    });
}

// Ten bytes with sizes 3 and 4 leave as 3, 4 and the remaining 3, with the pause before the second
// and third. Sizes 3 and 100 give 3 and 7: a size is cut to what is left, and zeros are skipped.
void Terminal::SendInPieces(const Bytes &bytes, const std::vector<size_t> &sizes, int pause_ms) {
    PostAsync([this, bytes, sizes, pause_ms](TerminalNet &net) {
        auto s = net.Current();
        if (!s) {
            std::lock_guard<std::mutex> lock(mu_);
            ++stats_.dropped_sends;
            return;
        }
        size_t at = 0;
        for (size_t n : sizes) {
            n = std::min(n, bytes.size() - at);
            if (n == 0) continue;
            s->Queue(Bytes(bytes.begin() + at, bytes.begin() + at + n), at > 0 ? pause_ms : 0);
            at += n;
        }
        // Sends the rest the sizes did not cover. Empty input still queues one empty piece.
        if (at < bytes.size() || bytes.empty())
            s->Queue(Bytes(bytes.begin() + at, bytes.end()), at > 0 ? pause_ms : 0);
    });
}

// Lets queued output go out first, whereas Reset drops it. Both act on the current connection only
// and count as a dropped send when there is none.
void Terminal::Close() {
    PostAsync([this](TerminalNet &net) {
        if (auto s = net.Current()) return s->QueueClose();
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.dropped_sends;
    });
}

void Terminal::Reset() {
    PostAsync([this](TerminalNet &net) {
        if (auto s = net.Current()) return s->Abort();
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.dropped_sends;
    });
}

void Terminal::StopListening() {
    Post([](TerminalNet &net) { net.StopListening(); });
}

// Uses the port held before, so the terminal comes back at the same endpoint. Does nothing for a
// terminal that dials, or while it is still listening.
void Terminal::StartListening() {
    if (config_.dial) return;
    uint16_t p = port();
    std::exception_ptr failed;
    Post([&](TerminalNet &net) {
        try {
            net.Listen(p);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    if (failed) std::rethrow_exception(failed);
}

// Returns once the connect has been started, not when it has succeeded; WaitConnected waits for
// the login.
void Terminal::Dial() {
    if (!config_.dial) return;
    Post([](TerminalNet &net) { net.Dial(); });
}

std::vector<Received> Terminal::Packets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {record_.begin(), record_.end()};
}

std::vector<Received> Terminal::PacketsWith(uint8_t c) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Received> out;
    for (const auto &r : record_)
        if (r.cmd == c) out.push_back(r);
    return out;
}

// Indexes rise through the record, so walking back from the newest can stop at the first one below
// from. With 5 to 9 stored and from 8, it collects 9 and 8 and returns them as 8, 9.
std::vector<Received> Terminal::PacketsFrom(size_t from) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Received> out;
    for (auto it = record_.rbegin(); it != record_.rend() && it->index >= from; ++it)
        out.push_back(*it);
    return {out.rbegin(), out.rend()};
}

void Terminal::ClearPackets() {
    std::lock_guard<std::mutex> lock(mu_);
    record_.clear();
}

std::vector<LivePacket> Terminal::LivePacketsSent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {live_sent_.begin(), live_sent_.end()};
}

void Terminal::ClearLivePackets() {
    std::lock_guard<std::mutex> lock(mu_);
    live_sent_.clear();
}

std::vector<FtpLine> Terminal::FtpLines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {ftp_lines_.begin(), ftp_lines_.end()};
}

Stats Terminal::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
}

bool Terminal::connected() const {
    std::lock_guard<std::mutex> lock(mu_);
    return logged_in_;
}

// pred runs with mu_ held and must use only what it is given, not Terminal's locking methods. Do
// not call this on the loop thread: it would block the events being waited for. At the timeout the
// result is pred's last answer.
bool Terminal::WaitUntil(const std::function<bool(const Observed &)> &pred, Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return pred(
            Observed{record_, stats_, open_connections_, logged_in_, live_sent_, ftp_lines_});
    });
}

std::optional<Received> Terminal::WaitForPacket(uint8_t c, Millis timeout, size_t from) {
    // A copy, because the record may drop the packet as soon as the lock is released.
    std::optional<Received> found;
    WaitUntil(
        [&](const Observed &o) {
            for (auto it = o.packets.rbegin(); it != o.packets.rend() && it->index >= from; ++it) {
                if (it->cmd == c) found = *it;  // keeps the earliest match
            }
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<FtpLine> Terminal::WaitForFtpLine(const std::string &prefix, Millis timeout,
                                                size_t from) {
    std::optional<FtpLine> found;
    WaitUntil(
        [&](const Observed &o) {
            for (const FtpLine &l : o.ftp_lines) {
                // Goes forward from the oldest line, so the first match is the earliest. An empty
                // prefix matches any line.
                if (l.index >= from && l.text.compare(0, prefix.size(), prefix) == 0) {
                    found = l;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

bool Terminal::WaitConnected(Millis timeout) {
    return WaitUntil([](const Observed &o) { return o.logged_in; }, timeout);
}

// Counts connections, not logins: a dial still in progress keeps this waiting, and it is true at
// once if none was opened.
bool Terminal::WaitDisconnected(Millis timeout) {
    return WaitUntil([](const Observed &o) { return o.open_connections == 0; }, timeout);
}

}  // namespace yrsim

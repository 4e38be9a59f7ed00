#include "sim/terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "loop.h"
#include "session.h"

namespace yrsim {

namespace {

namespace cmd = wire::cmd;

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

int TcpSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("yrsim: socket: ") + std::strerror(errno));
    return fd;
}

// Before listen or connect, so that the window scale and the segment size
// announced in the handshake follow them.
void SizeBuffers(int fd, const TerminalConfig &c) {
    if (c.receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &c.receive_buffer, sizeof c.receive_buffer);
    if (c.max_segment > 0)
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &c.max_segment, sizeof c.max_segment);
}

void NoDelay(int fd) {
    // Pieces of a split packet must leave as separate segments.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string MakeIdentity(const std::string &configured, int number) {
    if (!configured.empty()) return configured;
    char text[32];
    std::snprintf(text, sizeof text, "YRSIM-%013d", number);
    return text;
}

}  // namespace

// The loop-thread side of a terminal: its listening socket, its connections
// and which of them is current.
class TerminalNet : public IoHandler,
                    public SessionOwner,
                    public std::enable_shared_from_this<TerminalNet> {
  public:
    TerminalNet(Terminal &t, Loop &loop) : t_(t), loop_(loop) {}
    ~TerminalNet() override { StopListening(); }

    void Listen(uint16_t port);
    void StopListening();
    void Dial();
    void SetReading(bool on) {
        for (auto &[id, s] : sessions_)
            if (s->role() != Role::kDialFtp) s->SetReading(on);
    }

    std::shared_ptr<Session> Current() {
        auto it = sessions_.find(current_);
        return it != sessions_.end() && it->second->open() ? it->second : nullptr;
    }

    void OnIo(uint32_t events) override;

    void OnRecord(Session &s, const wire::Packet &p) override { t_.Record(s.id(), p); }
    void OnConnected(Session &s) override {
        if (s.role() == Role::kDialFtp) return;
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.accepts;
        t_.cv_.notify_all();
    }
    void OnLoggedIn(Session &s) override;
    void OnLoginRefused(Session &) override {
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.login_refusals;
        t_.cv_.notify_all();
    }
    void OnRequest(Session &s, const wire::Packet &p) override;
    void OnFtpBytes(Session &, const uint8_t *, size_t size) override {
        std::lock_guard<std::mutex> lock(t_.mu_);
        t_.stats_.ftp_bytes += size;
        t_.cv_.notify_all();
    }
    void OnSkipped(Session &, uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(t_.mu_);
        t_.stats_.skipped_bytes += bytes;
    }
    void OnClosed(Session &s, bool by_peer) override;

  private:
    std::shared_ptr<Session> Adopt(int fd, Role role, bool connecting);
    void DialFtp();
    LoginRules Rules();

    Terminal &t_;
    Loop &loop_;
    int listen_fd_ = -1;
    uint64_t listen_token_ = 0;
    std::map<int, std::shared_ptr<Session>> sessions_;
    std::vector<std::shared_ptr<Session>> graveyard_;
    int current_ = 0;
    int next_id_ = 1;
};

void TerminalNet::Listen(uint16_t port) {
    if (listen_fd_ >= 0) return;
    sockaddr_in a = LoopbackAddr(t_.config_.address, port);
    int fd = TcpSocket();
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    SizeBuffers(fd, t_.config_);  // accepted connections inherit them
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
        int e = errno;
        close(fd);
        throw std::runtime_error("yrsim: cannot listen on " + t_.config_.address + ":" +
                                 std::to_string(port) + ": " + std::strerror(e));
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    listen_fd_ = fd;
    listen_token_ = loop_.Watch(fd, EPOLLIN, weak_from_this());
    std::lock_guard<std::mutex> lock(t_.mu_);
    t_.port_ = ntohs(a.sin_port);
}

void TerminalNet::StopListening() {
    if (listen_fd_ < 0) return;
    loop_.Unwatch(listen_fd_, listen_token_);
    close(listen_fd_);
    listen_fd_ = -1;
}

LoginRules TerminalNet::Rules() {
    std::lock_guard<std::mutex> lock(t_.mu_);
    return LoginRules{t_.login_, t_.user_, t_.password_, t_.identity_};
}

std::shared_ptr<Session> TerminalNet::Adopt(int fd, Role role, bool connecting) {
    NoDelay(fd);
    auto s = std::make_shared<Session>(loop_, *this, next_id_++, fd, role, Rules(), connecting);
    if (role != Role::kDialFtp) {
        std::lock_guard<std::mutex> lock(t_.mu_);
        s->SetReading(t_.reading_);
    }
    sessions_[s->id()] = s;
    if (role != Role::kDialFtp) {
        current_ = s->id();
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.open_connections_;
        t_.logged_in_ = false;
        if (!connecting) ++t_.stats_.accepts;
        t_.cv_.notify_all();
    }
    s->Start();
    return s;
}

void TerminalNet::OnIo(uint32_t) {
    // Accept everything that is waiting; the listener is level-triggered.
    for (int i = 0; i < 64 && listen_fd_ >= 0; ++i) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        Adopt(fd, Role::kAccepted, false);
    }
}

void TerminalNet::Dial() {
    const TerminalConfig &c = t_.config_;
    sockaddr_in from = LoopbackAddr(c.address, 0);
    sockaddr_in to = LoopbackAddr(c.dial_address, c.dial_port);
    int fd = TcpSocket();
    SizeBuffers(fd, c);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.connect_failures;
        t_.cv_.notify_all();
        return;
    }
    Adopt(fd, Role::kDialCtrl, true);
}

void TerminalNet::DialFtp() {
    const TerminalConfig &c = t_.config_;
    sockaddr_in from = LoopbackAddr(c.address, 0);
    sockaddr_in to = LoopbackAddr(c.dial_address, static_cast<uint16_t>(c.dial_port + 2));
    int fd = TcpSocket();
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.connect_failures;
        return;
    }
    Adopt(fd, Role::kDialFtp, true);
}

void TerminalNet::OnLoggedIn(Session &s) {
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        ++t_.stats_.logins;
        if (s.id() == current_) t_.logged_in_ = true;
        if (s.role() == Role::kDialCtrl) t_.port_ = s.local_port();
        t_.cv_.notify_all();
    }
    if (s.role() != Role::kDialCtrl || !t_.config_.dial_ftp) return;
    if (t_.config_.dial_ftp_delay_ms <= 0) return DialFtp();
    std::weak_ptr<TerminalNet> self = weak_from_this();
    loop_.After(Millis(t_.config_.dial_ftp_delay_ms), [self] {
        if (auto n = self.lock()) n->DialFtp();
    });
}

void TerminalNet::OnRequest(Session &s, const wire::Packet &p) {
    const Clock::time_point arrived = Clock::now();
    Terminal::Decision d;
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        d = t_.Decide(p);
    }
    Bytes out;
    for (const auto &a : d.answers) {
        Bytes b = wire::Encode(a);
        out.insert(out.end(), b.begin(), b.end());
    }
    if (out.empty()) return;
    Clock::time_point due = arrived + Millis(d.delay_ms);
    std::function<void()> before_write;
    if (d.live) {
        due = std::max(due, d.live->due);
        before_write = [&t = t_, session = s.id(), chunk = std::move(*d.live)]() mutable {
            t.RecordLive(session, std::move(chunk));
        };
    }
    if (due <= Clock::now()) return s.Queue(std::move(out), 0, std::move(before_write));
    std::weak_ptr<Session> target = s.weak_from_this();
    loop_.At(due, [target, out = std::move(out), before_write = std::move(before_write)]() mutable {
        if (auto live = target.lock()) live->Queue(std::move(out), 0, std::move(before_write));
    });
}

void TerminalNet::OnClosed(Session &s, bool by_peer) {
    auto it = sessions_.find(s.id());
    if (it == sessions_.end()) return;
    // Destroyed later: the session may be inside one of its own calls.
    graveyard_.push_back(it->second);
    sessions_.erase(it);
    std::weak_ptr<TerminalNet> self = weak_from_this();
    loop_.Post([self] {
        if (auto n = self.lock()) n->graveyard_.clear();
    });
    if (s.role() == Role::kDialFtp) return;

    std::lock_guard<std::mutex> lock(t_.mu_);
    --t_.open_connections_;
    if (s.role() == Role::kDialCtrl && !s.established())
        ++t_.stats_.connect_failures;
    else if (by_peer)
        ++t_.stats_.peer_closes;
    else
        ++t_.stats_.own_closes;
    if (s.id() == current_) {
        // The newest control connection still open becomes current.
        current_ = 0;
        t_.logged_in_ = false;
        for (auto r = sessions_.rbegin(); r != sessions_.rend(); ++r) {
            if (r->second->role() != Role::kDialFtp && r->second->open()) {
                current_ = r->first;
                t_.logged_in_ = r->second->logged_in();
                break;
            }
        }
    }
    t_.cv_.notify_all();
}

Terminal::Terminal(Loop &loop, TerminalConfig config, int number)
    : loop_(loop),
      config_(std::move(config)),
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

void Terminal::Post(std::function<void(TerminalNet &)> fn) {
    std::shared_ptr<TerminalNet> net = net_;
    loop_.Run([&] { fn(*net); });
}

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

void Terminal::SetReading(bool on) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        reading_ = on;
    }
    Post([on](TerminalNet &net) { net.SetReading(on); });
}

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

void Terminal::SetReply(uint8_t c, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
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

void Terminal::EditModel(const std::function<void(Model &)> &fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fn(model_);
}

void Terminal::AddFile(const std::string &path, Bytes data, uint32_t time) {
    std::lock_guard<std::mutex> lock(mu_);
    model_.AddFile(path, std::move(data), time);
}

Terminal::Decision Terminal::Decide(const wire::Packet &req) {
    if (req.cmd == cmd::kHeart) ++stats_.heartbeats;
    if (req.cmd == cmd::kClose) ++stats_.close_requests;

    Reply reply = Reply::Default();
    auto it = rules_.find({req.cmd, req.sub});
    if (it == rules_.end()) it = rules_.find({req.cmd, -1});
    if (it != rules_.end()) {
        reply = it->second.reply;
        if (it->second.left > 0 && --it->second.left == 0) rules_.erase(it);
    }
    Decision d;
    d.delay_ms = reply.delay_ms;
    std::vector<wire::Packet> &out = d.answers;
    switch (reply.kind) {
        case Reply::Kind::kDefault:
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

void Terminal::Record(int session, const wire::Packet &p) {
    std::lock_guard<std::mutex> lock(mu_);
    record_.push_back(
        Received{next_index_++, session, p.layout, p.cmd, p.sub, p.payload, Clock::now()});
    while (record_.size() > config_.record_limit) record_.pop_front();
    cv_.notify_all();
}

void Terminal::RecordLive(int session, LiveChunk chunk) {
    const Clock::time_point at = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    live_sent_.push_back(LivePacket{session, std::move(chunk), at});
    while (live_sent_.size() > config_.record_limit) live_sent_.pop_front();
    cv_.notify_all();
}

void Terminal::SendEvent(uint16_t code, uint16_t channel, const Bytes &data) {
    SendPacket(cmd::kEvent, wire::kWholeTerminal, wire::EventPayload(code, channel, data));
}

void Terminal::SendPacket(uint8_t c, uint8_t sub, const Bytes &payload) {
    SendRaw(wire::EncodeData(c, sub, payload));
}

void Terminal::SendLogin(uint8_t c, const Bytes &payload) {
    SendRaw(wire::EncodeLogin(c, payload));
}

void Terminal::SendRaw(const Bytes &bytes) {
    PostAsync([this, bytes](TerminalNet &net) {
        if (auto s = net.Current()) return s->Queue(bytes);
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.dropped_sends;
    });
}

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
        if (at < bytes.size() || bytes.empty())
            s->Queue(Bytes(bytes.begin() + at, bytes.end()), at > 0 ? pause_ms : 0);
    });
}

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

Stats Terminal::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
}

bool Terminal::connected() const {
    std::lock_guard<std::mutex> lock(mu_);
    return logged_in_;
}

bool Terminal::WaitUntil(const std::function<bool(const Observed &)> &pred, Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return pred(Observed{record_, stats_, open_connections_, logged_in_, live_sent_});
    });
}

std::optional<Received> Terminal::WaitForPacket(uint8_t c, Millis timeout, size_t from) {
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

bool Terminal::WaitConnected(Millis timeout) {
    return WaitUntil([](const Observed &o) { return o.logged_in; }, timeout);
}

bool Terminal::WaitDisconnected(Millis timeout) {
    return WaitUntil([](const Observed &o) { return o.open_connections == 0; }, timeout);
}

}  // namespace yrsim

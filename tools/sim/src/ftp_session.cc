#include "ftp_session.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace yrsim {

namespace {

// Larger uploads get err06, as a terminal short of memory would answer.
constexpr uint32_t kMaxUpload = 256u << 20;
// The extra byte behind a mid-download err08 comes this much later.
constexpr int kErr08NudgeMs = 20;

// A download goes out this much at a time, each piece read (or generated)
// when the one before it has gone: a long recording never sits in memory whole.
constexpr size_t kPiece = 64 << 10;

Bytes Slice(const StoredFile &f, size_t from, size_t to) {
    Bytes out;
    f.Append(from, to - from, out);
    return out;
}

}  // namespace

void FtpSession::Listen(int control_fd, int data_fd) {
    std::weak_ptr<FtpSession> self = weak_from_this();
    control_listener_ = Acceptor::Start(loop_, control_fd, [self](int fd) {
        if (auto f = self.lock()) f->OnControlAccepted(fd);
    });
    data_listener_ = Acceptor::Start(loop_, data_fd, [self](int fd) {
        if (auto f = self.lock()) f->OnDataAccepted(fd);
    });
}

void FtpSession::StopListening() {
    control_listener_.reset();
    data_listener_.reset();
}

std::shared_ptr<Session> FtpSession::Adopt(int fd, Role role, bool connecting) {
    NoDelay(fd);
    const bool data = role == Role::kFtpData || role == Role::kDialData;
    // The identity goes out on the control connection this terminal dials.
    LoginRules rules{LoginMode::kNormal, {}, {}, t_.identity_};
    return std::make_shared<Session>(loop_, *this, data ? next_data_++ : next_control_++, fd, role,
                                     rules, connecting);
}

void FtpSession::DialControl() {
    const TerminalConfig &c = t_.config_;
    int fd =
        DialFrom(LoopbackAddr(c.address, 0),
                 LoopbackAddr(c.dial_address, static_cast<uint16_t>(c.dial_port + 2)), nullptr);
    if (fd < 0) return Count([](Stats &s) { ++s.connect_failures; });
    // A new login: the control connection of the old one has had its day.
    Finish(false);
    while (!controls_.empty()) {
        Retire(controls_.front(), true);
        controls_.pop_front();
    }
    lines_ = {};
    auto s = Adopt(fd, Role::kDialFtp, true);
    controls_.push_back(s);
    s->Start();
}

void FtpSession::DialData() {
    const TerminalConfig &c = t_.config_;
    int fd = DialFrom(LoopbackAddr(c.address, 0),
                      LoopbackAddr(c.dial_address, static_cast<uint16_t>(c.dial_port + 1)), &c);
    if (fd < 0) {
        Count([](Stats &s) { ++s.connect_failures; });
        return Finish(false);
    }
    data_ = Adopt(fd, Role::kDialData, true);
    xfer_->has_data = true;
    data_->Start();
}

void FtpSession::OnControlAccepted(int fd) {
    auto s = Adopt(fd, Role::kFtpCtrl, false);
    s->SetReading(controls_.empty());  // the others wait their turn
    controls_.push_back(s);
    s->Start();
}

void FtpSession::OnDataAccepted(int fd) {
    // Only a transfer that has said ok01 and has no data connection takes one.
    if (!xfer_ || data_) {
        close(fd);
        return;
    }
    data_ = Adopt(fd, Role::kFtpData, false);
    xfer_->has_data = true;
    data_->Start();
    Start();
}

void FtpSession::OnFtpBytes(Session &s, const uint8_t *data, size_t size) {
    if (&s == data_.get()) {
        Count([size](Stats &st) { st.ftp_received += size; });
        if (!xfer_ || !xfer_->upload || xfer_->failed) return;
        Transfer &x = *xfer_;
        size_t take = std::min<size_t>(size, x.size - x.data.size());
        x.data.insert(x.data.end(), data, data + take);
        return Progress();
    }
    if (controls_.empty() || &s != controls_.front().get()) return;
    Count([size](Stats &st) { st.ftp_bytes += size; });
    lines_.Feed(data, size);
    while (auto line = lines_.Next()) {
        t_.RecordFtpLine(s.id(), *line);
        Serve(*line);
    }
}

void FtpSession::Serve(const std::string &line) {
    const ftp::Request r = ftp::Parse(line);
    switch (r.verb) {
        case ftp::Verb::kGet0:
        case ftp::Verb::kPut0:
            return Request(r);
        case ftp::Verb::kGet1:
        case ftp::Verb::kPut1:
            return AskData(r.verb == ftp::Verb::kPut1);
        case ftp::Verb::kGet2:
        case ftp::Verb::kPut2:
            return EndAsked(r.verb == ftp::Verb::kPut2);
        case ftp::Verb::kDataAccepted:
            return LibraryReady();
        case ftp::Verb::kOther:
            return;
    }
}

void FtpSession::Request(const ftp::Request &r) {
    const bool upload = r.verb == ftp::Verb::kPut0;
    Finish(false);  // one still running here is abandoned
    const FtpFault f = t_.TakeFtpFault();
    if (f.silent) return;
    if (f.long_reply > 0) return Say(ftp::Unterminated(upload, f.long_reply));
    if (!f.request_word.empty()) return Say(ftp::Reply(upload, f.request_word));
    if (!r.valid) return Say(ftp::Reply(upload, "err02"));

    Transfer x;
    x.serial = ++serial_;
    x.upload = upload;
    x.path = r.path;
    x.fault = f;
    if (upload) {
        if (r.size > kMaxUpload) return Say(ftp::Reply(true, "err06"));
        x.time = r.time;
        x.size = r.size;
        x.data.reserve(std::min<size_t>(x.size, 16u << 20));
        xfer_ = std::move(x);
        if (r.size == 0) {
            // The library is done at ok01: the file is stored before it goes.
            xfer_->started = true;
            Progress();
        }
        Say(ftp::Reply(true, "ok01"));
        return;
    }
    std::optional<StoredFile> file;
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        file = t_.model_.Stored(r.path);
    }
    if (!file) return Say(ftp::Reply(false, "err02"));
    x.time = f.time.value_or(file->time);
    x.size = f.size.value_or(static_cast<uint32_t>(file->size()));
    x.length = std::min<size_t>(file->size(), x.size);
    x.source = std::move(*file);
    Say(ftp::FileInfo(x.time, x.size));
    if (x.size == 0) return Count([](Stats &s) { ++s.ftp_downloads; });
    xfer_ = std::move(x);
}

void FtpSession::AskData(bool upload) {
    if (!xfer_ || xfer_->upload != upload || xfer_->data_asked) return;
    xfer_->data_asked = true;
    if (!xfer_->fault.data_word.empty()) {
        Say(ftp::Reply(upload, xfer_->fault.data_word));
        return Finish(false);
    }
    if (dialling()) DialData();
    Start();
}

void FtpSession::LibraryReady() {
    if (!xfer_ || !dialling() || !xfer_->data_asked) return;
    xfer_->library_ready = true;
    Start();
}

void FtpSession::EndAsked(bool upload) {
    if (!xfer_ || xfer_->upload != upload) return;
    if (!upload && xfer_->sent) return DownloadDone();
    Finish(false);  // before the end: abandoned
}

void FtpSession::Start() {
    // A data connection that went has taken its transfer along, unless it
    // brought a whole upload.
    if (!xfer_ || !xfer_->has_data || !xfer_->data_asked || xfer_->started) return;
    // When the terminal dials, the library's ok04 line is the go-ahead.
    if (dialling() && !xfer_->library_ready) return;
    xfer_->started = true;
    if (!dialling()) Say(ftp::Reply(xfer_->upload, "ok04"));
    if (xfer_->upload) return Progress();
    SendFile();
}

void FtpSession::SendFile() {
    Transfer &x = *xfer_;
    const FtpFault &f = x.fault;
    size_t n = x.length;
    if (f.err08_after && *f.err08_after < n) {
        const size_t k = *f.err08_after;
        data_->Queue(Slice(x.source, 0, k));
        AfterSent(k, [this](Transfer &t) {
            t.failed = true;
            Say(ftp::Reply(false, "err08"));
        });
        data_->Queue(Slice(x.source, k, k + 1), kErr08NudgeMs);
        AfterSent(1, {});
        return;
    }
    if (f.close_after) n = std::min(n, *f.close_after);
    // Short of the size (cut, or a file smaller than announced): the library
    // sees the end of the stream early, and no ok02 follows.
    const bool cut = n < x.size;
    SendRange(0, n, [this, cut](Transfer &t) {
        if (cut) return Finish(true);
        t.sent = true;
        Retire(std::move(data_), true);
        if (!t.fault.ok02_after_get2) DownloadDone();
    });
}

void FtpSession::SendRange(size_t from, size_t to, std::function<void(Transfer &)> then) {
    const size_t upto = std::min(to, from + kPiece);
    data_->Queue(Slice(xfer_->source, from, upto));
    if (upto >= to) return AfterSent(upto - from, std::move(then));
    AfterSent(upto - from,
              [this, upto, to, then = std::move(then)](Transfer &) { SendRange(upto, to, then); });
}

void FtpSession::AfterSent(size_t bytes, std::function<void(Transfer &)> then) {
    std::weak_ptr<FtpSession> self = weak_from_this();
    data_->Queue({}, 0, [self, serial = xfer_->serial, bytes, then = std::move(then)] {
        auto f = self.lock();
        if (!f) return;
        f->Count([bytes](Stats &s) { s.ftp_sent += bytes; });
        if (then && f->xfer_ && f->xfer_->serial == serial) then(*f->xfer_);
    });
}

void FtpSession::DownloadDone() {
    Say(ftp::Reply(false, "ok02"));
    Count([](Stats &s) { ++s.ftp_downloads; });
    Finish(true);
}

void FtpSession::Progress() {
    Transfer &x = *xfer_;
    if (!x.upload || !x.started || x.failed) return;
    if (x.fault.err08_after && x.data.size() >= *x.fault.err08_after) {
        x.failed = true;
        x.data = {};
        return Say(ftp::Reply(true, "err08"));
    }
    if (x.data.size() < x.size) return;
    {
        std::lock_guard<std::mutex> lock(t_.mu_);
        t_.model_.AddFile(x.path, std::move(x.data), x.time);
        ++t_.stats_.ftp_uploads;
        t_.cv_.notify_all();
    }
    // Size 0 has no ok02: the library is done at ok01.
    if (x.size > 0) Say(ftp::Reply(true, "ok02"));
    Finish(true);
}

void FtpSession::Say(const std::string &line) {
    if (!controls_.empty()) controls_.front()->Queue(Bytes(line.begin(), line.end()));
}

void FtpSession::Count(const std::function<void(Stats &)> &fn) {
    std::lock_guard<std::mutex> lock(t_.mu_);
    fn(t_.stats_);
    t_.cv_.notify_all();
}

void FtpSession::Finish(bool orderly) {
    xfer_.reset();
    if (data_) Retire(std::move(data_), orderly);
}

void FtpSession::Retire(std::shared_ptr<Session> s, bool orderly) {
    closing_.push_back(s);
    if (orderly)
        s->QueueClose();
    else
        s->Abort();
}

void FtpSession::Bury(std::shared_ptr<Session> s) {
    // Destroyed later: the session may be inside one of its own calls.
    graveyard_.push_back(std::move(s));
    std::weak_ptr<FtpSession> self = weak_from_this();
    loop_.Post([self] {
        if (auto f = self.lock()) f->graveyard_.clear();
    });
}

void FtpSession::OnClosed(Session &s, bool) {
    auto is = [&s](const std::shared_ptr<Session> &p) { return p.get() == &s; };
    if (!s.established()) Count([](Stats &st) { ++st.connect_failures; });
    if (auto it = std::find_if(closing_.begin(), closing_.end(), is); it != closing_.end()) {
        Bury(std::move(*it));
        closing_.erase(it);
        return;
    }
    if (is(data_)) {
        Bury(std::move(data_));
        // An upload that has all its bytes may still wait for the library's ok04 line.
        bool complete = xfer_ && xfer_->upload && xfer_->data.size() >= xfer_->size;
        if (!complete) xfer_.reset();
        return;
    }
    auto it = std::find_if(controls_.begin(), controls_.end(), is);
    if (it == controls_.end()) return;
    const bool served = it == controls_.begin();
    Bury(std::move(*it));
    controls_.erase(it);
    if (!served) return;
    lines_ = {};
    Finish(false);
    if (!controls_.empty()) controls_.front()->SetReading(true);
}

}  // namespace yrsim

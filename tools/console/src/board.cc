// Line states and the event log, driven by the adapter's table of effects.
#include "board.h"

#include "adapter.h"

namespace yrconsole {

int64_t Board::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int Board::AddTerminal(const std::string &address, const std::string &name) {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView t;
    t.id = static_cast<int>(terminals_.size());
    t.address = address;
    t.name = name.empty() ? address : name;
    EnsureLines(t, kMinLines);
    terminals_.push_back(std::move(t));
    return terminals_.back().id;
}

void Board::EnsureLines(TerminalView &t, int count) {
    while (static_cast<int>(t.lines.size()) < count) {
        LineView l;
        l.line = static_cast<int>(t.lines.size());
        l.since_ms = NowMs();
        t.lines.push_back(l);
    }
    t.line_count = static_cast<int>(t.lines.size());
}

void Board::SetConnected(int id, bool connected) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || id >= static_cast<int>(terminals_.size())) return;
    TerminalView &t = terminals_[id];
    if (t.connected == connected) return;
    t.connected = connected;
    if (!connected) {
        // Nothing is known of the lines while away.
        for (LineView &l : t.lines) {
            l.state = "idle";
            l.since_ms = NowMs();
        }
    }
    Append({0, NowMs(), "terminal", id, -1, connected ? "connected" : "disconnected", ""});
}

void Board::SetIdentity(int id, const std::string &identity) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || id >= static_cast<int>(terminals_.size())) return;
    if (terminals_[id].identity == identity) return;
    terminals_[id].identity = identity;
    Append({0, NowMs(), "terminal", id, -1, "identity", identity});
}

void Board::SetVersion(int id, const std::string &version) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id >= 0 && id < static_cast<int>(terminals_.size())) terminals_[id].version = version;
}

void Board::SetLineCount(int id, int lines) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id >= 0 && id < static_cast<int>(terminals_.size()) && lines > 0)
        EnsureLines(terminals_[id], lines);
}

void Board::SetCounts(int id, int64_t archived, int64_t pending) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || id >= static_cast<int>(terminals_.size())) return;
    terminals_[id].archived = archived;
    terminals_[id].pending = pending;
}

bool Board::OnLineEvent(int id, int line, uint16_t code, const std::string &text) {
    std::optional<LineEffect> fx = LineEvent(code);
    if (!fx || line < 0 || line >= 256) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (id < 0 || id >= static_cast<int>(terminals_.size())) return false;
    TerminalView &t = terminals_[id];
    EnsureLines(t, line + 1);
    LineView &l = t.lines[line];
    int64_t now = NowMs();
    if (fx->clears_call || (fx->state && l.state == "idle" && std::string(fx->state) != "idle")) {
        l.caller.clear();
        l.dtmf.clear();
    }
    if (fx->sets_caller && !text.empty()) l.caller = text;
    if (fx->adds_dtmf && l.dtmf.size() < kMaxDtmf)
        l.dtmf += text.substr(0, kMaxDtmf - l.dtmf.size());
    if (fx->state && l.state != fx->state) {
        l.state = fx->state;
        l.since_ms = now;
    }
    Append({0, now, "line", id, line, fx->kind, text});
    return true;
}

void Board::Append(BoardEvent e) {
    e.seq = ++seq_;
    if (e.type == "line") {
        auto &r = recent_[{e.terminal, e.line}];
        r.push_back(e);
        if (r.size() > kRecentPerLine) r.pop_front();
    }
    log_.push_back(std::move(e));
    if (log_.size() > kLogSize) log_.pop_front();
    cv_.notify_all();
}

std::vector<TerminalView> Board::Terminals() {
    std::lock_guard<std::mutex> lock(mu_);
    return terminals_;
}

std::vector<BoardEvent> Board::Recent(int terminal, int line, size_t max) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = recent_.find({terminal, line});
    if (it == recent_.end()) return {};
    const auto &r = it->second;
    size_t n = std::min(max, r.size());
    return {r.end() - static_cast<std::ptrdiff_t>(n), r.end()};
}

std::vector<BoardEvent> Board::Events(int64_t after_seq, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    uint64_t wakes = wakes_;
    // A seq beyond the newest comes from an earlier run: from the oldest on.
    if (after_seq > seq_) after_seq = 0;
    cv_.wait_for(lock, timeout, [&] { return seq_ > after_seq || wakes_ != wakes; });
    std::vector<BoardEvent> out;
    if (log_.empty() || seq_ <= after_seq) return out;
    // Entries are consecutive: the first to give is found by arithmetic.
    int64_t first = log_.front().seq;
    size_t from = after_seq < first ? 0 : static_cast<size_t>(after_seq - first + 1);
    out.assign(log_.begin() + static_cast<std::ptrdiff_t>(from), log_.end());
    return out;
}

int64_t Board::LastSeq() {
    std::lock_guard<std::mutex> lock(mu_);
    return seq_;
}

void Board::WakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    ++wakes_;
    cv_.notify_all();
}

}  // namespace yrconsole

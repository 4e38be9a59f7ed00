// Line states and the event log, driven by the adapter's table of effects.
#include "board.h"

namespace yrconsole {

// Turns what is known of each terminal into views and a numbered event log. Local news comes
// through OnLineEvent, SetConnected and SetIdentity, relayed news through ApplyRemote; both run
// the same private steps (Connected, Identity, Line), which change the view and then call Append.
// Append numbers the entry, hands local ones to the sink, stores it and wakes readers waiting in
// Events. Public methods here lock mu_ and private ones expect it held, as the mutex is not
// recursive. AddTerminal or PutTerminal must come first: setters and event calls ignore an id they
// do not find.
TerminalState StateOf(const TerminalView &t) {
    return {t.connected, t.identity, t.version, t.line_count, t.archived, t.pending};
}

int64_t Board::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Board::SetSink(Sink sink) {
    std::lock_guard<std::mutex> lock(mu_);
    sink_ = std::move(sink);
}

// The pointer goes into a vector, so it holds only under mu_ and until the next push_back.
TerminalView *Board::At(int id) {
    auto it = at_.find(id);
    return it == at_.end() ? nullptr : &terminals_[it->second];
}

int Board::AddTerminal(const std::string &address, const std::string &name) {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView t;
    // One above the highest id, which is the last key of the ordered map: ids 0, 1 and 5 give 6,
    // so gaps are not filled.
    t.id = at_.empty() ? 0 : at_.rbegin()->first + 1;
    t.address = address;
    t.name = name.empty() ? address : name;
    EnsureLines(t, kMinLines);
    at_[t.id] = terminals_.size();
    terminals_.push_back(std::move(t));
    return terminals_.back().id;
}

void Board::PutTerminal(int id, const std::string &address, const std::string &name,
                        const std::string &node, bool local) {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView *t = At(id);
    if (!t) {
        TerminalView n;
        n.id = id;
        EnsureLines(n, kMinLines);
        at_[id] = terminals_.size();
        terminals_.push_back(std::move(n));
        // Taken only after the push_back, which may move every element.
        t = &terminals_.back();
    }
    t->address = address;
    t->name = name.empty() ? address : name;
    t->node = node;
    t->local = local;
}

// Only ever grows the list: a smaller count changes nothing, and lines[n].line stays equal to n.
void Board::EnsureLines(TerminalView &t, int count) {
    while (static_cast<int>(t.lines.size()) < count) {
        LineView l;
        l.line = static_cast<int>(t.lines.size());
        l.since_ms = NowMs();
        t.lines.push_back(l);
    }
    t.line_count = static_cast<int>(t.lines.size());
}

void Board::Connected(TerminalView &t, bool connected, const std::string &why, int64_t at,
                      bool local) {
    // A repeated report leaves no log entry, so callers may report the same state twice.
    if (t.connected == connected) return;
    t.connected = connected;
    if (!connected) {
        // Nothing is known of the lines while away.
        for (LineView &l : t.lines) {
            l.state = "idle";
            l.since_ms = at;
        }
    }
    Append({0, at, "terminal", t.id, -1, connected ? "connected" : "disconnected", why}, local);
}

void Board::Identity(TerminalView &t, const std::string &identity, int64_t at, bool local) {
    if (t.identity == identity) return;
    t.identity = identity;
    Append({0, at, "terminal", t.id, -1, "identity", identity}, local);
}

void Board::SetConnected(int id, bool connected, const std::string &why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (TerminalView *t = At(id)) Connected(*t, connected, why, NowMs(), true);
}

void Board::SetIdentity(int id, const std::string &identity) {
    std::lock_guard<std::mutex> lock(mu_);
    if (TerminalView *t = At(id)) Identity(*t, identity, NowMs(), true);
}

void Board::SetVersion(int id, const std::string &version) {
    std::lock_guard<std::mutex> lock(mu_);
    if (TerminalView *t = At(id)) t->version = version;
}

void Board::SetLineCount(int id, int lines) {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView *t = At(id);
    if (t && lines > 0) EnsureLines(*t, lines);
}

void Board::SetCounts(int id, int64_t archived, int64_t pending) {
    std::lock_guard<std::mutex> lock(mu_);
    if (TerminalView *t = At(id)) {
        t->archived = archived;
        t->pending = pending;
    }
}

void Board::SetRow(int id, const TerminalState &row) {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView *t = At(id);
    // A row must not override a terminal held here, whose state comes from this console's own
    // events.
    if (!t || t->local) return;
    if (!row.connected && t->connected) {
        for (LineView &l : t->lines) l.state = "idle";
    }
    t->connected = row.connected;
    t->identity = row.identity;
    t->version = row.version;
    if (row.line_count > 0) EnsureLines(*t, row.line_count);
    t->archived = row.archived;
    t->pending = row.pending;
}

void Board::Line(TerminalView &t, int line, const LineEffect &fx, const std::string &text,
                 int64_t at, bool local) {
    EnsureLines(t, line + 1);
    LineView &l = t.lines[line];
    // Caller and digits of a finished call stay visible on the idle line until the next one
    // begins: idle to ringing wipes them, ringing to offhook keeps them. This has to run before
    // the caller is set below, or the new number would be wiped too.
    if (fx.clears_call || (fx.state && l.state == "idle" && std::string(fx.state) != "idle")) {
        l.caller.clear();
        l.dtmf.clear();
    }
    if (fx.sets_caller && !text.empty()) l.caller = text;
    // With 30 digits held and 5 arriving, only the first 2 are added; the size test also keeps the
    // subtraction from wrapping.
    if (fx.adds_dtmf && l.dtmf.size() < kMaxDtmf)
        l.dtmf += text.substr(0, kMaxDtmf - l.dtmf.size());
    // A repeat of the same state keeps since_ms, so the time shown counts from when the state
    // began.
    if (fx.state && l.state != fx.state) {
        l.state = fx.state;
        l.since_ms = at;
    }
    Append({0, at, "line", t.id, line, fx.kind, text}, local);
}

bool Board::OnLineEvent(int id, int line, uint16_t code, const std::string &text) {
    std::optional<LineEffect> fx = LineEvent(code);
    // The bound matters because Line creates every line up to the number it is given.
    if (!fx || line < 0 || line >= 256) return false;
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView *t = At(id);
    if (!t) return false;
    Line(*t, line, *fx, text, NowMs(), true);
    return true;
}

bool Board::ApplyRemote(int id, int line, const std::string &kind, const std::string &data,
                        int64_t at_ms) {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalView *t = At(id);
    if (!t || t->local) return false;
    if (line < 0) {
        if (kind == "connected" || kind == "disconnected")
            Connected(*t, kind == "connected", data, at_ms, false);
        else if (kind == "identity")
            Identity(*t, data, at_ms, false);
        else
            return false;
        return true;
    }
    std::optional<LineEffect> fx = LineEventByKind(kind);
    if (!fx || line >= 256) return false;
    Line(*t, line, *fx, data, at_ms, false);
    return true;
}

void Board::Append(BoardEvent e, bool local) {
    e.seq = ++seq_;
    // Relayed events skip the sink, or consoles would publish each other's events again and again.
    if (local && sink_) sink_(e);
    if (e.type == "line") {
        auto &r = recent_[{e.terminal, e.line}];
        r.push_back(e);
        if (r.size() > kRecentPerLine) r.pop_front();
    }
    // The move comes last because recent_ needs its own copy of the entry.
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
    // Compared by value, so only a WakeAll during this wait ends it; an earlier one is not
    // noticed.
    uint64_t wakes = wakes_;
    // A seq beyond the newest comes from an earlier run: from the oldest on.
    if (after_seq > seq_) after_seq = 0;
    cv_.wait_for(lock, timeout, [&] { return seq_ > after_seq || wakes_ != wakes; });
    std::vector<BoardEvent> out;
    if (log_.empty() || seq_ <= after_seq) return out;
    // Entries are consecutive: the first to give is found by arithmetic.
    int64_t first = log_.front().seq;
    // With the oldest entry at seq 5, after_seq 7 gives index 3, which is seq 8. This relies on
    // Append numbering and storing under one lock.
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

// A Backend the web side's tests can steer: terminals, events, rows and
// live audio all set by the test.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "backend.h"

namespace yrconsole {

class FakeListener : public LiveListener {
  public:
    bool Read(std::string &out, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return !pcm_.empty() || ended_; });
        out += pcm_;
        pcm_.clear();
        return !ended_;
    }
    void Feed(const std::string &pcm) {
        std::lock_guard lock(mu_);
        pcm_ += pcm;
        cv_.notify_all();
    }
    void End() {
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string pcm_;
    bool ended_ = false;
};

class FakeBackend : public Backend {
  public:
    std::vector<TerminalView> terminals;
    std::vector<RecordingRow> rows;
    std::map<int64_t, std::string> converted_wav, converted_mp3;
    std::string refuse_listen;  // non-empty: Listen refuses with this
    std::atomic<bool> index_reachable{true};
    std::vector<NodeView> nodes;
    std::vector<NewTerminal> added;          // what AddTerminal was given
    std::string refuse_add;                  // non-empty: AddTerminal refuses with this
    int refuse_add_code = kAddConflict;      // ... and answers this
    std::map<int, std::string> holder_urls;  // terminals another console holds

    std::vector<TerminalView> Terminals() override {
        std::lock_guard lock(mu_);
        return terminals;
    }
    std::vector<BoardEvent> Recent(int terminal, int line, size_t max) override {
        std::lock_guard lock(mu_);
        std::vector<BoardEvent> out;
        for (const auto &e : events_)
            if (e.terminal == terminal && e.line == line) out.push_back(e);
        if (out.size() > max) out.erase(out.begin(), out.end() - static_cast<ptrdiff_t>(max));
        return out;
    }
    std::vector<BoardEvent> Events(int64_t after, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return !events_.empty() && events_.back().seq > after; });
        std::vector<BoardEvent> out;
        for (const auto &e : events_)
            if (e.seq > after) out.push_back(e);
        return out;
    }
    int64_t LastSeq() override {
        std::lock_guard lock(mu_);
        return events_.empty() ? 0 : events_.back().seq;
    }
    std::vector<RecordingRow> Search(const SearchQuery &q) override {
        std::lock_guard lock(mu_);
        last_query = q;
        std::vector<RecordingRow> out;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->start >= q.from && it->start <= q.to &&
                (q.terminal.empty() || it->terminal == q.terminal) &&
                (q.line < 0 || it->line == q.line) &&
                it->number.find(q.number) != std::string::npos)
                out.push_back(*it);
        return out;
    }
    bool IndexReachable() override { return index_reachable; }
    std::optional<RecordingRow> Recording(int64_t id) override {
        std::lock_guard lock(mu_);
        for (const auto &r : rows)
            if (r.id == id) return r;
        return std::nullopt;
    }
    std::string Converted(int64_t id, bool mp3) override {
        std::lock_guard lock(mu_);
        auto &m = mp3 ? converted_mp3 : converted_wav;
        auto it = m.find(id);
        return it == m.end() ? "" : it->second;
    }
    // Each caller gets its own listener; Feed reaches them all.
    std::shared_ptr<LiveListener> Listen(int terminal, int line, std::string *why) override {
        std::lock_guard lock(mu_);
        if (!refuse_listen.empty()) {
            *why = refuse_listen;
            return nullptr;
        }
        auto l = std::make_shared<FakeListener>();
        listeners_[{terminal, line}].push_back(l);
        return l;
    }

    std::vector<NodeView> Nodes() override {
        std::lock_guard lock(mu_);
        return nodes;
    }
    int AddTerminal(const NewTerminal &t, std::string *why) override {
        std::lock_guard lock(mu_);
        if (!refuse_add.empty()) {
            *why = refuse_add;
            return refuse_add_code;
        }
        added.push_back(t);
        TerminalView v;
        v.id = terminals.empty() ? 0 : terminals.back().id + 1;
        v.address = t.host + ":" + std::to_string(t.port);
        v.name = t.name.empty() ? v.address : t.name;
        terminals.push_back(v);
        return v.id;
    }
    std::string HolderUrl(int terminal) override {
        std::lock_guard lock(mu_);
        auto it = holder_urls.find(terminal);
        return it == holder_urls.end() ? "" : it->second;
    }

    // Test side.
    void Push(BoardEvent e) {
        std::lock_guard lock(mu_);
        e.seq = events_.empty() ? 1 : events_.back().seq + 1;
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // Listeners of the line still held by someone other than this fake.
    size_t LiveListeners(int terminal, int line) {
        std::lock_guard lock(mu_);
        size_t n = 0;
        for (auto &w : listeners_[{terminal, line}]) n += w.use_count() > 1;
        return n;
    }
    void Feed(int terminal, int line, const std::string &pcm) {
        std::lock_guard lock(mu_);
        for (auto &l : listeners_[{terminal, line}])
            if (l.use_count() > 1) l->Feed(pcm);
    }
    void SetLine(int terminal, const LineView &v) {
        std::lock_guard lock(mu_);
        for (auto &t : terminals)
            if (t.id == terminal && v.line < static_cast<int>(t.lines.size())) t.lines[v.line] = v;
    }
    void EndLive(int terminal, int line) {
        std::lock_guard lock(mu_);
        for (auto &l : listeners_[{terminal, line}]) l->End();
    }
    SearchQuery last_query;

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<BoardEvent> events_;
    std::map<std::pair<int, int>, std::vector<std::shared_ptr<FakeListener>>> listeners_;
};

}  // namespace yrconsole

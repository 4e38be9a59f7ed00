// The board: every terminal and line as its events say, and the log of those
// events that the page follows. In a fleet it also shows the terminals other
// consoles hold, from their rows and the events they relay. Thread-safe;
// nothing here calls the library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adapter.h"
#include "backend.h"

namespace yrconsole {

// What the holder of a terminal tells the other consoles of it (its row in
// the fleet's list).
struct TerminalState {
    bool connected = false;
    std::string identity, version;
    int line_count = 0;
    int64_t archived = 0, pending = 0;
    bool operator==(const TerminalState &) const = default;
};
TerminalState StateOf(const TerminalView &t);

class Board {
  public:
    static constexpr size_t kLogSize = 10000;
    static constexpr size_t kRecentPerLine = 50;
    static constexpr int kMinLines = 4;
    static constexpr size_t kMaxDtmf = 32;

    // Events of this console's own terminals, as they are logged (called
    // under the board's lock: it must not call back into the board).
    using Sink = std::function<void(const BoardEvent &)>;
    void SetSink(Sink sink);

    // A terminal of this console; its id is the next free one.
    int AddTerminal(const std::string &address, const std::string &name);
    // A terminal of the fleet's shared list under its id there, added or
    // updated: who holds it ("" nobody) and whether that is this console.
    void PutTerminal(int id, const std::string &address, const std::string &name,
                     const std::string &node, bool local);
    // `why` goes with a disconnect into the log ("lease lapsed").
    void SetConnected(int id, bool connected, const std::string &why = "");
    void SetIdentity(int id, const std::string &identity);
    void SetVersion(int id, const std::string &version);
    void SetLineCount(int id, int lines);
    void SetCounts(int id, int64_t archived, int64_t pending);
    // A line event by its code; false when the code is no line event.
    bool OnLineEvent(int id, int line, uint16_t code, const std::string &text);

    // What another console's row says of a terminal it holds (no log entry).
    void SetRow(int id, const TerminalState &row);
    // An event another console relayed for a terminal it holds, by kind as
    // the adapter names them (line >= 0) or "connected", "disconnected",
    // "identity" (line -1); logged with this board's seq. False when the
    // terminal is unknown here, held here, or the kind is none of those.
    bool ApplyRemote(int id, int line, const std::string &kind, const std::string &data,
                     int64_t at_ms);

    std::vector<TerminalView> Terminals();
    std::vector<BoardEvent> Recent(int terminal, int line, size_t max);
    std::vector<BoardEvent> Events(int64_t after_seq, std::chrono::milliseconds timeout);
    int64_t LastSeq();
    // Wakes every Events() waiter at once (for shutting down).
    void WakeAll();

  private:
    TerminalView *At(int id);  // under mu_
    void Connected(TerminalView &t, bool connected, const std::string &why, int64_t at,
                   bool local);  // under mu_
    void Identity(TerminalView &t, const std::string &identity, int64_t at,
                  bool local);  // under mu_
    void Line(TerminalView &t, int line, const LineEffect &fx, const std::string &text, int64_t at,
              bool local);                  // under mu_
    void Append(BoardEvent e, bool local);  // under mu_
    void EnsureLines(TerminalView &t, int count);
    static int64_t NowMs();

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<TerminalView> terminals_;  // in the order added
    std::map<int, size_t> at_;             // id -> index in terminals_
    std::deque<BoardEvent> log_;
    std::map<std::pair<int, int>, std::deque<BoardEvent>> recent_;
    Sink sink_;
    int64_t seq_ = 0;
    uint64_t wakes_ = 0;
};

}  // namespace yrconsole

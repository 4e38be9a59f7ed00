// The board: every terminal and line as its events say, and the log of those
// events that the page follows. Thread-safe; nothing here calls the library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"

namespace yrconsole {

class Board {
  public:
    static constexpr size_t kLogSize = 10000;
    static constexpr size_t kRecentPerLine = 50;
    static constexpr int kMinLines = 4;
    static constexpr size_t kMaxDtmf = 32;

    int AddTerminal(const std::string &address, const std::string &name);
    void SetConnected(int id, bool connected);
    void SetIdentity(int id, const std::string &identity);
    void SetVersion(int id, const std::string &version);
    void SetLineCount(int id, int lines);
    void SetCounts(int id, int64_t archived, int64_t pending);
    // A line event by its code; false when the code is no line event.
    bool OnLineEvent(int id, int line, uint16_t code, const std::string &text);

    std::vector<TerminalView> Terminals();
    std::vector<BoardEvent> Recent(int terminal, int line, size_t max);
    std::vector<BoardEvent> Events(int64_t after_seq, std::chrono::milliseconds timeout);
    int64_t LastSeq();
    // Wakes every Events() waiter at once (for shutting down).
    void WakeAll();

  private:
    void Append(BoardEvent e);  // under mu_
    void EnsureLines(TerminalView &t, int count);
    static int64_t NowMs();

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<TerminalView> terminals_;
    std::deque<BoardEvent> log_;
    std::map<std::pair<int, int>, std::deque<BoardEvent>> recent_;
    int64_t seq_ = 0;
    uint64_t wakes_ = 0;
};

}  // namespace yrconsole

// A file with one line per control connection opening and closing on any
// simulated terminal, so a test can tell whether a terminal ever had two
// clients at once:
//   <ms since 1970> <terminal index, from 0> open|close\n
// Each line is one write to a file opened for appending: it is in the file
// when the connection's report returns, and lines are never interleaved.
#pragma once

#include <string>

namespace yrsim {

class ConnectionLog {
  public:
    // Opens (creating, or appending to) `path`; ok() false when it cannot.
    explicit ConnectionLog(const std::string &path);
    ~ConnectionLog();
    ConnectionLog(const ConnectionLog &) = delete;
    ConnectionLog &operator=(const ConnectionLog &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Thread-safe.
    void Note(int terminal, bool open);

  private:
    int fd_ = -1;
};

}  // namespace yrsim

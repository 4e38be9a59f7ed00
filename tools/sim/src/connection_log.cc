/*
 * Appends a line with the time in milliseconds, the terminal number and "open" or "close" to a log
 * file for every Note.
 */
#include "sim/connection_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace yrsim {

ConnectionLog::ConnectionLog(const std::string &path)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

ConnectionLog::~ConnectionLog() {
    if (fd_ >= 0) close(fd_);
}

void ConnectionLog::Note(int terminal, bool open) {
    // A log that could not be opened turns Note into a no-op.
    if (fd_ < 0) return;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The longest line needs 40 bytes with its terminator, so nothing is cut.
    char line[64];
    int n = std::snprintf(line, sizeof line, "%lld %d %s\n", ms, terminal, open ? "open" : "close");
    // O_APPEND: one write is one whole line at the end, whichever thread.
    ssize_t written = write(fd_, line, static_cast<size_t>(n));
    (void)written;
}

}  // namespace yrsim

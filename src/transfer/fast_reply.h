// The fast transfer's reply lines: bytes read from the control connection
// are kept until a CR LF ends a line, in a buffer of 4096 bytes. Bytes after
// a line's end stay for the next reply, so two replies that arrive together
// are both read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net.h"

namespace yr {

inline constexpr size_t kFtpReplySize = 4096;

// Results of Read and Poll besides 1 (a line is there).
enum FtpReadResult : int32_t {
    kFtpNoSocket = -1,
    kFtpWaitError = -2,
    kFtpTimedOut = -3,
    kFtpReadError = -4,
    kFtpClosed = -5,
    kFtpTooLong = -6,  // 4096 bytes without a line end
    kFtpShutDown = -7,
    kFtpNothingYet = 0,  // Poll only
};

class FtpReplyReader {
  public:
    // Waits up to timeout_s seconds in 1 ms steps for a whole line.
    int32_t Read(net::Socket s, uint32_t timeout_s);
    // Reads what is there without waiting: 1 when a whole line is there.
    int32_t Poll(net::Socket s);

    // The oldest whole line (without its CR LF); Take() removes it.
    std::string Line() const;
    void Take();
    void Clear() { used_ = 0; }

  private:
    bool HasLine() const;
    // One read of what is there: 1 read, 0 nothing, or a failure.
    int32_t ReadSome(net::Socket s);

    char buf_[kFtpReplySize] = {};
    size_t used_ = 0;
};

// The reply word: the text between the first and the second blank (or the
// line end); its prefix: the text before the first blank.
std::string ReplyPrefix(const std::string &line);
std::string ReplyWord(const std::string &line);

// The offer of a file in a "yr_get_r ok01 <time> <size>" line: its time in
// seconds since 1970 and its size; 0 for a number that is missing.
void FileOffer(const std::string &line, uint32_t *time, int64_t *size);

// The rate field of the request lines from the caller's text: "64K" 64,
// "1m" 1024, clamped to 5..2048; 200 without k or m.
void FtpRateText(const char *rate, char out[16]);

}  // namespace yr

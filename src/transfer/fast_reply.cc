/*
 * Collects what arrives on a control connection in one fixed buffer and gives it out as whole
 * lines, which the free functions then cut into words and numbers. Read and Poll both fill the
 * buffer through ReadSome and return 1 while a line is waiting, without removing it. The caller
 * copies it with Line and then calls Take; without Take the next Read finds the same line again.
 */
#include "transfer/fast_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"

namespace yr {

namespace {

constexpr size_t kReadPiece = 1024;

}  // namespace

bool FtpReplyReader::HasLine() const {
    // Written as i + 1 < used_ because used_ - 1 would wrap round to a huge size on an empty
    // buffer.
    for (size_t i = 0; i + 1 < used_; ++i)
        if (buf_[i] == '\r' && buf_[i + 1] == '\n') return true;
    return false;
}

std::string FtpReplyReader::Line() const {
    for (size_t i = 0; i + 1 < used_; ++i)
        if (buf_[i] == '\r' && buf_[i + 1] == '\n') return std::string(buf_, i);
    return {};
}

void FtpReplyReader::Take() {
    for (size_t i = 0; i + 1 < used_; ++i) {
        if (buf_[i] == '\r' && buf_[i + 1] == '\n') {
            std::memmove(buf_, buf_ + i + 2, used_ - i - 2);
            used_ -= i + 2;
            return;
        }
    }
}

int32_t FtpReplyReader::ReadSome(net::Socket s) {
    int w = net::WaitReadable(s, 0);
    if (w < 0) return kFtpWaitError;
    if (w == 0) return 0;
    size_t room = kFtpReplySize - used_;
    // room is at least 1 here, since both callers stop at a full buffer first; a read of 0 bytes
    // would return 0 and look like a closed connection.
    long r = net::Recv(s, buf_ + used_, room < kReadPiece ? room : kReadPiece);
    if (r == 0) return kFtpClosed;
    if (r < 0) return errno == EAGAIN ? 0 : kFtpReadError;
    used_ += static_cast<size_t>(r);
    return 1;
}

int32_t FtpReplyReader::Poll(net::Socket s) {
    if (s == net::kInvalidSocket) return kFtpNoSocket;
    while (!HasLine()) {
        if (used_ == kFtpReplySize) return kFtpTooLong;
        int32_t r = ReadSome(s);
        if (r <= 0) return r;
    }
    return 1;
}

int32_t FtpReplyReader::Read(net::Socket s, uint32_t timeout_s) {
    if (s == net::kInvalidSocket) return kFtpNoSocket;
    if (timeout_s == 0) return kFtpTimedOut;
    uint64_t steps = static_cast<uint64_t>(timeout_s) * 1000;
    for (uint64_t i = 0; !HasLine(); ++i) {
        if (used_ == kFtpReplySize) return kFtpTooLong;
        if (gnSockExit.load() > 0) return kFtpShutDown;
        if (i >= steps) return kFtpTimedOut;
        int w = net::WaitReadable(s, 1000);
        if (w < 0) return kFtpWaitError;
        if (w == 0) continue;
        int32_t r = ReadSome(s);
        if (r < 0) return r;
    }
    return 1;
}

std::string ReplyPrefix(const std::string &line) {
    return line.substr(0, line.find(' '));
}

std::string ReplyWord(const std::string &line) {
    size_t first = line.find(' ');
    if (first == std::string::npos) return {};
    size_t second = line.find(' ', first + 1);
    // For "yr_put_r ok01 text" first is 8 and second is 13, so the 4 characters from position 9
    // give "ok01".
    return line.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
}

void FileOffer(const std::string &line, uint32_t *time, int64_t *size) {
    long long t = 0, n = 0;
    std::sscanf(line.c_str(), "%*s %*s %lld %lld", &t, &n);
    *time = static_cast<uint32_t>(t);
    *size = n;
}

void FtpRateText(const char *rate, char out[16]) {
    std::string text = rate ? rate : "";
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    long value = 200;
    size_t k = text.find('k'), m = text.find('m');
    // k wins when both letters occur. "3m" gives 3, then 3072, and ends at 2048; "k" alone has no
    // digits, gives 0 and ends at 5.
    if (k != std::string::npos || m != std::string::npos) {
        bool kilo = k != std::string::npos;
        value = std::strtol(text.substr(0, kilo ? k : m).c_str(), nullptr, 10);
        // Brought into range before the scaling, which could overflow.
        value = std::clamp(value, -1L, 2048L);
        if (!kilo) value *= 1024;
        value = std::clamp(value, 5L, 2048L);
    }
    std::snprintf(out, 16, "%ld", value);
}

}  // namespace yr

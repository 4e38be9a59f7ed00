// Arbitrary bytes on the fast transfer's control connection through the
// reply reader, and every line it gives through the parsers of reply texts.
// The first byte picks the split point; the rest is the stream. Way 0 writes
// it whole and reads with Read, the others write it in pieces and Poll after
// each. The lines must be the CR LF pieces of the stream, in order, up to the
// first that does not fit the 4096-byte buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "pieces.h"
#include "stream_pair.h"
#include "transfer/fast_reply.h"

namespace {

struct Outcome {
    std::vector<std::string> lines;
    bool too_long = false;
    bool operator==(const Outcome &) const = default;
};

// The lines a stream holds, found apart from the reader.
Outcome Expected(std::string_view s) {
    Outcome o;
    for (size_t at = 0;;) {
        size_t end = s.find("\r\n", at);
        if (end == std::string_view::npos) {
            o.too_long = s.size() - at >= yr::kFtpReplySize;
            return o;
        }
        if (end - at + 2 > yr::kFtpReplySize) {
            o.too_long = true;
            return o;
        }
        o.lines.emplace_back(s.substr(at, end - at));
        at = end + 2;
    }
}

void CheckTexts(const std::string &line) {
    std::string prefix = yr::ReplyPrefix(line), word = yr::ReplyWord(line);
    FUZZ_CHECK(prefix.find(' ') == std::string::npos && line.starts_with(prefix));
    FUZZ_CHECK(word.find(' ') == std::string::npos);
    if (prefix.size() < line.size())
        FUZZ_CHECK(line.compare(prefix.size() + 1, word.size(), word) == 0);
    else
        FUZZ_CHECK(word.empty());
    uint32_t time = 0;
    int64_t size = 0;
    yr::FileOffer(line, &time, &size);
    // The caller's rate text, taken from the same bytes.
    char rate[16];
    std::memset(rate, 0x55, sizeof rate);
    yr::FtpRateText(line.c_str(), rate);
    FUZZ_CHECK(std::memchr(rate, '\0', sizeof rate) != nullptr);
    long value = std::atol(rate);
    FUZZ_CHECK(value == 200 || (value >= 5 && value <= 2048));
}

// Takes every whole line there is; false once the reader gave up.
bool TakeLines(yr::FtpReplyReader &reader, int32_t r, Outcome &o) {
    if (r == yr::kFtpTooLong) {
        o.too_long = true;
        return false;
    }
    if (r != 1) return r == yr::kFtpNothingYet;
    o.lines.push_back(reader.Line());
    CheckTexts(o.lines.back());
    reader.Take();
    return true;
}

Outcome ReadStream(const uint8_t *data, size_t size, int way, size_t split) {
    fuzz::StreamPair pair;
    int *sv = pair.fd;
    auto reader = std::make_unique<yr::FtpReplyReader>();
    Outcome o;
    bool going = true;
    fuzz::ForEachPiece(data, size, way, split, [&](const uint8_t *p, size_t k) {
        FUZZ_CHECK(write(sv[1], p, k) == static_cast<ssize_t>(k));
        if (way == 0) return;
        // A line ends the poll; the rest waits for the next.
        for (size_t i = 0; going && i <= size; ++i) {
            int32_t r = reader->Poll(sv[0]);
            going = TakeLines(*reader, r, o);
            if (r == yr::kFtpNothingYet) break;
        }
    });
    pair.EndWriting();
    for (size_t i = 0; going && i <= size; ++i) {
        int32_t r = way == 0 ? reader->Read(sv[0], 1) : reader->Poll(sv[0]);
        FUZZ_CHECK(r != yr::kFtpNothingYet && r != yr::kFtpTimedOut);
        if (r == yr::kFtpClosed) break;
        going = TakeLines(*reader, r, o);
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    Outcome expected =
        Expected(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
    for (int way = 0; way < fuzz::kWays; ++way)
        FUZZ_CHECK(ReadStream(data + 1, size - 1, way, data[0] * 131u) == expected);
    return 0;
}

/*
 * Translates between control connection text and values: LineCutter::Next takes lines out of the
 * fed bytes, Parse turns a line into a Request, and the remaining functions build what is sent
 * back. Only LineCutter keeps state between calls.
 */
#include "ftp_lines.h"

#include <charconv>
#include <map>
#include <vector>

namespace yrsim::ftp {

namespace {

// Keeps empty words, so "a  b" gives "a", "" and "b" and a path with double blanks can be joined
// again exactly. Even an empty line yields one word, which Parse relies on for w[0].
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= line.size()) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos) blank = line.size();
        out.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    return out;
}

// A decimal in [lo, hi], as the library prints it with %d or %s.
bool Number(const std::string &text, int64_t lo, int64_t hi, int64_t &out) {
    const char *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    // `p == end` refuses trailing characters such as "12x"; a value too big for int64_t shows up
    // in ec.
    return !text.empty() && ec == std::errc() && p == end && out >= lo && out <= hi;
}

// The path is what stands between the verb and the last `numbers` fields, so
// that a path with blanks in it still comes through whole.
Request Fields(Verb verb, const std::vector<std::string> &w, size_t numbers) {
    Request r;
    r.verb = verb;
    // The verb and at least one path word must stand before the numbers.
    if (w.size() < 2 + numbers) {
        r.valid = false;
        return r;
    }
    // For "yr_put0 a b 5 6 7" with three numbers, i runs over 1 and 2 and the path is "a b".
    for (size_t i = 1; i + numbers < w.size(); ++i) r.path += (i > 1 ? " " : "") + w[i];
    r.rate = w.back();
    int64_t rate = 0;
    r.valid = !r.path.empty() && Number(r.rate, 0, INT32_MAX, rate);
    return r;
}

}  // namespace

Request Parse(const std::string &line) {
    const std::vector<std::string> w = Words(line);
    const std::string &verb = w[0];
    if (verb == "yr_get0") return Fields(Verb::kGet0, w, 1);
    if (verb == "yr_put0") {
        Request r = Fields(Verb::kPut0, w, 3);
        int64_t time = 0, size = 0;
        if (!r.valid) return r;
        // %d of 32-bit signed values: a time before 1970 wraps like the stored one.
        r.valid = Number(w[w.size() - 3], INT32_MIN, INT32_MAX, time) &&
                  Number(w[w.size() - 2], 0, INT32_MAX, size);
        // A time of -1 becomes 4294967295. The fields are filled even when a check failed, so
        // `valid` must be looked at first.
        r.time = static_cast<uint32_t>(time);
        r.size = static_cast<uint32_t>(size);
        return r;
    }
    static const std::map<std::string, Verb> bare = {
        {"yr_get1", Verb::kGet1},
        {"yr_get2", Verb::kGet2},
        {"yr_put1", Verb::kPut1},
        {"yr_put2", Verb::kPut2},
    };
    Request r;
    // The whole line is looked up, not its first word: "yr_get1 x" stays kOther.
    if (auto it = bare.find(line); it != bare.end()) r.verb = it->second;
    // Any text may follow ok04.
    if (w.size() >= 2 && verb == "yr_get_r" && w[1] == "ok04") r.verb = Verb::kDataAccepted;
    return r;
}

std::string Reply(bool upload, const std::string &word) {
    static const std::map<std::string, std::string> texts = {
        {"ok01", "The request is accepted."},   {"ok02", "The file transfer is complete."},
        {"ok04", "The data socket is ready."},  {"err01", "Cannot get the stat of the file."},
        {"err03", "Data socket error."},        {"err04", "Data socket bind error."},
        {"err05", "Data socket accept error."}, {"err06", "Out of memory."},
        {"err07", "Read file error."},          {"err08", "Data transfer error."},
        {"err09", "Write file error."},
    };
    std::string text = "Simulated reply.";
    // err02 is the one word whose text depends on the direction, so it is not in the table.
    // Unknown words still go out, with the default text.
    if (word == "err02")
        text = upload ? "The file cannot be created." : "The file is not found.";
    else if (auto it = texts.find(word); it != texts.end())
        text = it->second;
    return std::string(upload ? "yr_put_r " : "yr_get_r ") + word + " " + text + "\r\n";
}

std::string FileInfo(uint32_t time, uint32_t size) {
    return "yr_get_r ok01 " + std::to_string(time) + " " + std::to_string(size) + "\r\n";
}

std::string Unterminated(bool upload, size_t size) {
    std::string s = upload ? "yr_put_r ok01 " : "yr_get_r ok01 ";
    // Never shortens the prefix here; the substr below does that when `size` is under its 14
    // characters.
    s.resize(std::max(size, s.size()), 'x');
    return s.substr(0, size);
}

// Call until it returns nothing, since one Feed may bring several lines.
std::optional<std::string> LineCutter::Next() {
    size_t end = buf_.find("\r\n");
    if (end == std::string::npos) {
        if (buf_.size() < kMaxLine) return std::nullopt;
        std::string cut = buf_.substr(0, kMaxLine);
        buf_.erase(0, kMaxLine);
        return cut;
    }
    // With the line end at 9000, this call returns 8192 bytes and the next one the remaining 808.
    if (end > kMaxLine) end = kMaxLine;
    std::string line = buf_.substr(0, end);
    // CR LF is removed only if it directly follows what is handed out; after a cut the rest stays
    // in the buffer.
    buf_.erase(0, buf_.compare(end, 2, "\r\n") == 0 ? end + 2 : end);
    return line;
}

}  // namespace yrsim::ftp

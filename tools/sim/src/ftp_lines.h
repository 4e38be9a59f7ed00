// The text lines of the fast transfer control connection, as the terminal
// reads and writes them: "yr_get0 <path> <rate>", "yr_put0 <path> <mtime>
// <size> <rate>", the bare yr_get1/2 and yr_put1/2, the library's
// "yr_get_r ok04 ..." in listen mode, and the terminal's "yr_get_r" /
// "yr_put_r" replies. Every line ends with CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace yrsim::ftp {

enum class Verb {
    kOther,         // anything else: recorded, never answered
    kGet0,          // download request
    kGet1,          // open the data connection of the download
    kGet2,          // download over, after success or failure
    kPut0,          // upload request
    kPut1,          // open the data connection of the upload
    kPut2,          // upload abandoned
    kDataAccepted,  // listen mode: the library accepted our data connection
};

struct Request {
    Verb verb = Verb::kOther;
    bool valid = true;  // get0/put0: all fields there and in range
    std::string path;   // get0/put0, everything between the verb and the numbers
    uint32_t time = 0;  // put0
    uint32_t size = 0;  // put0
    std::string rate;   // get0/put0
};

// One line without its CR LF.
Request Parse(const std::string &line);

// "<yr_get_r|yr_put_r> <word> <text>\r\n", the text chosen by the word.
std::string Reply(bool upload, const std::string &word);
// The answer to an accepted get0: "yr_get_r ok01 <time> <size>\r\n".
std::string FileInfo(uint32_t time, uint32_t size);
// `size` bytes that begin like a reply and hold no CR LF.
std::string Unterminated(bool upload, size_t size);

// Cuts CR LF lines from a byte stream. A line that grows past kMaxLine
// without its end is handed out cut at that length.
class LineCutter {
  public:
    static constexpr size_t kMaxLine = 8192;
    void Feed(const uint8_t *data, size_t size) { buf_.append(data, data + size); }
    std::optional<std::string> Next();

  private:
    std::string buf_;
};

}  // namespace yrsim::ftp

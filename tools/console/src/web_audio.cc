/*
 * Answers a request for a file with the whole of it, one byte range or a 416, and builds the name
 * a download is saved under. SendFile opens and checks the file, sets status and headers from the
 * parsed Range, then hands httplib a callback that reads the body in chunks. The callback runs
 * after SendFile has returned, so it shares ownership of the descriptor.
 */
#include "web_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "web_range.h"

namespace yrconsole {
namespace {

// The most one callback reads, so memory per response does not grow with the recording.
constexpr size_t kChunk = 64 * 1024;

// Works byte by byte, so a letter that takes two bytes in UTF-8 becomes two underscores. Quotes
// and line breaks go too, which lets the name stand inside a quoted header value.
std::string Safe(std::string s) {
    for (char &c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) c = '_';
    }
    return s;
}

}  // namespace

std::string DownloadName(const RecordingRow &r, bool mp3) {
    std::time_t t = static_cast<std::time_t>(r.start);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
    std::string terminal = r.terminal.empty() ? "terminal" : r.terminal;
    return Safe(terminal + "_" + when + "_line" + std::to_string(r.line) + (mp3 ? ".mp3" : ".wav"));
}

bool SendFile(const httplib::Request &req, httplib::Response &res, const std::string &path,
              const std::string &content_type, const std::string &download_name) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return false;
    // The last owner closes the file: this function on an early return, otherwise the callback
    // once httplib drops it.
    auto fd = std::shared_ptr<int>(new int(raw), [](int *p) {
        ::close(*p);
        delete p;
    });
    struct stat st {};
    // Checked before any header is set, so on false the caller still has an untouched response to
    // fill.
    if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    res.set_header("Accept-Ranges", "bytes");
    // Recordings are private: nothing of them stays in a browser cache.
    res.set_header("Cache-Control", "private, no-store");
    if (!download_name.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + download_name + "\"");
    ByteRange r = ParseRange(req.get_header_value("Range"), size);
    uint64_t first = 0, length = size;
    switch (r.kind) {
        case ByteRange::kUnsatisfiable:
            // Returns true although no file bytes follow: the response is complete, and the header
            // tells the client the real size.
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return true;
        case ByteRange::kPart:
            first = r.first;
            // Both ends are inclusive, so bytes 0 to 99 make a length of 100.
            length = r.last - r.first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                std::to_string(r.last) + "/" +
                                                std::to_string(size));
            break;
        case ByteRange::kWhole:
            res.status = 200;
            break;
    }
    res.set_content_provider(
        length, content_type, [fd, first](size_t offset, size_t want, httplib::DataSink &sink) {
            std::string buf(std::min(want, kChunk), '\0');
            ssize_t n;
            do {
                // Reads at an explicit position, without relying on a shared file offset: with
                // first at 1000, offset 64 reads from byte 1064.
                n = ::pread(*fd, buf.data(), buf.size(), static_cast<off_t>(first + offset));
            } while (n < 0 && errno == EINTR);
            // A file that shrank under us ends the response early rather than
            // sending bytes that are not its own.
            if (n <= 0) return false;
            return sink.write(buf.data(), static_cast<size_t>(n));
        });
    return true;
}

}  // namespace yrconsole

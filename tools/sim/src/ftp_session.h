// The terminal's side of the fast transfer (sim/ftp.h): its control and data
// connections and the one transfer it runs at a time. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp_lines.h"
#include "loop.h"
#include "session.h"
#include "sim/terminal.h"
#include "sockets.h"

namespace yrsim {

class FtpSession : public SessionOwner, public std::enable_shared_from_this<FtpSession> {
  public:
    FtpSession(Terminal &t, Loop &loop) : t_(t), loop_(loop) {}
    FtpSession(const FtpSession &) = delete;
    FtpSession &operator=(const FtpSession &) = delete;

    // Outbound mode: takes over two listening sockets.
    void Listen(int control_fd, int data_fd);
    void StopListening();
    // Listen mode, after a login: dials the control connection, which
    // replaces an older one.
    void DialControl();

    void OnFtpBytes(Session &s, const uint8_t *data, size_t size) override;
    void OnClosed(Session &s, bool by_peer) override;

  private:
    struct Transfer {
        uint64_t serial = 0;  // tells a late callback from the transfer running now
        bool upload = false;
        std::string path;
        uint32_t time = 0;
        uint32_t size = 0;  // as ok01 announced it (download) or put0 (upload)
        Bytes data;         // upload: what has come
        StoredFile source;  // download: the file, its bytes read as they go out
        size_t length = 0;  // download: bytes of it that go out
        FtpFault fault;
        bool data_asked = false;     // get1 / put1 came
        bool has_data = false;       // a data connection came (it may have gone again)
        bool library_ready = false;  // listen mode: the library's ok04 line came
        bool started = false;        // data may flow
        bool failed = false;         // err08 sent: nothing more is stored or answered
        bool sent = false;           // download: all bytes out, ok02 waits for get2
    };

    bool dialling() const { return t_.config_.dial; }
    std::shared_ptr<Session> Adopt(int fd, Role role, bool connecting);
    void OnControlAccepted(int fd);
    void OnDataAccepted(int fd);
    void DialData();

    void Serve(const std::string &line);
    void Request(const ftp::Request &r);
    void AskData(bool upload);
    void LibraryReady();
    void EndAsked(bool upload);
    void Start();
    void SendFile();
    // Queues bytes [from, to) of the download a piece at a time, then `then`
    // once the last has gone out.
    void SendRange(size_t from, size_t to, std::function<void(Transfer &)> then);
    // Runs `then` on the running transfer once everything queued on the data
    // connection so far has gone out; counts `bytes` as sent.
    void AfterSent(size_t bytes, std::function<void(Transfer &)> then);
    void Progress();
    void DownloadDone();

    void Say(const std::string &line);
    void Count(const std::function<void(Stats &)> &fn);
    // Ends the transfer; its data connection closes after its output
    // (orderly) or at once.
    void Finish(bool orderly);
    void Retire(std::shared_ptr<Session> s, bool orderly);
    void Bury(std::shared_ptr<Session> s);

    Terminal &t_;
    Loop &loop_;
    std::shared_ptr<Acceptor> control_listener_, data_listener_;
    std::deque<std::shared_ptr<Session>> controls_;  // the first is served, the others wait unread
    ftp::LineCutter lines_;                          // of the first
    std::shared_ptr<Session> data_;                  // of the running transfer
    std::vector<std::shared_ptr<Session>> closing_;  // closing after their output
    std::vector<std::shared_ptr<Session>> graveyard_;
    std::optional<Transfer> xfer_;
    uint64_t serial_ = 0;
    int next_control_ = 1, next_data_ = 1;
};

}  // namespace yrsim

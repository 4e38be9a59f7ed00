// yrsim: simulated recording terminals, in-process, for tests and benchmarks
// of the library and for development without hardware.
//
//   yrsim::Fleet fleet;                                  // one event-loop thread
//   yrsim::Terminal &t = fleet.Add({.address = "127.0.0.2"});  // port 0: a free one
//   // ... the library connects to t.endpoint() with user/password "admin" ...
//   ASSERT_TRUE(t.WaitConnected(std::chrono::seconds(2)));
//   t.SetReply(0x44, yrsim::Reply::Error(2));              // refuse the identity query
//   t.SendEvent(0x400A, 3, {'1'});                         // ring on line 3
//   auto req = t.WaitForPacket(0x44, std::chrono::seconds(2));
//   t.SetReading(false);                                   // stuck: its window fills
//
// A Terminal listens on its own loopback address and port (outbound mode) or,
// with TerminalConfig::dial, connects to a library in listen mode. It answers
// the login by its LoginMode, heartbeats (0x1A) with 0x1A unless told not to,
// and every other request by the first matching rule: a rule for (cmd, sub),
// else for cmd, else the default answers of its Model (model.h). Requests the
// model does not know stay unanswered. Rules can answer plainly, with the
// error form (cmd | 0x80, first payload byte the reason), not at all, or late.
//
// Live monitoring (live_audio.h): each START_MONITOR starts a stream of the
// channel's test signal in the configured voice format, and each RT_VOICE
// gets its next packet, paced to real time unless configured otherwise. Every
// packet of a stream is recorded (LivePacket) with the time it was handed to
// the socket. Faults come from the rules, for all channels or, with a sub
// byte, for one: SetReply(0x06, Reply::Error(2).Times(n)) answers the next n
// requests with 0x86, Reply::Silent().Times(n) leaves them unanswered; rule
// answers take no audio from the stream and are not in the live record.
//
// Everything the library sends is recorded (Received) with its arrival time;
// the Wait* calls block up to their time-out on that record. All methods are
// thread-safe; none may be called from a WaitUntil predicate. Send*, Close
// and Reset return at once and are carried out in call order on the loop
// thread, on the terminal's current connection (the newest open one); with
// none open they are dropped and counted in Stats::dropped_sends. The
// listening and dialling calls have taken effect when they return.
//
// The fast transfer (sim/ftp.h) serves the same files as the in-band download
// and stores uploads among them; SetFtpFault makes it misbehave, FtpLines
// holds every control line the library sent.
//
// Terminals are owned by a Fleet (fleet.h); they live until the Fleet ends.
// Only loopback addresses (127.0.0.0/8) are accepted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/ftp.h"
#include "sim/model.h"
#include "sim/wire.h"

namespace yrsim {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class FtpSession;
class Loop;
class TerminalNet;

// How the terminal treats a library's login (outbound mode).
enum class LoginMode {
    kNormal,             // checks user and password: 0x4F or 0x8F, then 0x50 or 0x90
    kRefuseUser,         // answers 0x8F to any user name, then closes
    kRefusePassword,     // accepts the user name, answers 0x90 to any password, then closes
    kSilentAfterAccept,  // accepts the connection and never answers anything
    kSilentAfterUser,    // answers the user name with 0x4F, never answers the password
    kCloseAfterAccept,   // closes each connection as soon as it is accepted
};

// The answer to a request.
struct Reply {
    enum class Kind { kDefault, kPlain, kError, kSilent };
    Kind kind = Kind::kDefault;
    Bytes payload;       // kPlain: the payload; kError: bytes after the reason byte
    uint8_t reason = 2;  // kError: first payload byte
    int delay_ms = 0;    // sent this long after the request arrived
    int times = 0;       // 0: applies to every matching request; n: to the next n only

    static Reply Default(int delay_ms = 0) { return {Kind::kDefault, {}, 2, delay_ms, 0}; }
    static Reply Plain(Bytes payload = {}, int delay_ms = 0) {
        return {Kind::kPlain, std::move(payload), 2, delay_ms, 0};
    }
    static Reply Error(uint8_t reason, Bytes extra = {}, int delay_ms = 0) {
        return {Kind::kError, std::move(extra), reason, delay_ms, 0};
    }
    static Reply Silent() { return {Kind::kSilent, {}, 2, 0, 0}; }
    Reply Times(int n) const {
        Reply r = *this;
        r.times = n;
        return r;
    }
};

// One packet the library sent.
struct Received {
    size_t index = 0;  // position in the terminal's record, counted from 0
    int session = 0;   // connection it came on, counted from 1 per terminal
    wire::Layout layout = wire::Layout::kData;
    uint8_t cmd = 0;
    uint8_t sub = 0xFF;
    Bytes payload;
    Clock::time_point at;
};

struct Stats {
    int accepts = 0;             // connections accepted (or dialled and connected)
    int logins = 0;              // logins completed
    int login_refusals = 0;      // 0x8F/0x90 sent, or received when dialling
    int heartbeats = 0;          // 0x1A received
    int close_requests = 0;      // 0x2F received
    int peer_closes = 0;         // connections the library closed or reset
    int own_closes = 0;          // connections this terminal closed
    int answers = 0;             // answers sent to requests
    int unanswered = 0;          // requests left without an answer
    int dropped_sends = 0;       // Send*/Close calls that found no open connection
    int connect_failures = 0;    // dial mode: connects that did not succeed
    uint64_t skipped_bytes = 0;  // bytes before a magic in what the library sent
    uint64_t bytes_in = 0;       // read from control connections (not fast-transfer ones)
    uint64_t bytes_out = 0;      // written to control connections
    uint64_t ftp_bytes = 0;      // received on fast-transfer control connections
    uint64_t ftp_sent = 0;       // file bytes written on fast-transfer data connections
    uint64_t ftp_received = 0;   // bytes read from them
    int ftp_downloads = 0;       // downloads served to the end: ok02 sent, or size 0
    int ftp_uploads = 0;         // uploads stored
};

// One live audio packet the terminal sent.
struct LivePacket {
    int session = 0;       // connection it went out on
    LiveChunk chunk;       // channel, format, position on the stream's clock, payload
    Clock::time_point at;  // right before its first byte was handed to the socket
};

// The state a WaitUntil predicate sees (under the terminal's lock).
struct Observed {
    const std::deque<Received> &packets;
    const Stats &stats;
    int open_connections;  // control connections, not the file-transfer one
    bool logged_in;        // the current connection has completed its login
    const std::deque<LivePacket> &live;
    const std::deque<FtpLine> &ftp_lines;
};

struct TerminalConfig {
    std::string address = "127.0.0.1";  // listen (or, dialling, source) address
    uint16_t port = 0;                  // 0: any free port, see Terminal::port()
    std::string user = "admin";
    std::string password = "admin";
    LoginMode login = LoginMode::kNormal;
    bool answer_heartbeats = true;
    // Reads its control connections from the start; see SetReading.
    bool reading = true;
    // SO_RCVBUF of its sockets (0: the system's), so that a terminal that
    // stops reading fills the TCP window after a few kilobytes.
    int receive_buffer = 0;
    // TCP_MAXSEG of its sockets (0: the system's). Linux sizes the send
    // buffer of the other end from the segment size, so a small one (88 at
    // the least) lets the library's buffer for this terminal fill after a
    // few kilobytes too, where loopback's 64 KB segments allow megabytes.
    int max_segment = 0;
    std::string identity = {};  // 19 characters; empty: "YRSIM-" and 13 digits
    // Oldest entries of each record (packets, live packets) are dropped beyond this.
    size_t record_limit = 200000;
    // Live audio; EditModel can change Model::live.config later, for the
    // next START_MONITOR.
    LiveConfig live = {};
    // Outbound mode: the fast transfer on port + 1 (data) and port + 2
    // (control). With port 0 all three ports are chosen free.
    bool ftp = true;

    // Dial mode (the library listens): connect from `address` to
    // dial_address:dial_port, log in with user, password and identity, then
    // open the file-transfer connection to dial_port + 2, the fast
    // transfer's control connection; its data connections go to dial_port + 1.
    bool dial = false;
    std::string dial_address = "127.0.0.1";
    uint16_t dial_port = 12345;
    bool dial_ftp = true;
    int dial_ftp_delay_ms = 0;
};

// Told on the loop thread as each control connection of a terminal opens
// (accepted, or dialled and set up) and as it closes, in that order per
// terminal, with the terminal's number in its Fleet (from 1, in the order
// added); the fast transfer's connections are not included.
using SessionWatch = std::function<void(int number, bool open)>;

class Terminal {
  public:
    // Made by Fleet::Add.
    Terminal(Loop &loop, TerminalConfig config, int number, SessionWatch watch = {});
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    const std::string &address() const { return config_.address; }
    // The port that names this terminal to the library: the listening port,
    // or when dialling the source port of the current control connection.
    uint16_t port() const;
    // "address:port", the library's address text for this terminal.
    std::string endpoint() const;
    const std::string &identity() const { return identity_; }

    // Behaviour; takes effect for the next connection (login) or request.
    void SetLoginMode(LoginMode mode);
    void SetCredentials(const std::string &user, const std::string &password);
    void SetAnswerHeartbeats(bool on);
    // Off: the control connections are neither read nor written (a stuck
    // terminal), so what the library sends stays in the TCP buffers until the
    // window is full, and answers and Send* output wait. On: both resume.
    // Holds for later connections too; in effect when the call returns.
    void SetReading(bool on);
    // Bytes received on the current control connection and not yet read.
    size_t UnreadBytes();
    // Bytes the other end of the current control connection has written and
    // not had acknowledged (that socket's send queue, as /proc/net/tcp shows
    // it; the other end must be on this machine). On loopback an ACK comes
    // within a delayed-ACK time, so it stays above 0 only while the window is full.
    size_t PeerBacklog();
    void SetReply(uint8_t cmd, Reply reply);
    void SetReply(uint8_t cmd, uint8_t sub, Reply reply);
    void ClearReplies();
    // Runs fn on the terminal's model under its lock.
    void EditModel(const std::function<void(Model &)> &fn);
    void AddFile(const std::string &path, Bytes data, uint32_t time = 1400000000);
    void AddStored(const std::string &path, StoredFile file);
    // A file as the terminal holds it (added, pushed or uploaded), generated
    // bytes made (outside the terminal's lock).
    std::optional<StoredFile> File(const std::string &path) const;
    // The recordings the catalogue lists, oldest first, and the count that
    // moves whenever one comes or goes (Model::recordings_version).
    std::vector<RecordingEntry> Recordings() const;
    uint64_t RecordingsVersion() const;

    // Fast transfer faults (sim/ftp.h); a new one replaces the one set.
    void SetFtpFault(FtpFault fault);
    void ClearFtpFault();

    // Output on the current connection, in call order, carried out after the
    // call returns. Events wait for nobody: before the login they are dropped.
    void SendEvent(uint16_t code, uint16_t channel, const Bytes &data = {});
    void SendPacket(uint8_t cmd, uint8_t sub, const Bytes &payload = {});
    void SendLogin(uint8_t cmd, const Bytes &payload = {});
    void SendRaw(const Bytes &bytes);
    // One write per piece of the given sizes (the rest, if any, is a last
    // piece), with `pause_ms` between them.
    void SendInPieces(const Bytes &bytes, const std::vector<size_t> &sizes, int pause_ms);
    // Closes the current connection after what is queued; Reset closes it at
    // once with a TCP reset.
    void Close();
    void Reset();

    // Outbound mode: stop accepting (the port is closed, connects are
    // refused) and start again on the same port.
    void StopListening();
    void StartListening();
    // Dial mode: dial again (after a refusal or a close).
    void Dial();

    // The record.
    std::vector<Received> Packets() const;
    std::vector<Received> PacketsWith(uint8_t cmd) const;
    std::vector<Received> PacketsFrom(size_t from) const;  // index >= from
    void ClearPackets();
    // Live packets in the order they were written.
    std::vector<LivePacket> LivePacketsSent() const;
    void ClearLivePackets();
    // Fast transfer control lines in the order they arrived.
    std::vector<FtpLine> FtpLines() const;
    Stats stats() const;
    bool connected() const;

    // Waits. Each returns as soon as its condition holds, or at the time-out.
    // The first recorded packet with this command byte and an index >= from.
    std::optional<Received> WaitForPacket(uint8_t cmd, Millis timeout, size_t from = 0);
    // The first recorded control line that begins with `prefix`, index >= from.
    std::optional<FtpLine> WaitForFtpLine(const std::string &prefix, Millis timeout,
                                          size_t from = 0);
    bool WaitConnected(Millis timeout);     // the current connection is logged in
    bool WaitDisconnected(Millis timeout);  // no control connection is open
    bool WaitUntil(const std::function<bool(const Observed &)> &pred, Millis timeout);

  private:
    friend class TerminalNet;
    friend class FtpSession;

    struct Rule {
        Reply reply;
        int left;  // 0: unlimited
    };

    struct Decision {
        std::vector<wire::Packet> answers;
        int delay_ms = 0;
        std::optional<LiveChunk> live;  // the answer is this live packet
    };

    // Loop thread, under mu_: the answers to one request and their delay.
    Decision Decide(const wire::Packet &req);
    void Record(int session, const wire::Packet &p);
    void RecordLive(int session, LiveChunk chunk);
    void RecordFtpLine(int connection, std::string text);
    // The fault for the transfer that starts now; a one-off one is gone after it.
    FtpFault TakeFtpFault();
    // Output on the current connection, or counted as dropped when there is
    // none (or, with logged_in_only, none that has logged in).
    void QueueOnCurrent(const Bytes &bytes, bool logged_in_only);
    // Runs fn on the loop thread: Post waits for it, PostAsync does not.
    void Post(std::function<void(TerminalNet &)> fn);
    void PostAsync(std::function<void(TerminalNet &)> fn);

    Loop &loop_;
    const TerminalConfig config_;
    const int number_;
    const SessionWatch watch_;
    const std::string identity_;
    std::shared_ptr<TerminalNet> net_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    LoginMode login_;
    std::string user_, password_;
    bool answer_heartbeats_;
    bool reading_;
    std::map<std::pair<int, int>, Rule> rules_;  // (cmd, sub or -1)
    Model model_;
    std::deque<Received> record_;
    std::deque<LivePacket> live_sent_;
    std::deque<FtpLine> ftp_lines_;
    std::optional<FtpFault> ftp_fault_;
    size_t next_index_ = 0;
    size_t next_ftp_index_ = 0;
    Stats stats_;
    int open_connections_ = 0;
    bool logged_in_ = false;
    uint16_t port_ = 0;
};

}  // namespace yrsim

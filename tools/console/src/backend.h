// What the web side of yrconsole sees of the rest: the board, the archive
// index, converted recordings and live listening. The HTTP layer talks only
// to this interface, so its tests can run against a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yrconsole {

// One line of a terminal as its events say.
struct LineView {
    int line = 0;
    std::string state = "idle";  // "idle", "ringing", "offhook", "recording"
    std::string caller;          // last caller number (or number dialled out)
    std::string dtmf;            // digits of the current call, at most 32
    int64_t since_ms = 0;        // when the state began, ms since 1970
};

// One configured or dialled-in terminal.
struct TerminalView {
    int id = 0;           // stable within one run; the index of the terminal
    std::string address;  // "host:port"
    std::string name;     // from the config, else the address
    bool connected = false;
    std::string identity;  // the terminal's own identity, once known
    std::string version;   // its application version, once known
    int line_count = 0;
    std::vector<LineView> lines;
    int64_t archived = 0;  // recordings of it in the index
    int64_t pending = 0;   // recordings of it still to fetch
    // In a fleet: the console that holds it ("" while nobody does), and
    // whether that is this one. A single console holds all of its own.
    std::string node;
    bool local = true;
};

// One console of the fleet (a single console is a fleet of one).
struct NodeView {
    std::string name;
    std::string url;           // its page
    bool alive = false;        // its heartbeat is within the lease time
    bool self = false;         // this console
    int terminals = 0;         // leases it holds
    int64_t last_seen_ms = 0;  // its last heartbeat, ms since 1970
};

// A terminal to add to the list (from the page or the API).
struct NewTerminal {
    std::string host;
    uint16_t port = 12345;
    std::string user = "admin";
    std::string password = "admin";  // never shown or logged
    std::string name;                // default "host:port"
};

// One entry of the board's event log: a line event or a change of a terminal.
struct BoardEvent {
    int64_t seq = 0;    // increasing from 1, never reused within a run
    int64_t at_ms = 0;  // ms since 1970 (wall clock) when the console got it
    std::string type;   // "line" or "terminal"
    int terminal = 0;   // TerminalView::id
    int line = -1;      // -1 for "terminal"
    std::string kind;   // for "line": "RING", "CID", "CALL_IN", "HOOK_OFF", ... as named
                        // by the adapter; for "terminal": "connected", "disconnected",
                        // "identity"
    std::string data;   // the event's text (number, digit, recording), shown as is
};

// One archived recording: whole, checked and indexed.
struct RecordingRow {
    int64_t id = 0;
    std::string terminal;  // identity of the terminal (the folder name in the archive)
    int line = 0;
    int64_t start = 0;      // seconds since 1970
    int duration = 0;       // seconds
    std::string direction;  // "in" or "out"
    std::string number;     // the other party's number
    std::string format;     // "alaw", "adpcm", "gsm", "g729", "speex", "wav"
    int64_t size = 0;       // bytes
    std::string sha256;     // lower-case hex of the file's bytes
    std::string path;       // local path of the file (never sent to a page)
    std::string remote;     // the terminal's own path of it
};

struct SearchQuery {
    int64_t from = 0;                                  // start >= from
    int64_t to = std::numeric_limits<int64_t>::max();  // start <= to
    std::string terminal;                              // identity; empty: any
    int line = -1;                                     // -1: any
    std::string number;                                // a part of the number; empty: any
    int limit = 100;                                   // at most 1000
    int64_t before_id = 0;  // paging: only ids below this (0: no bound); newest first
};

// A live listen of one line: 16-bit little-endian PCM, 8000 Hz, mono.
class LiveListener {
  public:
    virtual ~LiveListener() = default;
    // Waits up to `timeout` for audio; appends what came to `out`. False once
    // the stream has ended (the monitor stopped or the terminal went away).
    virtual bool Read(std::string &out, std::chrono::milliseconds timeout) = 0;
};

// Why AddTerminal said no, as its negative answer: the API answers 409, 400
// or 503 for them.
enum AddRefusal : int {
    kAddConflict = -1,     // host:port already listed, or the list is full
    kAddBadValue = -2,     // a value the terminal list cannot take
    kAddUnavailable = -3,  // the database is away; try again later
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::vector<TerminalView> Terminals() = 0;
    // The newest events of one line, oldest first, at most `max`.
    virtual std::vector<BoardEvent> Recent(int terminal, int line, size_t max) = 0;
    // Events with seq > after_seq, oldest first, waiting up to `timeout` for
    // the first; empty when none came. When after_seq is older than the log
    // keeps, starts at its oldest entry.
    virtual std::vector<BoardEvent> Events(int64_t after_seq,
                                           std::chrono::milliseconds timeout) = 0;
    virtual int64_t LastSeq() = 0;
    virtual std::vector<RecordingRow> Search(const SearchQuery &q) = 0;
    // False while a shared index's database is away: an empty Search then
    // means "not known now", not "none".
    virtual bool IndexReachable() = 0;
    virtual std::optional<RecordingRow> Recording(int64_t id) = 0;
    // The local path of the recording converted to WAV (or MP3), made once and
    // cached; empty when it cannot be converted.
    virtual std::string Converted(int64_t id, bool mp3) = 0;
    // Starts (or joins) a live listen; nullptr when the line cannot be
    // monitored now (`why` says why).
    virtual std::shared_ptr<LiveListener> Listen(int terminal, int line, std::string *why) = 0;

    // The consoles of the fleet, this one included.
    virtual std::vector<NodeView> Nodes() = 0;
    // Adds a terminal to the (shared) list; its id, or one of AddRefusal with
    // `why` (a bad value, a duplicate host:port, the list full, the database away).
    virtual int AddTerminal(const NewTerminal &t, std::string *why) = 0;
    // The page URL of the console that holds `terminal` when that is another
    // one; "" when it is this one or nobody.
    virtual std::string HolderUrl(int terminal) = 0;
};

}  // namespace yrconsole

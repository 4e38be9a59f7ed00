/*
 * Puts a library under a long mixed load against simulated terminals in the same process and
 * collects what came of it in Results. One application thread takes the library's events,
 * reconnects idle terminals and restarts the library, while issuer threads make weighted random
 * calls, a sender emits numbered events and a fault runner disturbs connections. A call holds a
 * lane of its terminal from before it is made until an outcome, a refusal or a close frees it,
 * which is how events find their call. Terminals, lanes and the monitor are shared under mu_,
 * which is released while an issued call, a close or an initialisation runs. At the end faults
 * stop first, then open calls drain, one last event per live connection is checked, and the
 * library is closed.
 */
#include "soak.h"

#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "proc_stats.h"
#include "sim/fleet.h"
#include "yrsocket.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// File contents that differ by terminal.
Bytes Pattern(size_t n, uint32_t seed) {
    // The same seed gives the same bytes, and the top 8 bits of each 32-bit draw make one byte.
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &v : b) v = static_cast<uint8_t>(gen() >> 24);
    return b;
}

// A file that cannot be opened reads as empty, so the comparison in Finish then fails for any file
// that has content.
Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// kConnecting lasts from an accepted YR_Connect to its connect or disconnect event; a restart puts
// every terminal back to kIdle.
enum class Conn { kIdle, kConnecting, kUp };

// The one call in flight on a lane. The lane can be taken only when stage is 0 and issuing is
// false.
struct LaneState {
    int action = -1;
    // 0 free, 1 waiting for its outcome, 2 for its end, 3 an in-band
    // download whose connection closed: it ends without an event of its own,
    // though one already on its way may still come.
    int stage = 0;
    // True while an issuer is inside the library call. The outcome may arrive before the call
    // returns and set stage to 0; this flag then still keeps others off the lane.
    bool issuing = false;
    // The terminal's disconnect count when the call was issued; a different count on return means
    // the connection closed meanwhile.
    uint64_t disconnects_at_issue = 0;
    Clock::time_point closed_at;
    // Raised by each issue and each cut, so a returning call can tell whether the lane is still
    // its own.
    uint64_t gen = 0;
    // Events that reached the lane since the issue; any at all for a call that was then refused is
    // counted as an error.
    int events = 0;
    CallArgs args;
    Bytes collected;  // user-database result taken so far
};

struct Term {
    yrsim::Terminal *t = nullptr;
    std::string address, endpoint;
    uint16_t port = 0;
    Conn conn = Conn::kIdle;
    Clock::time_point retry_at;
    // Counts only closes of a connection that was up, not failed connects, and is never set back.
    uint64_t disconnects = 0;
    LaneState lanes[kLanes];
    // Runs on across connections, so no number is used twice for a terminal.
    int64_t next_seq = 0;
    int64_t last_seq = -1;  // last received on the current connection
    // Stays -1 for a terminal that was not up when FinalEvents sent its last event.
    int64_t final_seq = -1;
    Bytes update;  // the file it gets pushed
};

// One state for the whole library, not per terminal: a second monitor must not start unless this
// is kNone.
enum class Monitor { kNone, kStarting, kRunning, kStopping };

class Soak {
  public:
    // Sized here because the counters are indexed by position in Actions().
    explicit Soak(const Options &o) : o_(o), rng_(o.seed) { r_.actions.resize(Actions().size()); }
    Results Go();

  private:
    // Setup.
    void MakeRoot();
    std::string Native(const std::string &win) const;
    void StartFleet();

    // The application's main thread: events, reconnects, restarts.
    void AppLoop();
    // Runs on the application thread and holds mu_ to its end; HandleOutcome and Finish rely on
    // that and must not lock again, as the mutex is not recursive.
    void Handle(const MsgInfo &m);
    void HandleOutcome(Term &t, int lane, const MsgInfo &m);
    void Finish(Term &t, LaneState &l, uint16_t code, const MsgInfo &m);
    void Reconnect();
    void Restart();
    void CutEverything();
    std::vector<Descriptor> LibraryDescriptors() const;
    int WaitDescriptors();

    // Issuers and the line-event sender.
    void Issuer(int n);
    // Picks a call and claims its lane under mu_, makes the call without the lock, then settles
    // the result under it again. False means that no call was made this turn.
    bool IssueOne(std::mt19937_64 &rng);
    void Sender();

    void Drain();
    void FinalEvents();
    // The caller holds mu_. A call that has not returned counts as outstanding even if its outcome
    // already came.
    bool AnyOutstanding();

    const Options o_;
    // Counters that several threads touch change under mu_. ring_peak and close_ms belong to the
    // application thread until it is joined, rss and heap to the thread that runs Go.
    Results r_;
    std::string root_;
    std::unique_ptr<yrsim::Fleet> fleet_;
    std::vector<Term> terms_;
    // Filled before any thread starts and only read after that, which is why Handle may search it
    // before locking.
    std::unordered_map<std::string, int> by_endpoint_;
    std::vector<Descriptor> fd_before_;
    std::set<std::string> sim_addresses_;

    std::mutex mu_;
    std::mt19937_64 rng_;  // under mu_
    // False from just before a close until initialisation has returned; issuers and Reconnect hold
    // back meanwhile.
    bool library_up_ = false;
    bool issuing_ = true;  // false while draining
    Monitor monitor_ = Monitor::kNone;
    // Who monitors and on which channel, kept so that the stop call names the same pair as the
    // start.
    int monitor_owner_ = -1, monitor_channel_ = 0;
    Clock::time_point monitor_stop_at_;

    // Two flags, because the workers must end first while the application thread still takes
    // events.
    std::atomic<bool> stop_app_{false}, stop_workers_{false};
    // Raised by Go and taken by AppLoop, so a restart runs on the thread that reads events and
    // none is read in the middle of it.
    std::atomic<int> restarts_due_{0};
    Clock::time_point start_;
};

// Drops the colon, lowers the drive letter and turns the slashes: "C:\soak\dl" becomes root_ +
// "/c/soak/dl". An empty path throws from at(0).
std::string Soak::Native(const std::string &win) const {
    std::string out = root_ + "/" + static_cast<char>(std::tolower(win.at(0)));
    for (size_t i = 2; i < win.size(); ++i) out += win[i] == '\\' ? '/' : win[i];
    return out;
}

void Soak::MakeRoot() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/yrsoak.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    root_ = dir;
    // Set before Go makes its first library call.
    setenv("YRSOCKET_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(Native("C:\\soak\\dl"));
    std::filesystem::create_directories(Native("C:\\soak\\up"));
}

void Soak::StartFleet() {
    fleet_ = std::make_unique<yrsim::Fleet>(o_.sim_loops);
    yrsim::TerminalConfig base;
    base.address = "127.0.2.1";
    base.port = 0;
    base.record_limit = 64;  // the soak reads no record; keep memory flat
    auto list = fleet_->AddMany(o_.terminals, base, true);
    // Sized once and never again, so references into terms_ stay valid for the run.
    terms_.resize(list.size());
    Bytes text(2600);
    // Letters only, no zero byte: the user-database result is read back as zero-ended text. Its
    // 2600 bytes exceed the part size of 1000, so one part cannot hold it.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
    for (size_t i = 0; i < list.size(); ++i) {
        Term &t = terms_[i];
        t.t = list[i];
        t.address = t.t->address();
        sim_addresses_.insert(t.address);
        t.port = t.t->port();
        t.endpoint = t.t->endpoint();
        by_endpoint_[t.endpoint] = static_cast<int>(i);
        uint32_t n = static_cast<uint32_t>(i);
        // Sizes run from 4000 to 29999 bytes: n = 299 gives 29003 % 26000 = 3003, so 7003. The
        // three seeds n, n + 7 and n + 99 make a terminal's own files differ from each other too.
        t.t->AddFile("\\rec\\small.al", Pattern(4000 + n * 97 % 26000, n));
        // Blocks a little apart, so that a download runs long enough for
        // resets to hit some mid-transfer.
        t.t->SetReply(0x03, yrsim::Reply::Default(15));
        t.t->AddFile("\\rec\\big.al", Pattern(20000 + n * 811 % 120000, n + 7));
        t.t->EditModel([&](yrsim::Model &m) {
            m.catalogue.data = text;
            m.catalogue.part_size = 1000;
            m.user_db.data = text;
            m.user_db.part_size = 1000;
        });
        // Kept in memory as well as on disk, so that Finish can compare what the terminal stored
        // with what was meant to be pushed.
        t.update = Pattern(1200 + n * 53 % 5000, n + 99);
        std::ofstream(Native("C:\\soak\\up\\" + std::to_string(i) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char *>(t.update.data()),
                   static_cast<std::streamsize>(t.update.size()));
    }
}

// ---- events ----------------------------------------------------------------

void Soak::Handle(const MsgInfo &m) {
    // Must give the same text as the terminal's endpoint(), the key of by_endpoint_.
    std::string ep = std::string(m.szIpAddr) + ":" + std::to_string(m.usPort);
    auto it = by_endpoint_.find(ep);
    std::lock_guard<std::mutex> lock(mu_);
    if (it == by_endpoint_.end()) {
        ++r_.stray_outcomes;
        ++r_.stray_by_code["unknown terminal " + ep];
        return;
    }
    Term &t = terms_[static_cast<size_t>(it->second)];
    const uint16_t code = m.usMsgCode;
    if (code == YR_SOCKET_ON_CONNECT) {
        if (t.conn == Conn::kConnecting) {
            t.conn = Conn::kUp;
            // The first numbered event on a new connection sets the base, so numbers lost between
            // two connections are not counted as lost inside one.
            t.last_seq = -1;
            ++r_.connects;
        } else {
            ++r_.double_connects;
        }
        return;
    }
    if (code == YR_SOCKET_DIS_CONNECT) {
        // An attempt that never came up is kept out of disconnects, or the final balance of
        // connects and disconnects would not add up.
        if (t.conn == Conn::kConnecting) {
            ++r_.connect_failures;
        } else if (t.conn == Conn::kUp) {
            ++r_.disconnects;
            ++t.disconnects;
            LaneState &d = t.lanes[kLaneDownload];
            // While the start call still runs, its fate is not yet known; IssueOne then makes this
            // move itself once the call has returned 1.
            if (d.stage == 1 && d.action == kInBand && !d.issuing) {
                d.stage = 3;
                d.closed_at = Clock::now();
            }
        } else {
            ++r_.double_disconnects;
        }
        t.conn = Conn::kIdle;
        // 200 to 1699 ms, drawn at random so that terminals cut together do not all come back
        // together.
        t.retry_at = Clock::now() + std::chrono::milliseconds(200 + rng_() % 1500);
        return;
    }
    if (code == YR_SOCKET_ON_MONITOR_VOICE) {
        ++r_.monitor_voice;
        return;
    }
    if (code >= YR_SOCKET_ON_CALL_IN && code <= YR_SOCKET_ON_DISK_WILL_FULL && m.usDataLen > 1 &&
        m.ucData[0] == 'S') {
        // The Sender's payload is "S" and a decimal number, such as "S17"; reading starts after
        // the letter.
        int64_t seq = std::strtoll(reinterpret_cast<const char *>(m.ucData) + 1, nullptr, 10);
        ++r_.events_received;
        if (t.last_seq >= 0) {
            if (seq > t.last_seq + 1)
                r_.events_lost_mid += static_cast<uint64_t>(seq - t.last_seq - 1);
            else if (seq <= t.last_seq)
                ++r_.events_disordered;
        }
        // Only ever moves up. After 5, number 8 adds 8 - 5 - 1 = 2 lost; a late 6 then counts as
        // out of order and leaves the mark at 8.
        if (seq > t.last_seq) t.last_seq = seq;
        return;
    }
    int lane = LaneOf(code);
    if (lane < 0) return;  // line events of the terminal itself, none expected
    HandleOutcome(t, lane, m);
}

// Matches an outcome to the call that holds the lane. Stages 1 and 3 accept go_on or one of
// finals, stage 2 accepts progress or finals2, and whatever fits neither is a stray. The caller
// holds mu_.
void Soak::HandleOutcome(Term &t, int lane, const MsgInfo &m) {
    LaneState &l = t.lanes[lane];
    const uint16_t code = m.usMsgCode;
    auto stray = [&] {
        ++r_.stray_outcomes;
        char name[16];
        std::snprintf(name, sizeof name, "0x%04X", code);
        ++r_.stray_by_code[name];
    };
    if (l.stage == 0) return stray();
    const Action &a = Actions()[static_cast<size_t>(l.action)];
    // Counted before the code is matched, so a stray that hits an occupied lane counts too.
    ++l.events;
    auto has = [code](const std::vector<uint16_t> &v) {
        return std::find(v.begin(), v.end(), code) != v.end();
    };
    if (l.stage == 1 || l.stage == 3) {
        // A go_on of 0 means that the action has no second stage.
        if (a.go_on && code == a.go_on) {
            l.stage = 2;
            return;
        }
        if (has(a.finals)) return Finish(t, l, code, m);
        return stray();
    }
    if (has(a.progress)) {
        if (l.action == kUserDb) {
            std::vector<char> buf(102402, 0);
            // Each part is fetched as its event is handled and appended to the earlier ones. Byte
            // 0 of the buffer is left out; the text runs from byte 1 to the first zero.
            if (YR_GetQueryUserDBResult(t.endpoint.data(), buf.data()) == 1)
                l.collected.insert(
                    l.collected.end(), buf.begin() + 1,
                    buf.begin() + 1 + static_cast<long>(strnlen(buf.data() + 1, buf.size() - 1)));
        }
        return;
    }
    if (has(a.finals2)) return Finish(t, l, code, m);
    stray();
}

// Settles a call by its final event, checks the data it moved and frees the lane. The caller holds
// mu_, and l.action must still be set on entry.
void Soak::Finish(Term &t, LaneState &l, uint16_t code, const MsgInfo &m) {
    const Action &a = Actions()[static_cast<size_t>(l.action)];
    ActionCount &c = r_.actions[static_cast<size_t>(l.action)];
    // Only the action's one success code counts as success; any other final code is a failure.
    const bool ok = code == a.success;
    ++(ok ? c.succeeded : c.failed);
    const int action = l.action;
    if (l.args.local.size() && (action == kInBand || action == kFast)) {
        // The length is bounded by usDataLen, so the event's text need not end in a zero. The
        // local path only has to be its beginning.
        std::string data(reinterpret_cast<const char *>(m.ucData),
                         strnlen(reinterpret_cast<const char *>(m.ucData), m.usDataLen));
        if (data.compare(0, l.args.local.size(), l.args.local) != 0) ++r_.path_mismatch;
        if (ok) {
            ++r_.downloads_done;
            auto served = t.t->File(l.args.device);
            std::string native = Native(l.args.local);
            if (!served || ReadFile(native) != served->data) ++r_.downloads_bad;
            std::error_code ec;
            // Removed after the comparison, so a later download to this path cannot pass on the
            // strength of an old file.
            std::filesystem::remove(native, ec);
        }
    } else if (action == kUpdate && ok) {
        ++r_.updates_done;
        auto stored = t.t->File(l.args.device);
        if (!stored || stored->data != t.update) ++r_.updates_bad;
    } else if (action == kUserDb) {
        // The final event can leave one more part to take. It is fetched on failure too, but
        // compared only after a success.
        std::vector<char> buf(102402, 0);
        if (YR_GetQueryUserDBResult(t.endpoint.data(), buf.data()) == 1)
            l.collected.insert(
                l.collected.end(), buf.begin() + 1,
                buf.begin() + 1 + static_cast<long>(strnlen(buf.data() + 1, buf.size() - 1)));
        if (ok) {
            ++r_.userdb_done;
            Bytes want;
            t.t->EditModel([&](yrsim::Model &mm) { want = mm.user_db.data; });
            if (l.collected != want) ++r_.userdb_bad;
        }
    }
    if (action == kMonitorStart) {
        monitor_ = ok ? Monitor::kRunning : Monitor::kNone;
        // A started monitor runs for 1.5 to 4.5 s before IssueOne may stop it.
        monitor_stop_at_ = Clock::now() + std::chrono::milliseconds(1500 + rng_() % 3000);
    }
    // Success or failure, an outcome of the stop call ends the monitor for the soak.
    if (action == kMonitorStop) monitor_ = Monitor::kNone;
    // issuing is left alone: the issuer may still be inside the call and clears it on return.
    l.stage = 0;
    l.action = -1;
    l.collected.clear();
}

// ---- connections and restarts ------------------------------------------------

void Soak::Reconnect() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!library_up_) return;
    const auto now = Clock::now();
    for (Term &t : terms_) {
        LaneState &d = t.lanes[kLaneDownload];
        // A stage 3 download gets 3 s for an event already on its way, then is booked as ended by
        // the close, not as missing.
        if (d.stage == 3 && now - d.closed_at > 3s) {
            ++r_.actions[kInBand].ended_by_close;
            d.stage = 0;
            d.action = -1;
        }
        if (t.conn != Conn::kIdle || now < t.retry_at) continue;
        // Local copies, because the call is handed writable text.
        std::string u = "admin", p = "admin", a = t.address;
        if (YR_Connect(u.data(), p.data(), a.data(), t.port) == 1) {
            t.conn = Conn::kConnecting;
            // The first pass over the terminals is not counted: events are handled on this same
            // thread, so both counters are still 0 then.
            if (r_.connects + r_.connect_failures > 0) ++r_.reconnects;
        } else {
            t.retry_at = now + 1s;
        }
    }
}

// Resets the soak's view after the library was closed: calls that were waiting are booked as cut,
// so they do not turn up as missing later. The caller holds mu_.
void Soak::CutEverything() {
    for (Term &t : terms_) {
        for (LaneState &l : t.lanes) {
            if (l.stage != 0) ++r_.actions[static_cast<size_t>(l.action)].cut_by_close;
            l.stage = 0;
            l.action = -1;
            l.collected.clear();
            // Raised on free lanes as well, since a call may still be running whose outcome had
            // already freed its lane.
            ++l.gen;
        }
        // The second half of the balance in Checks: connections that ended without a disconnect
        // event.
        if (t.conn == Conn::kUp) ++r_.closed_by_close;
        t.conn = Conn::kIdle;
        t.retry_at = Clock::now() + std::chrono::milliseconds(rng_() % 2000);
    }
    monitor_ = Monitor::kNone;
}

// The library's descriptors: all but the simulator's sockets (those on a
// terminal's address), which close on the simulator's own time.
std::vector<Descriptor> Soak::LibraryDescriptors() const {
    // Descriptors other than TCP sockets have an empty local_ip and so are kept; they count in the
    // baseline in the same way.
    std::vector<Descriptor> out;
    for (Descriptor &d : Descriptors())
        if (!sim_addresses_.count(d.local_ip)) out.push_back(std::move(d));
    return out;
}

// How many of them are above the count before the library started, once
// they have had 3 s to close.
int Soak::WaitDescriptors() {
    auto now = LibraryDescriptors();
    for (int i = 0; i < 60 && static_cast<int>(now.size()) > r_.fd_baseline; ++i) {
        std::this_thread::sleep_for(50ms);
        now = LibraryDescriptors();
    }
    // Only the first close that leaves something over is listed by name; later ones still count in
    // the excess.
    if (static_cast<int>(now.size()) > r_.fd_baseline && r_.fd_leftovers.empty()) {
        for (const Descriptor &d : now) {
            // Number and target must both match, so an old number that now points elsewhere is
            // listed.
            bool known = std::any_of(
                fd_before_.begin(), fd_before_.end(),
                [&](const Descriptor &b) { return b.fd == d.fd && b.target == d.target; });
            if (!known) r_.fd_leftovers.push_back(d.fd + " -> " + d.target);
        }
    }
    return std::max(0, static_cast<int>(now.size()) - r_.fd_baseline);
}

// Closes and starts the library again in the middle of the load. Calls already inside the library
// go on meanwhile and find out through gen that their lane was cut.
void Soak::Restart() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Cleared before the close, so that no issuer starts a new call into a library that is
        // going down.
        library_up_ = false;
    }
    auto t0 = Clock::now();
    YR_CloseSystem();
    r_.close_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Has to come before the new start, or old calls would wait for outcomes from a library
        // that never saw them.
        CutEverything();
    }
    r_.fd_excess_max = std::max(r_.fd_excess_max, WaitDescriptors());
    if (YR_InitializeSystem() != 0) ++r_.init_failures;
    std::lock_guard<std::mutex> lock(mu_);
    library_up_ = true;
}

void Soak::AppLoop() {
    auto last_reconnect = Clock::now();
    MsgInfo m;
    while (!stop_app_) {
        // head is where the next event goes, tail the next one taken.
        uint16_t head = 0, tail = 0;
        YR_GetMessageHeadTail(&head, &tail);
        // The ring has 9000 places, so the difference may wrap: head 5 and tail 8990 give -8985 +
        // 9000 = 15 waiting.
        int waiting = (static_cast<int>(head) - static_cast<int>(tail) + 9000) % 9000;
        r_.ring_peak = std::max(r_.ring_peak, waiting);
        int got = 0;
        // At most 4000 events a round, so that reconnects and restarts get their turn under a
        // steady flow. Here 0 means that a message was taken.
        while (got < 4000 && YR_GetMessageForWindows(0, &m) == 0) {
            Handle(m);
            ++got;
        }
        if (Clock::now() - last_reconnect > 50ms) {
            Reconnect();
            last_reconnect = Clock::now();
        }
        if (restarts_due_ > 0) {
            --restarts_due_;
            Restart();
        }
        // Sleeps only after a round without events, so a backlog is worked off without pauses.
        if (got == 0) std::this_thread::sleep_for(1ms);
    }
}

// ---- the application's calls ------------------------------------------------

bool Soak::IssueOne(std::mt19937_64 &rng) {
    const auto &acts = Actions();
    int action = -1;
    size_t ti = 0;
    uint64_t gen = 0;
    CallArgs args;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!library_up_) return false;
        const auto now = Clock::now();
        // The monitor: one library-wide, stopped after a few seconds.
        if (monitor_ == Monitor::kRunning && now >= monitor_stop_at_) {
            ti = static_cast<size_t>(monitor_owner_);
            // If the owner is down or its stop lane is taken, action stays -1 and the turn goes to
            // an ordinary call.
            if (terms_[ti].conn == Conn::kUp && terms_[ti].lanes[kLaneMonitorStop].stage == 0 &&
                !terms_[ti].lanes[kLaneMonitorStop].issuing)
                action = kMonitorStop;
        }
        // Comes after the monitor's turn on purpose: Drain waits for the monitor to end, so its
        // stop call must still go out while other calls are held back.
        if (action < 0 && !issuing_) return false;
        if (action < 0) {
            ti = rng() % terms_.size();
            if (terms_[ti].conn != Conn::kUp) return false;
            double total = 0;
            std::vector<double> w(acts.size(), 0);
            for (size_t i = 0; i < acts.size(); ++i) {
                const LaneState &l = terms_[ti].lanes[acts[i].lane];
                // Taken lanes keep weight 0. The stop call is never drawn here, only chosen above.
                if (l.stage != 0 || l.issuing || static_cast<int>(i) == kMonitorStop) continue;
                if (static_cast<int>(i) == kMonitorStart && monitor_ != Monitor::kNone) continue;
                w[i] = acts[i].weight;
                total += w[i];
            }
            if (total <= 0) return false;
            // A weighted draw: with weights 1, 0, 2 and x = 1.4, the first leaves 0.4, the second
            // is passed over, the third brings it to -1.6 and is chosen.
            double x = std::uniform_real_distribution<double>(0, total)(rng);
            for (size_t i = 0; i < acts.size() && action < 0; ++i) {
                x -= w[i];
                if (w[i] > 0 && x < 0) action = static_cast<int>(i);
            }
            // Rounding can leave x just at or above 0 after the last weight; the turn is then
            // given up.
            if (action < 0) return false;
        }
        Term &t = terms_[ti];
        LaneState &l = t.lanes[acts[static_cast<size_t>(action)].lane];
        // The lane is claimed before the call, as its outcome can reach the application thread
        // before the call returns.
        l.action = action;
        l.stage = 1;
        l.issuing = true;
        l.events = 0;
        l.collected.clear();
        gen = ++l.gen;
        l.disconnects_at_issue = t.disconnects;
        args.address = t.endpoint;
        args.number = static_cast<int>(rng() % 1000);
        const std::string n = std::to_string(ti);
        switch (action) {
            case kInBand:
                args.device = "\\rec\\small.al";
                args.local = "C:\\soak\\dl\\" + n + ".al";
                break;
            case kFast:
                args.device = "\\rec\\big.al";
                args.local = "C:\\soak\\dl\\" + n + ".al";
                break;
            case kQuery:
                args.local = "q" + n + ".txt";
                break;
            case kUpdate:
                args.local = "C:\\soak\\up\\" + n + ".bin";
                args.device = "\\upd\\" + n + ".bin";
                break;
            case kMonitorStart:
                args.number = static_cast<int>(rng() % 4);
                // Set under the same lock as the choice, so two issuers cannot both start a
                // monitor.
                monitor_ = Monitor::kStarting;
                monitor_owner_ = static_cast<int>(ti);
                monitor_channel_ = args.number;
                break;
            case kMonitorStop:
                args.number = monitor_channel_;
                monitor_ = Monitor::kStopping;
                break;
        }
        // Finish needs the paths as they were asked for, so the lane keeps its own copy.
        l.args = args;
    }
    CallArgs call = args;  // the library may cut texts in place
    const int32_t rc = acts[static_cast<size_t>(action)].call(call);
    std::lock_guard<std::mutex> lock(mu_);
    Term &t = terms_[ti];
    LaneState &l = t.lanes[acts[static_cast<size_t>(action)].lane];
    ActionCount &c = r_.actions[static_cast<size_t>(action)];
    if (l.gen != gen) {  // a restart took it meanwhile
        // Only issuing is cleared, since the cut already reset the rest. It stayed true until now,
        // so no other issuer can have taken the lane.
        l.issuing = false;
        if (rc == 1) ++c.issued;
        return true;
    }
    l.issuing = false;
    if (rc == 1) {
        ++c.issued;
        // Its connection closed while the start call ran.
        if (action == kInBand && l.stage == 1 && t.disconnects != l.disconnects_at_issue) {
            l.stage = 3;
            l.closed_at = Clock::now();
        }
        return true;
    }
    ++c.refused;
    if (l.events > 0) ++r_.refused_with_outcome;
    // An event may already have freed the lane although the call was refused.
    if (l.stage != 0) {
        l.stage = 0;
        l.action = -1;
    }
    if (action == kMonitorStart) monitor_ = Monitor::kNone;
    // -13: the monitor ended with its connection; otherwise try again later.
    if (action == kMonitorStop)
        monitor_ = rc == YR_ERR_IN_PROCESS_OF_LISTENING ? Monitor::kNone : Monitor::kRunning;
    return true;
}

// Each issuer has its own generator, seeded from the run's seed and its number, so the threads
// draw different sequences without sharing a lock for it.
void Soak::Issuer(int n) {
    std::mt19937_64 rng(o_.seed * 1000003 + static_cast<uint64_t>(n));
    // The rate is split among the issuers: 4 of them at 20 calls a second pause 0.2 s each. The
    // time a call takes comes on top, so the real rate is somewhat lower.
    const auto pause =
        std::chrono::duration<double>(static_cast<double>(o_.issuers) / o_.calls_per_second);
    while (!stop_workers_) {
        IssueOne(rng);
        std::this_thread::sleep_for(pause);
    }
}

// Line events with a number each, so the application can see a gap.
void Soak::Sender() {
    const auto tick = 25ms;
    std::mt19937_64 rng(o_.seed + 17);
    // The chance per terminal and tick of 0.025 s: at 2 events a second it is 0.05.
    const double p = o_.events_per_second * 0.025;
    std::uniform_real_distribution<double> unit(0, 1);
    static const uint16_t codes[] = {YR_SOCKET_ON_RING,      YR_SOCKET_ON_HOOK_OFF,
                                     YR_SOCKET_ON_HOOK_ON,   YR_SOCKET_ON_DTMF,
                                     YR_SOCKET_ON_RECORDING, YR_SOCKET_ON_CALL_IN};
    while (!stop_workers_) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (Term &t : terms_) {
                if (t.conn != Conn::kUp || unit(rng) >= p) continue;
                // A number is used up only when the terminal is up and its event goes out, so
                // skipped ticks leave no gap.
                std::string s = "S" + std::to_string(t.next_seq++);
                t.t->SendEvent(codes[rng() % 6], static_cast<uint16_t>(rng() % 4),
                               Bytes(s.begin(), s.end() + 1));
                ++r_.events_sent;
            }
        }
        std::this_thread::sleep_for(tick);
    }
}

// ---- the end ----------------------------------------------------------------

bool Soak::AnyOutstanding() {
    for (const Term &t : terms_)
        for (const LaneState &l : t.lanes)
            if (l.stage != 0 || l.issuing) return true;
    return false;
}

// Stops new calls and gives the open ones up to 40 s to end; whatever still holds a lane after
// that is booked as missing.
void Soak::Drain() {
    auto t0 = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mu_);
        issuing_ = false;
    }
    // Long enough for a slow answer, a silent one and a dead connection to
    // be noticed, each after the 5 s time-out.
    while (Clock::now() - t0 < 40s) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The monitor has to be gone too: between its start and stop calls it holds no lane
            // that AnyOutstanding would see.
            if (!AnyOutstanding() && monitor_ == Monitor::kNone) break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (Term &t : terms_)
        for (LaneState &l : t.lanes) {
            if (l.stage == 0) continue;
            ++r_.actions[static_cast<size_t>(l.action)].missing;
            // The first ten are named for the report, but every one is counted.
            if (r_.missing_calls.size() < 10)
                r_.missing_calls.push_back(
                    std::string(Actions()[static_cast<size_t>(l.action)].name) + " " + t.endpoint +
                    " stage " + std::to_string(l.stage) + " events " + std::to_string(l.events));
        }
    r_.drain_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
}

// One more numbered event on every connection that is up: each must arrive.
void Soak::FinalEvents() {
    for (int i = 0; i < 200; ++i) {  // up to 20 s for the healed ones to come back
        {
            std::lock_guard<std::mutex> lock(mu_);
            int up = 0;
            for (const Term &t : terms_) up += t.conn == Conn::kUp;
            if (up == static_cast<int>(terms_.size())) break;
        }
        std::this_thread::sleep_for(100ms);
    }
    // Disconnect counts at the time of sending; a terminal whose count has changed by the end lost
    // its connection and is not blamed for the missing event.
    std::vector<uint64_t> disc(terms_.size());
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < terms_.size(); ++i) {
            Term &t = terms_[i];
            disc[i] = t.disconnects;
            if (t.conn != Conn::kUp) continue;
            t.final_seq = t.next_seq++;
            std::string s = "S" + std::to_string(t.final_seq);
            t.t->SendEvent(YR_SOCKET_ON_RING, 0, Bytes(s.begin(), s.end() + 1));
            ++r_.final_sent;
            ++r_.events_sent;
            ++r_.up_at_end;
        }
    }
    // Waits up to 5 s, less if each final number has arrived.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(mu_);
        bool all = true;
        for (const Term &t : terms_)
            if (t.final_seq >= 0 && t.last_seq < t.final_seq) all = false;
        if (all) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < terms_.size(); ++i) {
        const Term &t = terms_[i];
        if (t.final_seq >= 0 && t.last_seq < t.final_seq && t.disconnects == disc[i])
            ++r_.final_missing;
    }
}

// Runs the whole soak once. The order matters: the fleet and its descriptor baseline come before
// the library starts, and the fleet outlives the library's last close.
Results Soak::Go() {
    RaiseDescriptorLimit();
    MakeRoot();
    StartFleet();
    YR_SetBugMsg(o_.log ? 1 : 0);  // hours of 300 terminals would fill the disk
    char save[] = "C:\\soak";
    YR_SetSavePath(save);
    // Taken with the fleet already running, so what it holds besides its sockets is in the
    // baseline and not laid to the library.
    fd_before_ = LibraryDescriptors();
    r_.fd_baseline = static_cast<int>(fd_before_.size());
    start_ = Clock::now();
    if (YR_InitializeSystem() != 0) ++r_.init_failures;
    library_up_ = true;

    const auto span = std::chrono::seconds(o_.seconds);
    yrsim::FaultMix mix;
    mix.per_minute = o_.faults_per_minute;
    mix.quiet_start = 5s;
    std::vector<yrsim::Terminal *> list;
    for (Term &t : terms_) list.push_back(t.t);
    yrsim::FaultRunner faults(list, o_.seed, span, mix, [this](const yrsim::FaultEvent &f) {
        if (f.kind != yrsim::FaultKind::kReset && f.kind != yrsim::FaultKind::kDropMidPacket &&
            f.kind != yrsim::FaultKind::kDropMidTransfer)
            return;
        std::lock_guard<std::mutex> lock(mu_);
        // A drop counts only if the terminal's download lane was taken at that moment.
        if (terms_[static_cast<size_t>(f.terminal)].lanes[kLaneDownload].stage != 0)
            ++r_.drops_mid_transfer;
    });

    std::thread app([this] { AppLoop(); });
    std::vector<std::thread> workers;
    for (int i = 0; i < o_.issuers; ++i) workers.emplace_back([this, i] { Issuer(i); });
    workers.emplace_back([this] { Sender(); });
    faults.Start();

    // A negative setting asks for the default: 6 restarts from 600 s on, otherwise 2.
    const int restarts = o_.restarts >= 0 ? o_.restarts : (o_.seconds >= 600 ? 6 : 2);
    int done_restarts = 0;
    while (Clock::now() - start_ < span) {
        std::this_thread::sleep_for(1s);
        double at = std::chrono::duration<double>(Clock::now() - start_).count();
        r_.rss.emplace_back(at, ResidentBytes());
        r_.heap.emplace_back(at, HeapInUse());
        // The simulated terminals keep every record the library adds; drop
        // them, or their growth would hide the library's.
        if (static_cast<int>(at) % 5 == 0)
            for (Term &t : terms_)
                t.t->EditModel([](yrsim::Model &m) {
                    m.notes.clear();
                    m.op_records.clear();
                    m.phone_book_ops.clear();
                    m.user_info_ops.clear();
                });
        // Restarts spread over the middle of the run, away from its ends.
        if (done_restarts < restarts &&
            at >= o_.seconds * (done_restarts + 1.0) / (restarts + 1.0)) {
            // Two restarts in 300 s fall due at 300 * 1 / 3 = 100 s and 300 * 2 / 3 = 200 s.
            ++done_restarts;
            ++restarts_due_;
        }
    }
    r_.seconds_run = o_.seconds;
    // Before the drain, so that open calls can end and dropped connections come back undisturbed.
    faults.Stop();
    Drain();
    FinalEvents();
    // Only now: the drain needs the issuers to stop the monitor, and both closing steps need the
    // application thread, which is therefore joined last.
    stop_workers_ = true;
    for (auto &w : workers) w.join();
    stop_app_ = true;
    app.join();

    auto t0 = Clock::now();
    YR_CloseSystem();
    r_.close_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    {
        std::lock_guard<std::mutex> lock(mu_);
        CutEverything();  // the connections still up, closed by the shut-down
    }
    r_.fd_excess_max = std::max(r_.fd_excess_max, WaitDescriptors());
    for (int k = 0; k < yrsim::kFaultKinds; ++k)
        r_.faults[k] = faults.applied(static_cast<yrsim::FaultKind>(k));
    // Comes after the descriptor check; the terminal pointers in terms_ must not be used beyond
    // this point.
    fleet_.reset();
    if (!o_.keep_files) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    return r_;
}

}  // namespace

Results Run(const Options &o) {
    // A fresh Soak for each run, so no counter or lane carries over.
    return Soak(o).Go();
}

}  // namespace soak

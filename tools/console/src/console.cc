// Start and stop, connections with their back-off, and the routing of each
// library event to the board, the archive and the live hub.
#include "console.h"

#include <arpa/inet.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "adapter.h"
#include "yrsocket.h"

namespace yrconsole {

namespace {

// Keeps each terminal connected and passes on what the library reports. The bridge runs OnTick,
// which dials what is due and gives up on what hangs, and OnEvent, which moves a Conn between
// down, connecting and up and routes the other events. Apart from Start and Stop, library calls
// are posted to the bridge under the terminal's id, so a dial and a later disconnect keep their
// order. In a fleet, Gained and LetGo decide whether a terminal may be dialled. mu_ guards the
// connections and is often held while the board is called, so nothing run under the board's lock
// may take it.
constexpr auto kMaxBackoff = std::chrono::seconds(30);
// Counted from the moment Dial queues the work, so it also covers the wait in the bridge and the
// host name lookup.
constexpr auto kConnectLimit = std::chrono::seconds(20);
constexpr size_t kSavePathRoom = 63;
constexpr auto kReportEvery = std::chrono::seconds(1);
// The fifth empty answer ends the asking; before it lie four pauses of kIdentityPause.
constexpr int kIdentityTries = 5;
constexpr auto kIdentityPause = std::chrono::seconds(2);
// Longer than the library takes to close a connection whose terminal does
// not answer (its network time-out, 5 s by default).
constexpr auto kReleaseLimit = std::chrono::seconds(8);

// True only for the full form of four decimal parts; host names and short forms such as "10.1"
// fail and go through the lookup in Dial.
bool DottedIpv4(const std::string &s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

Console::Console(const Options &o) : options_(o), data_(o.data_dir) {}

std::unique_ptr<Console> Console::Start(const Options &o, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return nullptr;
    };
    const bool fleet = IsPostgres(o.db);
    // A fleet's list may hold more: each console holds at most its share.
    if (!fleet && o.terminals.size() > kMaxTerminals)
        return fail("at most " + std::to_string(kMaxTerminals) + " terminals");
    if (o.listen_port > 0 && !o.terminals.empty())
        return fail(
            "--listen and --terminal cannot be combined: the library dials out or listens, "
            "one of the two per process");
    if (fleet && o.listen_port > 0)
        return fail(
            "--listen cannot be used with a PostgreSQL --db: terminals that dial in cannot be "
            "leased among consoles");
    // A positive result means it was initialised already, so only a negative one is a failure.
    if (sodium_init() < 0) return fail("libsodium did not start");
    // From here on an early return destroys the console, and its destructor runs Stop, which
    // therefore has to cope with members that were not made yet.
    std::unique_ptr<Console> c(new Console(o));
    // Recorded calls are private: the data folder is the owner's alone.
    namespace fs = std::filesystem;
    std::error_code ec;
    // The empty suffix is the data folder itself; it comes first so that it is closed to others
    // before the folders below it are made.
    for (const char *sub : {"", "/archive", "/cache", "/lib"}) {
        std::string path = c->data_ + sub;
        fs::create_directories(path, ec);
        if (!ec) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return fail("cannot make " + path + ": " + ec.message());
    }
    if (fleet && c->options_.node_name.empty()) {
        // The fleet names this console by its host unless told otherwise.
        char host[256] = {};
        // The last byte is left out and stays zero, so a name cut off at the end is still
        // terminated.
        gethostname(host, sizeof host - 1);
        c->options_.node_name = host;
    }
    c->index_ = OpenIndexStore(o.db, c->data_, c->options_.node_name, error);
    // OpenIndexStore was given `error` itself, so fail() is not used here: it would replace the
    // text.
    if (!c->index_) return nullptr;
    c->media_ = std::make_unique<Media>(*c->index_, c->data_ + "/cache");

    YR_SetBugMsg(0);
    YR_SetOpenHeartPkt(1);
    if (YR_InitializeSystem() != 0)
        return fail("the library did not start (YR_InitializeSystem; is it open already?)");
    // Set only after success, so that Stop does not close a library this console failed to open.
    c->library_open_ = true;
    // The library keeps 63 characters of its save path; a longer data folder
    // gets a folder below the library's root instead.
    std::string save = c->data_ + "/lib";
    // "/lib" takes 4 characters: a data folder of 59 gives exactly 63 and is used, one of 60 gives
    // 64 and is replaced.
    if (save.size() > kSavePathRoom) save = "C:\\yrconsole";
    std::vector<char> sp = Writable(save);
    YR_SetSavePath(sp.data());

    // The callbacks hold the bare pointer: the object stays where it is when the unique_ptr is
    // handed to the caller.
    Console *self = c.get();
    c->bridge_ = std::make_unique<LibraryBridge>([self](const MsgInfo &m) { self->OnEvent(m); },
                                                 [self] { self->OnTick(); });
    c->archiver_ = std::make_unique<Archiver>(
        *c->index_, c->board_, c->data_ + "/archive",
        [self](int key, std::function<void()> call) { self->bridge_->Post(key, std::move(call)); },
        o.archive_times);
    if (!fleet) {
        std::lock_guard<std::mutex> lock(c->mu_);
        for (const TerminalSetting &t : o.terminals) {
            auto conn = std::make_unique<Conn>();
            conn->setting = t;
            // The board picks the id, and conns_ uses the same one, so events, views and bridge
            // keys all agree on it.
            int id = c->board_.AddTerminal(t.host + ":" + std::to_string(t.port), t.name);
            conn->id = id;
            c->conns_[id] = std::move(conn);
        }
    }
    // The fleet is in place before the library's thread looks at it; its
    // rounds (and their callbacks) begin once that thread runs.
    if (fleet && !c->StartFleet(error)) {
        c->Stop();
        return nullptr;
    }
    c->bridge_->Start();
    if (c->fleet_) c->fleet_->Run();
    if (o.listen_port > 0) {
        // The mode goes where an address normally would: text that is no IPv4 address makes the
        // library listen.
        std::vector<char> u = Writable(o.listen_user), p = Writable(o.listen_password),
                          mode = Writable("listen");
        int32_t rc = YR_Connect(u.data(), p.data(), mode.data(), o.listen_port);
        if (rc != 1) {
            c->Stop();
            return fail("cannot listen on port " + std::to_string(o.listen_port) + " (" +
                        std::to_string(rc) + ")");
        }
    }
    return c;
}

Console::~Console() {
    Stop();
}

void Console::Stop() {
    // Only the first call does the work; the destructor's call after an explicit Stop returns
    // here.
    if (stopped_.exchange(true)) return;
    live_.StopAll();
    if (archiver_) archiver_->StopAll();
    // The fleet's terminals are let go (through the bridge) and handed back
    // before the library closes, so others take them at once.
    if (fleet_) fleet_->Stop();
    if (events_) events_->Stop();
    if (bridge_) bridge_->Stop();
    std::vector<std::string> up;
    {
        // The addresses are collected first so that the library is called without mu_, which
        // OnEvent needs.
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &[id, c] : conns_)
            if (c->link != Link::kDown && !c->address.empty() && !c->dialled_in)
                up.push_back(c->address);
    }
    for (const std::string &a : up) {
        std::vector<char> w = Writable(a);
        YR_Disconnect(w.data());
    }
    if (library_open_) YR_CloseSystem();
    library_open_ = false;
    board_.WakeAll();
    // The sink holds a bare pointer to events_, so it has to go before events_ is destroyed below.
    // SetSink waits for the board's lock, hence no event is still inside the old sink when it
    // returns.
    board_.SetSink(nullptr);
    fleet_.reset();
    events_.reset();
    archiver_.reset();
    media_.reset();
    // Last, because the archiver and the media converter were both built with a reference to the
    // index.
    index_.reset();
}

// Goes from address to id to connection, as library events name a terminal only by its address.
// Call with mu_ held; null when either step finds nothing.
Console::Conn *Console::Find(const std::string &address) {
    auto it = by_address_.find(address);
    if (it == by_address_.end()) return nullptr;
    auto c = conns_.find(it->second);
    return c == conns_.end() ? nullptr : c->second.get();
}

// Builds both halves of the fleet: the event relay and the membership with its leases. On failure
// one half may exist already; Start then calls Stop, which clears it up.
bool Console::StartFleet(std::string *error) {
    FleetSettings s;
    s.uri = options_.db;
    s.data_dir = data_;
    s.node = options_.node_name;
    s.url = options_.url;
    s.max_terminals = options_.max_terminals;
    s.lease = std::chrono::seconds(options_.lease_seconds);
    s.terminals = options_.terminals;
    Fleet::Callbacks cb;
    cb.gained = [this](int id, const TerminalSetting &t) { Gained(id, t); };
    cb.lost = [this](int id, const std::string &why) { LetGo(id, why); };
    cb.refreshed = [this] { Refreshed(); };
    events_ = FleetEvents::Start(
        options_.db, options_.node_name,
        [this](int t, int line, const std::string &kind, const std::string &data, int64_t at) {
            board_.ApplyRemote(t, line, kind, data, at);
        },
        error);
    if (!events_) return false;
    fleet_ = Fleet::Join(s, std::move(cb), error);
    if (!fleet_) return false;
    FleetEvents *events = events_.get();
    // Set once both halves are up, since from then on each local event goes straight to the relay.
    board_.SetSink([events](const BoardEvent &e) { events->Publish(e); });
    return true;
}

void Console::Gained(int id, const TerminalSetting &s) {
    std::string address = s.host + ":" + std::to_string(s.port);
    board_.PutTerminal(id, address, s.name, options_.node_name, true);
    std::lock_guard<std::mutex> lock(mu_);
    // A terminal held before keeps its old Conn, so address and identity survive losing and
    // regaining the lease.
    auto &c = conns_[id];
    if (!c) c = std::make_unique<Conn>();
    c->id = id;
    c->setting = s;
    c->held = true;
    c->backoff = std::chrono::seconds(1);
    // Due at once: the next OnTick that finds the link down dials it.
    c->next_try = Clock::now();
}

void Console::LetGo(int id, const std::string &why) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = conns_.find(id);
        // Done right away, not in the posted work, so that OnTick stops dialling and a queued dial
        // gives up when it checks `held`.
        if (it != conns_.end()) it->second->held = false;
    }
    // After any dial of it still running (the same key): down, then released.
    bridge_->Post(id, [this, id, why] {
        std::string address;
        bool wait = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = conns_.find(id);
            if (it != conns_.end()) {
                Conn &c = *it->second;
                address = c.address;
                // The library closes the connection on a thread of its own
                // once the terminal answers (or its time-out passes): the
                // lease goes back only when it says the connection is gone,
                // else the next holder could connect while this one is open.
                wait = c.link != Link::kDown && !address.empty();
                // Set before YR_Disconnect, because the disconnect event may arrive before that
                // call returns, and OnEvent hands the lease back only if it finds this flag.
                c.releasing = wait;
                c.release_by = Clock::now() + kReleaseLimit;
            }
        }
        if (wait) {
            std::vector<char> a = Writable(address);
            YR_Disconnect(a.data());
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = conns_.find(id);
            // The link is checked again because the disconnect event may have been handled since
            // mu_ was let go; a second Lost would double the back-off again.
            if (it != conns_.end() && it->second->link != Link::kDown) Lost(*it->second, why);
        }
        // Covers a terminal the board shows as connected though the link was not up; after a Lost
        // that already reported it, this changes nothing.
        board_.SetConnected(id, false, why);
        // Nobody's until a round says who has it (not even while the
        // database is away).
        board_.SetHolder(id, "", false);
        // With no connection to wait for, the lease goes back now. Otherwise OnEvent returns it on
        // the disconnect event, or OnTick once release_by has passed.
        if (!wait && fleet_) fleet_->Released(id);
    });
}

void Console::Refreshed() {
    std::set<int> held = fleet_->Held();
    for (const FleetTerminal &t : fleet_->List()) {
        bool local = held.count(t.id) > 0;
        // Has to come before SetRow, which ignores terminals that are unknown or still marked as
        // local.
        board_.PutTerminal(t.id, t.host + ":" + std::to_string(t.port), t.name, t.holder, local);
        if (local) continue;
        TerminalState row = t.state;
        // A row can still say connected after its holder is gone; without a holder it counts as
        // disconnected.
        row.connected = row.connected && !t.holder.empty();
        board_.SetRow(t.id, row);
    }
}

// Sends the fleet the board's current view of each terminal held here; other consoles get it back
// as the rows that Refreshed reads.
void Console::ReportHeld() {
    std::set<int> held = fleet_->Held();
    for (const TerminalView &v : board_.Terminals()) {
        if (held.count(v.id)) fleet_->Report(v.id, StateOf(v));
    }
}

void Console::Dial(Conn &c) {
    // Set before the work is queued, so the next tick does not dial a second time. The caller
    // holds mu_.
    c.link = Link::kConnecting;
    c.deadline = Clock::now() + kConnectLimit;
    int id = c.id;
    // Copied, since the posted work runs later and without mu_.
    TerminalSetting s = c.setting;
    bridge_->Post(id, [this, id, s] {
        // A host name is looked up first: any text but an IPv4 address would
        // put the library into listen mode.
        std::string ip = s.host;
        if (!DottedIpv4(ip)) {
            // Sixteen bytes fit the longest dotted address, 15 characters, and its terminator. A
            // failed lookup leaves ip empty, which skips the connect and ends in Lost.
            std::vector<char> h = Writable(s.host), out(16, 0);
            ip = YR_GetIPByName(h.data(), out.data()) == 1 ? std::string(out.data()) : "";
        }
        int32_t rc = -1;
        std::string address = ip + ":" + std::to_string(s.port);
        if (!ip.empty()) {
            std::lock_guard<std::mutex> lock(mu_);
            // The lease may have gone while this waited in the queue; the work LetGo posted behind
            // it then resets the link.
            if (!conns_[id]->held) return;
            conns_[id]->address = address;
            // Registered before YR_Connect, because events are matched by address and the first
            // may come before that call returns.
            by_address_[address] = id;
        }
        if (!ip.empty()) {
            std::vector<char> u = Writable(s.user), p = Writable(s.password), a = Writable(ip);
            rc = YR_Connect(u.data(), p.data(), a.data(), s.port);
        }
        // The attempt is only under way: a connect event brings the link up, or the deadline in
        // OnTick ends it.
        if (rc == 1) return;
        std::lock_guard<std::mutex> lock(mu_);
        // If the deadline or an event has already changed the link, this failure must not count
        // again.
        if (conns_[id]->link == Link::kConnecting) Lost(*conns_[id]);
    });
}

// Call with mu_ held. Marks the link down and plans the next try; the board, archiver and live hub
// hear of it only if the link had been up, so failed dials leave no log entries.
void Console::Lost(Conn &c, const std::string &why) {
    bool was_up = c.link == Link::kUp;
    c.link = Link::kDown;
    c.ready = false;
    c.next_try = Clock::now() + c.backoff;
    // Successive failures wait 1, 2, 4, 8, 16 and then 30 seconds, as 32 is cut to the limit.
    // Gaining the lease or connecting sets it back to 1.
    c.backoff = std::min<std::chrono::seconds>(c.backoff * 2, kMaxBackoff);
    if (was_up) {
        board_.SetConnected(c.id, false, why);
        if (archiver_) archiver_->OnDisconnected(c.id);
        live_.OnDisconnected(c.id);
    }
}

void Console::Ready(Conn &c, const std::string &identity) {
    // Later answers in the same connection are ignored; Lost clears the flag, so each new
    // connection passes here once.
    if (c.ready) return;
    c.ready = true;
    c.identity = identity;
    board_.SetIdentity(c.id, identity);
    if (options_.archive && archiver_) {
        archiver_->OnReady(c.id, c.address, identity);
    } else if (index_) {
        // Not fetching: the board still shows what the archive holds of it.
        int64_t archived = 0, pending = 0;
        index_->Counts(identity, &archived, &pending);
        board_.SetCounts(c.id, archived, pending);
    }
}

// Asks the terminal something through the bridge. The result of the call is not looked at: the
// answer arrives as an event in OnEvent.
void Console::Query(int id, const std::string &address, int32_t (*call)(char *, int32_t)) {
    bridge_->Post(id, [address, call] {
        std::vector<char> a = Writable(address);
        call(a.data(), 0);
    });
}

void Console::OnTick() {
    std::vector<int> overdue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto now = Clock::now();
        for (auto &[id, c] : conns_) {
            if (c->releasing && now >= c->release_by) {
                // The library has closed it by now, said so or not.
                c->releasing = false;
                overdue.push_back(id);
            }
            // A terminal that dialled in has to call again by itself, and one without a lease may
            // not be dialled.
            if (c->dialled_in || !c->held) continue;
            if (c->link == Link::kUp && !c->ready && c->identity_retry != Clock::time_point{} &&
                now >= c->identity_retry) {
                // Back to unset, so one pause leads to one question; OnEvent sets it again if the
                // answer is empty.
                c->identity_retry = {};
                Query(c->id, c->address, YR_GetTerminalID);
            } else if (c->link == Link::kDown && now >= c->next_try) {
                Dial(*c);
            } else if (c->link == Link::kConnecting && now >= c->deadline) {
                std::string address = c->address;
                Lost(*c);
                // Posted under the same id, so it runs after the dial it ends, even if that dial
                // is still busy in the library.
                bridge_->Post(c->id, [address] {
                    std::vector<char> a = Writable(address);
                    YR_Disconnect(a.data());
                });
            }
        }
    }
    for (int id : overdue)
        if (fleet_) fleet_->Released(id);
    if (archiver_) archiver_->Tick();
    if (index_) index_->Tick();
    live_.Tick();
    if (fleet_ && Clock::now() >= next_report_) {
        next_report_ = Clock::now() + kReportEvery;
        ReportHeld();
    }
}

void Console::OnEvent(const MsgInfo &m) {
    std::string address = EventAddress(m);
    // The length in the message is cut to the buffer's size, so a larger value cannot lead to
    // reading past it.
    size_t n = std::min<size_t>(m.usDataLen, sizeof m.ucData);
    std::string text = EventText(m.ucData, n);
    int id = -1;
    bool released = false;  // a let-go terminal's connection is gone
    {
        std::lock_guard<std::mutex> lock(mu_);
        Conn *c = Find(address);
        if (!c && m.usMsgCode == YR_SOCKET_ON_CONNECT && options_.listen_port > 0 &&
            conns_.size() < kMaxTerminals) {
            // A terminal dialled in: known again by its identity, else new.
            for (auto &[k, conn] : conns_)
                if (conn->dialled_in && !text.empty() && conn->identity == text) c = conn.get();
            if (!c) {
                auto conn = std::make_unique<Conn>();
                conn->dialled_in = true;
                conn->id = board_.AddTerminal(address, text.empty() ? address : text);
                conn->setting.name = address;
                c = conn.get();
                conns_[c->id] = std::move(conn);
            }
            // The old address is dropped first, or events from whoever uses it next would count
            // for this terminal.
            if (!c->address.empty()) by_address_.erase(c->address);
            c->address = address;
            by_address_[address] = c->id;
        }
        // Events from addresses that belong to no listed terminal end here.
        if (!c) return;
        id = c->id;
        if (m.usMsgCode == YR_SOCKET_ON_CONNECT && !c->held) {
            // Came up after its lease went: it goes down again.
            bridge_->Post(id, [address] {
                std::vector<char> a = Writable(address);
                YR_Disconnect(a.data());
            });
            return;
        }
        if (m.usMsgCode == YR_SOCKET_ON_CONNECT) {
            c->link = Link::kUp;
            c->backoff = std::chrono::seconds(1);
            // Text sent with the connect event is kept as the identity to fall back on if the
            // terminal ID query fails.
            if (!text.empty()) c->identity = text;
            c->identity_tries = 0;
            c->identity_retry = {};
            board_.SetConnected(id, true);
            // The answers come back as separate events: the identity is handled further down under
            // mu_, version and line count in the switch below.
            Query(id, address, YR_GetTerminalID);
            Query(id, address, YR_GetLinuxAppVersion);
            Query(id, address, YR_GetHardwareInfo0);
            return;
        }
        if (m.usMsgCode == YR_SOCKET_DIS_CONNECT) {
            if (c->link != Link::kDown) Lost(*c);
            // Read before it is cleared, and acted on after mu_ is released. Lost is skipped when
            // LetGo has already marked the link down.
            released = c->releasing;
            c->releasing = false;
        }
        if (m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_OK ||
            m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_FAILED) {
            std::string identity = m.usMsgCode == YR_SOCKET_GET_TERMINAL_ID_OK
                                       ? IdentityFromAnswer(m.ucData, n)
                                       : c->identity;
            // Empty answers one to four plan another question, which OnTick sends once the pause
            // is over; the fifth goes on with the address instead.
            if (identity.empty() && ++c->identity_tries < kIdentityTries) {
                c->identity_retry = Clock::now() + kIdentityPause;
                return;
            }
            // A terminal that never tells its identity is known by its address.
            if (identity.empty()) identity = "terminal-" + address;
            Ready(*c, identity);
            return;
        }
    }
    if (m.usMsgCode == YR_SOCKET_DIS_CONNECT) {
        if (released && fleet_) fleet_->Released(id);
        return;
    }
    // From here on mu_ is free and only the copied id is used, since the Conn may change
    // meanwhile.
    switch (m.usMsgCode) {
        case YR_SOCKET_GET_LINUX_APP_VERSION_OK:
            board_.SetVersion(id, text);
            return;
        case YR_SOCKET_GET_HARDWARE_INFO_OK:
            board_.SetLineCount(id, LineCountFromHardware(m.ucData, n));
            return;
        default:
            break;
    }
    // The board is offered the event first, then the live hub, then the archiver; the first two
    // say whether they took it.
    if (board_.OnLineEvent(id, m.usChannel, m.usMsgCode, text)) {
        std::optional<LineEffect> fx = LineEvent(m.usMsgCode);
        if (fx && fx->recording_done && archiver_ && options_.archive)
            archiver_->OnRecordingDone(id);
        return;
    }
    if (live_.OnEvent(id, m.usMsgCode, m.usChannel, m.ucData, n)) return;
    if (archiver_) archiver_->OnEvent(id, m.usMsgCode, text);
}

std::vector<TerminalView> Console::Terminals() {
    std::vector<TerminalView> all = board_.Terminals();
    if (!fleet_)
        for (TerminalView &t : all) t.node = options_.node_name;
    else  // in the shared list's order on every node
        std::sort(all.begin(), all.end(),
                  [](const TerminalView &a, const TerminalView &b) { return a.id < b.id; });
    return all;
}

std::vector<BoardEvent> Console::Recent(int terminal, int line, size_t max) {
    return board_.Recent(terminal, line, max);
}

std::vector<BoardEvent> Console::Events(int64_t after_seq, std::chrono::milliseconds timeout) {
    // WakeAll reaches only calls that are already waiting; without this check a later one would
    // sit out its whole timeout.
    if (stopped_) return {};
    return board_.Events(after_seq, timeout);
}

int64_t Console::LastSeq() {
    return board_.LastSeq();
}

std::vector<RecordingRow> Console::Search(const SearchQuery &q) {
    return index_ ? index_->Search(q) : std::vector<RecordingRow>{};
}

bool Console::IndexReachable() {
    // Without an index, as after Stop, this answers true, so an empty search then reads as "none".
    return !index_ || index_->Reachable();
}

std::optional<RecordingRow> Console::Recording(int64_t id) {
    return index_ ? index_->Get(id) : std::nullopt;
}

std::string Console::Converted(int64_t id, bool mp3) {
    return media_ ? media_->Converted(id, mp3) : std::string();
}

std::shared_ptr<LiveListener> Console::Listen(int terminal, int line, std::string *why) {
    std::string address;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = conns_.find(terminal);
        // A terminal that was let go still has a Conn, so it is treated like an unknown one and
        // the reason names its present holder.
        Conn *c = it == conns_.end() || !it->second->held ? nullptr : it->second.get();
        if (!c) {
            std::string holder = fleet_ ? fleet_->Holder(terminal) : "";
            if (why)
                *why = !fleet_          ? "no such terminal"
                       : holder.empty() ? "no console holds the terminal now"
                                        : "held by " + holder;
            return nullptr;
        }
        if (c->link != Link::kUp) {
            if (why) *why = "the terminal is not connected";
            return nullptr;
        }
        // Copied under mu_, because a new dial or a terminal calling in again may replace it.
        address = c->address;
    }
    return live_.Listen(terminal, address, line, why);
}

std::vector<NodeView> Console::Nodes() {
    if (fleet_) return fleet_->Nodes();
    // Without a fleet the answer is built on the spot: one node, alive by definition, last seen
    // now, counting every listed terminal whether connected or not.
    NodeView self;
    self.name = options_.node_name;
    self.url = options_.url;
    self.alive = self.self = true;
    {
        std::lock_guard<std::mutex> lock(mu_);
        self.terminals = static_cast<int>(conns_.size());
    }
    self.last_seen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return {self};
}

int Console::AddTerminal(const NewTerminal &t, std::string *why) {
    if (stopped_) {
        if (why) *why = "the console is stopping";
        return kAddUnavailable;
    }
    // A fleet keeps the shared list itself, so the checks and the id below apply only to a single
    // console.
    if (fleet_) return fleet_->Add(t, why);
    if (!CheckNewTerminal(t, why)) return kAddBadValue;
    if (options_.listen_port > 0) {
        if (why) *why = "this console takes terminals that dial in (--listen)";
        return kAddConflict;
    }
    TerminalSetting s;
    s.host = t.host;
    s.port = t.port;
    s.user = t.user;
    s.password = t.password;
    s.name = t.name;
    // Held from the size check to the insertion, so two requests at once cannot both take the last
    // place or add the same terminal.
    std::lock_guard<std::mutex> lock(mu_);
    if (conns_.size() >= kMaxTerminals) {
        if (why) *why = "the terminal list is full";
        return kAddConflict;
    }
    for (auto &[id, c] : conns_)
        if (c->setting.host == s.host && c->setting.port == s.port) {
            if (why)
                *why = "terminal " + s.host + ":" + std::to_string(s.port) + " is listed already";
            return kAddConflict;
        }
    // Dialled at the next tick; kept until this console stops.
    auto conn = std::make_unique<Conn>();
    conn->setting = s;
    conn->id = board_.AddTerminal(s.host + ":" + std::to_string(s.port), s.name);
    int id = conn->id;
    conns_[id] = std::move(conn);
    return id;
}

std::string Console::HolderUrl(int terminal) {
    if (!fleet_) return "";
    std::string holder = fleet_->Holder(terminal);
    // An empty answer covers both nobody and this console, so a caller follows the URL only when
    // another console has the terminal.
    if (holder.empty() || holder == options_.node_name) return "";
    return fleet_->NodeUrl(holder);
}

}  // namespace yrconsole

// Nodes, the shared terminal list and its leases, all through PostgreSQL.
#include "fleet.h"

#include <sodium.h>

#include <algorithm>

#include "pg_conn.h"

namespace yrconsole {

namespace {

using Params = std::vector<std::optional<std::string>>;
using Row = std::vector<std::optional<std::string>>;

// Caps a node's share in Transact and, times the live nodes, the length of the list in Add: with 2
// live nodes the list takes up to 600 rows.
constexpr int kMaxPerNode = 300;
// Upper bound of one wait in WaitForWork and Watch, so both threads see a cleared running_ soon
// without anything having to interrupt them.
constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr size_t kMaxHost = 253, kMaxText = 64;

// A NULL and a column past the end of the row both read as an empty string.
std::string Text(const Row &r, size_t i) {
    return i < r.size() && r[i] ? *r[i] : std::string();
}
// NULL reads as 0. Text that is not a number makes std::stoll throw, so use this on integer
// columns only.
int64_t Int(const Row &r, size_t i) {
    std::string s = Text(r, i);
    return s.empty() ? 0 : std::stoll(s);
}
// PostgreSQL writes booleans as "t" and "f" in text form; NULL counts as false.
bool Bool(const Row &r, size_t i) {
    return Text(r, i) == "t";
}

// Builds an array literal such as {3,7} for an ::int[] parameter. No ids give {}, with which "=
// ANY" matches no row and "<> ALL" matches every row; the queries in Transact rely on both.
template <typename C>
std::string IntArray(const C &ids) {
    std::string s = "{";
    for (int id : ids) s += (s.size() > 1 ? "," : "") + std::to_string(id);
    return s + "}";
}

std::string Hex(const std::string &bin) {
    // sodium_bin2hex also writes a terminating NUL, hence the extra byte, dropped again below.
    std::string out(bin.size() * 2 + 1, 0);
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bin.data()),
                   bin.size());
    out.pop_back();
    return out;
}

// Gives an empty string unless the whole input is hex digits in pairs: with no end pointer passed,
// sodium_hex2bin fails on anything left unparsed.
std::string Unhex(const std::string &hex) {
    std::string out(hex.size() / 2, 0);
    size_t n = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), hex.data(),
                       hex.size(), nullptr, &n, nullptr) != 0)
        return {};
    out.resize(n);
    return out;
}

// 24 hex digits from 12 random bytes. As instance_ it tells this start of a node from another one
// under the same name.
std::string RandomId() {
    unsigned char b[12];
    randombytes_buf(b, sizeof b);
    return Hex(std::string(reinterpret_cast<char *>(b), sizeof b));
}

bool Printable(const std::string &s) {
    // The unsigned type matters: as signed chars, the bytes of UTF-8 text from 0x80 up would be
    // negative and fail the < 0x20 test.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// ASCII only and independent of the locale. Both inserts into terminals use it, so that "Host-A"
// and "host-a" meet in the (host, port) conflict instead of making two rows.
std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The SQL of a round: the lease in milliseconds is always $ parameter.
constexpr const char *kLeaseUntil = "now() + $2::bigint * interval '1 millisecond'";

}  // namespace

// Stops at the first rule broken and puts its text in why, which may be null. Lengths are counted
// in bytes, not characters of UTF-8.
bool CheckNewTerminal(const NewTerminal &t, std::string *why) {
    auto no = [&](const std::string &s) {
        if (why) *why = s;
        return false;
    };
    if (t.host.empty() || t.host.size() > kMaxHost) return no("host: 1 to 253 characters");
    for (char c : t.host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-'))
            return no("host: an IPv4 address or a host name");
    if (t.port == 0) return no("port: 1 to 65535");
    if (t.user.empty() || t.user.size() > kMaxText || !Printable(t.user))
        return no("user: 1 to 64 printable characters");
    // Unlike the user, the password and the name may be empty.
    if (t.password.size() > kMaxText || !Printable(t.password))
        return no("password: at most 64 printable characters");
    if (t.name.size() > kMaxText || !Printable(t.name))
        return no("name: at most 64 printable characters");
    return true;
}

// Derives the timing from the lease. With a lease of 10 s a round runs every 2 s and the margin is
// 4 s, so Settle sets the deadline 6 s after the renewal was sent: two rounds may fail before
// terminals have to be let go.
Fleet::Fleet(const FleetSettings &s) : s_(s) {
    renew_ = std::max<std::chrono::milliseconds>(s_.lease / 5, std::chrono::milliseconds(100));
    margin_ = 2 * renew_;
    instance_ = RandomId();
}

// Makes the node known to the database but starts no thread; nothing is claimed until Run. Any
// failure returns nullptr, and destroying the half-built object runs Stop, which copes with a
// missing db_.
std::unique_ptr<Fleet> Fleet::Join(const FleetSettings &s, Callbacks cb, std::string *error) {
    std::unique_ptr<Fleet> f(new Fleet(s));
    f->cb_ = std::move(cb);
    f->secret_ = TerminalSecret::Load(s.data_dir, error);
    if (!f->secret_) return nullptr;
    // db_ carries the rounds and listen_ the notifications, while api_ belongs to Add, whose
    // callers therefore never share a connection with a round's open transaction.
    for (auto *conn : {&f->db_, &f->listen_, &f->api_}) {
        *conn = PgConn::Open(s.uri, error);
        if (!*conn) return nullptr;
    }
    // Refused after registering: its Stop() frees the name again at once.
    if (!f->Register(error) || !f->AddAtStart(error)) return nullptr;
    if (!f->listen_->Listen(kChannel)) {
        if (error) *error = "cannot listen for the fleet's wake-ups";
        return nullptr;
    }
    // The others run a round now and hand this node its share at once.
    f->db_->Exec("SELECT pg_notify($1, 'leases')", {std::string(kChannel)});
    return f;
}

// Works once, and not after Stop. running_ has to be set before the threads start because their
// loops test it, and wake_ makes the first round run at once instead of after renew_.
void Fleet::Run() {
    if (running_ || stopped_) return;
    running_ = true;
    wake_ = true;
    rounds_ = std::thread([this] { Rounds(); });
    watch_ = std::thread([this] { Watch(); });
}

Fleet::~Fleet() {
    Stop();
}

// Takes the node name in one statement, so two consoles cannot both win it. An existing row is
// taken over if it is marked stopped, carries this same instance, or has had no heartbeat for a
// whole lease. Transact calls this too, when its heartbeat finds no row.
bool Fleet::Register(std::string *error) {
    PgConn::Result r = db_->Exec(
        "INSERT INTO nodes(name, url, instance) VALUES ($1, $2, $3) "
        "ON CONFLICT (name) DO UPDATE SET url = EXCLUDED.url, instance = EXCLUDED.instance, "
        "started = CASE WHEN nodes.instance = EXCLUDED.instance THEN nodes.started ELSE now() END, "
        "heartbeat = now(), stopped = false "
        "WHERE nodes.stopped OR nodes.instance = EXCLUDED.instance "
        "OR nodes.heartbeat < now() - $4::bigint * interval '1 millisecond' "
        "RETURNING name",
        {s_.node, s_.url, instance_, std::to_string(s_.lease.count())});
    if (!r.ok) {
        if (error) *error = "cannot register node " + s_.node + ": " + r.error;
        return false;
    }
    // When the WHERE of the upsert is false the statement still succeeds but returns no row; that
    // is how a name in use shows.
    if (r.rows.empty()) {
        if (error) *error = "node name " + s_.node + " is in use by a running console";
        return false;
    }
    return true;
}

// A terminal already listed keeps its row untouched, so a changed name, user or password in the
// settings does not reach it. Rows added before a failure stay.
bool Fleet::AddAtStart(std::string *error) {
    for (const TerminalSetting &t : s_.terminals) {
        PgConn::Result r = db_->Exec(
            "INSERT INTO terminals(host, port, name, username, secret) "
            "VALUES ($1, $2, $3, $4, decode($5, 'hex')) ON CONFLICT (host, port) DO NOTHING",
            {Lower(t.host), std::to_string(t.port), t.name, t.user,
             Hex(secret_->Seal(t.password))});
        if (!r.ok) {
            if (error) *error = "cannot add terminal " + t.host + ": " + r.error;
            return false;
        }
    }
    return true;
}

// Returns the new row's id or one of the kAdd codes. The terminal is only listed here; some node
// claims it in a later round, not necessarily this one.
int Fleet::Add(const NewTerminal &t, std::string *why) {
    if (!CheckNewTerminal(t, why)) return kAddBadValue;
    std::string host = Lower(t.host), port = std::to_string(t.port);
    // Calls may come from several threads, and api_ can serve one statement at a time.
    std::lock_guard<std::mutex> lock(api_mu_);
    if (!api_->Healthy() && !api_->Reset()) {
        if (why) *why = "the database is away";
        return kAddUnavailable;
    }
    // The list holds what its live consoles can serve at most.
    PgConn::Result r = api_->Exec(
        "INSERT INTO terminals(host, port, name, username, secret) "
        "SELECT $1, $2, $3, $4, decode($5, 'hex') WHERE (SELECT count(*) FROM terminals) < "
        "$6::int * GREATEST(1, (SELECT count(*) FROM nodes WHERE NOT stopped AND "
        "heartbeat > now() - $7::bigint * interval '1 millisecond')) "
        "ON CONFLICT (host, port) DO NOTHING RETURNING id",
        {host, port, t.name, t.user, Hex(secret_->Seal(t.password)), std::to_string(kMaxPerNode),
         std::to_string(s_.lease.count())});
    if (!r.ok) {
        if (why) *why = "the database is away";
        return kAddUnavailable;
    }
    // No row means either that host and port exist or that the limit in the WHERE was reached; the
    // second query finds out which.
    if (r.rows.empty()) {
        PgConn::Result d =
            api_->Exec("SELECT id FROM terminals WHERE host = $1 AND port = $2", {host, port});
        if (why)
            *why = d.ok && !d.rows.empty() ? "terminal " + host + ":" + port + " is listed already"
                                           : "the terminal list is full";
        return kAddConflict;
    }
    // The notification reaches the other nodes; Wake covers this one even while its listening
    // connection is down.
    api_->Exec("SELECT pg_notify($1, 'leases')", {std::string(kChannel)});
    Wake();
    return static_cast<int>(Int(r.rows[0], 0));
}

// Only keeps the latest state. The next round writes it if it differs from what was last written,
// so several reports between two rounds cost one update.
void Fleet::Report(int id, const TerminalState &state) {
    std::lock_guard<std::mutex> lock(mu_);
    reported_[id] = state;
}

// Expects the column order of the claim's RETURNING in Transact. Gives nullopt when the password
// cannot be opened with this node's key.
std::optional<TerminalSetting> Fleet::Setting(const Row &r) {
    // id, host, port, name, username, secret (hex)
    std::optional<std::string> password = secret_->Open(Unhex(Text(r, 5)));
    if (!password) return std::nullopt;
    TerminalSetting s;
    s.host = Text(r, 1);
    s.port = static_cast<uint16_t>(Int(r, 2));
    s.name = Text(r, 3);
    s.user = Text(r, 4);
    s.password = std::move(*password);
    return s;
}

// Copies what the round needs under mu_, so that the SQL runs without the lock and callbacks,
// Report and Released are not held up by the database.
Fleet::Plan Fleet::MakePlan() {
    Plan p;
    std::lock_guard<std::mutex> lock(mu_);
    p.stopping = stopped_;
    for (auto &[id, h] : held_) {
        // known lets Transact free rows that name this node by mistake; skip keeps it from
        // claiming back a terminal it is still closing. One being released stays in keep, so its
        // lease is renewed until it is really closed.
        p.known.push_back(id);
        p.skip.insert(id);
        (h == Hold::kReleased ? p.released : p.keep).push_back(id);
        auto rep = reported_.find(id);
        if (h == Hold::kHeld && rep != reported_.end() && written_[id] != rep->second)
            p.writes[id] = rep->second;
    }
    p.skip.insert(unopenable_.begin(), unopenable_.end());
    return p;
}

// Runs the round as one transaction. On false the caller must ignore out: Settle is not run, so
// held_ and the deadline stay as they were.
bool Fleet::Transact(const Plan &p, Outcome &out) {
    const std::string me = s_.node, lease = std::to_string(s_.lease.count());
    auto exec = [&](const std::string &sql, const Params &params) {
        PgConn::Result r = db_->Exec(sql, params);
        // Without the rollback the connection would stay in the failed transaction and refuse the
        // next round's statements.
        if (!r.ok) db_->Exec("ROLLBACK");
        return r;
    };
    if (!exec("BEGIN", {}).ok) return false;
    // Comes first because everything after it acts in the node's name, and that is valid only
    // while the row still carries this instance.
    PgConn::Result beat = exec(
        "UPDATE nodes SET heartbeat = now(), stopped = false WHERE name = $1 AND instance = $2 "
        "RETURNING 1",
        {me, instance_});
    if (!beat.ok) return false;
    if (beat.rows.empty()) {
        // Dropped as silent, or the name taken meanwhile: register again;
        // nothing is held until that works.
        exec("COMMIT", {});
        Register(nullptr);
        return false;
    }
    // kLeaseUntil contains $2, so the lease has to be the second parameter here and in the claim.
    // A row that another node has taken fails the holder test, is not returned, and so counts as
    // gone in Settle.
    PgConn::Result renewed = exec(std::string("UPDATE terminals SET lease_until = ") + kLeaseUntil +
                                      " WHERE holder = $1 AND id = ANY($3::int[]) RETURNING id",
                                  {me, lease, IntArray(p.keep)});
    if (!renewed.ok) return false;
    for (const Row &r : renewed.rows) out.renewed.insert(static_cast<int>(Int(r, 0)));
    // What was let go, and rows naming this node that it does not know of.
    if (!exec("UPDATE terminals SET holder = NULL, lease_until = NULL, connected = false "
              "WHERE holder = $1 AND (id = ANY($2::int[]) OR id <> ALL($3::int[]))",
              {me, IntArray(p.released), IntArray(p.known)})
             .ok)
        return false;
    // This node counts as alive, since its heartbeat was set earlier in the same transaction.
    PgConn::Result counts = exec(
        "SELECT (SELECT count(*) FROM terminals), (SELECT count(*) FROM nodes WHERE NOT stopped "
        "AND heartbeat > now() - $1::bigint * interval '1 millisecond')",
        {lease});
    if (!counts.ok || counts.rows.empty()) return false;
    int64_t total = Int(counts.rows[0], 0), alive = std::max<int64_t>(1, Int(counts.rows[0], 1));
    // Rounds up so that the shares cover the whole list: 10 terminals on 3 nodes give (10 + 2) / 3
    // = 4. The result is then capped by max_terminals and kMaxPerNode.
    out.share = static_cast<int>(
        std::min<int64_t>((total + alive - 1) / alive, std::min(s_.max_terminals, kMaxPerNode)));
    int holding = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &[id, h] : held_)
            if (h == Hold::kHeld && out.renewed.count(id)) ++holding;
    }
    // Claims only free or lapsed rows, up to the share. SKIP LOCKED lets nodes claiming at the
    // same moment take different rows instead of waiting for each other, and lease_epoch grows
    // with each claim.
    if (!p.stopping && holding < out.share) {
        PgConn::Result claimed = exec(
            std::string("UPDATE terminals SET holder = $1, lease_until = ") + kLeaseUntil +
                ", lease_epoch = lease_epoch + 1, connected = false WHERE id IN (SELECT id FROM "
                "terminals WHERE (holder IS NULL OR lease_until IS NULL OR lease_until < now()) "
                "AND id <> ALL($3::int[]) ORDER BY id LIMIT $4 FOR UPDATE SKIP LOCKED) "
                "RETURNING id, host, port, name, username, encode(secret, 'hex')",
            {me, lease, IntArray(p.skip), std::to_string(out.share - holding)});
        if (!claimed.ok) return false;
        out.claimed = std::move(claimed.rows);
    }
    // The holder test keeps a late state from overwriting the row of a terminal that has moved to
    // another node.
    for (const auto &[id, st] : p.writes) {
        if (!exec("UPDATE terminals SET connected = $3, identity = $4, version = $5, "
                  "line_count = $6, archived = $7, pending = $8 WHERE id = $1 AND holder = $2",
                  {std::to_string(id), me, st.connected ? "true" : "false", st.identity, st.version,
                   std::to_string(st.line_count), std::to_string(st.archived),
                   std::to_string(st.pending)})
                 .ok)
            return false;
    }
    // If the commit worked but its answer was lost, the claimed rows name this node without being
    // in held_; the next round frees them as unknown.
    return exec("COMMIT", {}).ok;
}

// Applies a committed round to held_ under mu_, then makes the callbacks with the lock released,
// because they may call back into methods that take it.
void Fleet::Settle(const Plan &p, const Outcome &out, Clock::time_point sent) {
    std::vector<std::pair<int, TerminalSetting>> gained;
    std::vector<int> gone, excess;
    // Ends before the lease does in the database, leaving margin_ to close a terminal before
    // another node may claim it.
    Clock::time_point deadline = sent + s_.lease - margin_;
    bool in_time = Clock::now() < deadline;
    {
        std::lock_guard<std::mutex> lock(mu_);
        deadline_ = deadline;
        for (int id : p.released) held_.erase(id);
        // Recorded only after the commit, so the states of a failed round are planned again.
        for (const auto &[id, st] : p.writes) written_[id] = st;
        // Must run before the claimed rows are added: they are not in out.renewed and would be
        // taken for lost.
        for (auto &[id, h] : held_)
            if (h == Hold::kHeld && !out.renewed.count(id)) gone.push_back(id);
        for (const Row &r : out.claimed) {
            int id = static_cast<int>(Int(r, 0));
            std::optional<TerminalSetting> setting = Setting(r);
            // Ids in unopenable_ go into skip, so this node does not claim them again and another
            // can. One that merely came too late is not added and may be claimed later.
            if (!setting) unopenable_.insert(id);
            // Sealed with another key, or claimed too late to use: back next round.
            if (!setting || !in_time) {
                held_[id] = Hold::kReleased;
                continue;
            }
            held_[id] = Hold::kHeld;
            gained.emplace_back(id, std::move(*setting));
        }
        // What is really held now, without the ones just found gone, is measured against the
        // share: with five held and a share of three, two are let go.
        std::vector<int> mine;
        for (auto &[id, h] : held_)
            if (h == Hold::kHeld && std::find(gone.begin(), gone.end(), id) == gone.end())
                mine.push_back(id);
        // A node came back or joined: the highest ids go to it.
        while (static_cast<int>(mine.size()) > out.share) {
            excess.push_back(mine.back());
            mine.pop_back();
        }
    }
    for (auto &[id, setting] : gained)
        if (cb_.gained) cb_.gained(id, setting);
    LetGo(gone, "held by another console");
    LetGo(excess, "handed to another console");
    // Only now, after the commit, are the released rows free for the nodes this wakes.
    if (!p.released.empty()) db_->Exec("SELECT pg_notify($1, 'leases')", {std::string(kChannel)});
}

// When the database is away nothing changes here; the old deadline runs on, and Watch lets the
// terminals go when it passes.
bool Fleet::Round() {
    if (!db_->Healthy() && !db_->Reset()) return false;
    if (!listen_->Healthy()) listen_->Reset();  // and listens again
    Plan plan = MakePlan();
    // The deadline counts from before the renewal was sent.
    Clock::time_point sent = Clock::now();
    Outcome out;
    if (!Transact(plan, out)) return false;
    Settle(plan, out, sent);
    Refresh();
    return true;
}

// Rebuilds the lists that List, Nodes, Holder and NodeUrl answer from. If either query fails, the
// previous lists stay.
bool Fleet::Refresh() {
    const std::string lease = std::to_string(s_.lease.count());
    db_->Exec("DELETE FROM nodes WHERE heartbeat < now() - interval '1 day'");
    // A holder whose lease has run out is shown as none, even while the row still names it.
    PgConn::Result t = db_->Exec(
        "SELECT id, host, port, name, COALESCE(CASE WHEN lease_until > now() THEN holder END, ''), "
        "connected, identity, version, line_count, archived, pending FROM terminals ORDER BY id");
    PgConn::Result n = db_->Exec(
        "SELECT n.name, n.url, NOT n.stopped AND n.heartbeat > now() - $1::bigint * interval '1 "
        "millisecond', (extract(epoch FROM n.heartbeat) * 1000)::bigint, (SELECT count(*) FROM "
        "terminals t WHERE t.holder = n.name AND t.lease_until > now()) FROM nodes n ORDER BY "
        "n.name",
        {lease});
    if (!t.ok || !n.ok) return false;
    std::vector<FleetTerminal> list;
    for (const Row &r : t.rows) {
        FleetTerminal f;
        f.id = static_cast<int>(Int(r, 0));
        f.host = Text(r, 1);
        f.port = static_cast<int>(Int(r, 2));
        f.name = Text(r, 3);
        f.holder = Text(r, 4);
        f.state = {Bool(r, 5), Text(r, 6), Text(r, 7), static_cast<int>(Int(r, 8)),
                   Int(r, 9),  Int(r, 10)};
        list.push_back(std::move(f));
    }
    std::vector<NodeView> nodes;
    for (const Row &r : n.rows) {
        NodeView v;
        v.name = Text(r, 0);
        v.url = Text(r, 1);
        v.alive = Bool(r, 2);
        v.last_seen_ms = Int(r, 3);
        v.terminals = static_cast<int>(Int(r, 4));
        v.self = v.name == s_.node;
        nodes.push_back(std::move(v));
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        list_ = std::move(list);
        nodes_ = std::move(nodes);
    }
    // Called without mu_, so the callback can read the new lists.
    if (cb_.refreshed) cb_.refreshed();
    return true;
}

// Moves terminals from held to releasing and tells the callback. Since only held ones are moved,
// under the lock, a rounds thread, Watch and Stop naming the same id cause one call. The row stays
// leased until Released and a further round.
void Fleet::LetGo(const std::vector<int> &ids, const std::string &why) {
    std::vector<int> told;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int id : ids) {
            auto it = held_.find(id);
            if (it == held_.end() || it->second != Hold::kHeld) continue;
            it->second = Hold::kReleasing;
            told.push_back(id);
        }
    }
    for (int id : told)
        if (cb_.lost) cb_.lost(id, why);
}

// Second half of LetGo, to be called once the terminal is closed. The round it wakes clears the
// row, and Stop may be waiting on cv_ for it. Dropping the states makes a later claim start
// afresh.
void Fleet::Released(int id) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = held_.find(id);
        if (it != held_.end() && it->second == Hold::kReleasing) it->second = Hold::kReleased;
        reported_.erase(id);
        written_.erase(id);
    }
    cv_.notify_all();
    Wake();
}

void Fleet::Wake() {
    wake_ = true;
}

// Returns at the given time, on a wake-up or when running_ is cleared. With the listening
// connection broken it just sleeps in slices, so rounds keep their pace.
void Fleet::WaitForWork(Clock::time_point until) {
    while (running_ && !wake_ && Clock::now() < until) {
        auto slice = std::min<Clock::duration>(kSlice, until - Clock::now());
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(slice);
        if (listen_->Healthy()) {
            for (const auto &note : listen_->WaitNotify(ms))
                if (note.first == kChannel) wake_ = true;
        } else {
            std::this_thread::sleep_for(ms);
        }
    }
}

void Fleet::Rounds() {
    while (running_) {
        WaitForWork(Clock::now() + renew_);
        // Cleared before the round, not after, so that a wake-up arriving during it leads to
        // another round.
        wake_ = false;
        if (!running_) break;
        Round();
    }
}

// Has its own thread because a round can hang in the database; the deadline has to be kept even
// then.
void Fleet::Watch() {
    while (running_) {
        std::vector<int> lapsed;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait_for(lock, kSlice);
            if (Clock::now() >= deadline_)
                for (auto &[id, h] : held_)
                    if (h == Hold::kHeld) lapsed.push_back(id);
        }
        // Outside the block above, as LetGo locks mu_ itself.
        LetGo(lapsed, "lease lapsed");
    }
}

void Fleet::Stop() {
    // Makes later calls return at once, and through MakePlan stops the rounds from claiming.
    if (stopped_.exchange(true)) return;
    if (running_) {
        // Rounds go on (renewing, claiming nothing) while the Console lets go.
        std::vector<int> all;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto &[id, h] : held_)
                if (h == Hold::kHeld) all.push_back(id);
        }
        LetGo(all, "console stopping");
        {
            std::unique_lock<std::mutex> lock(mu_);
            // Waits for each Released, but no longer than a lease less its margin, 6 s for a lease
            // of 10 s.
            cv_.wait_for(lock, s_.lease - margin_, [&] {
                for (auto &[id, h] : held_)
                    if (h == Hold::kReleasing) return false;
                return true;
            });
        }
        running_ = false;
        // The rounds thread uses db_, so it has to end before the statements below.
        if (rounds_.joinable()) rounds_.join();
        if (watch_.joinable()) watch_.join();
    }
    if (!db_) return;  // never joined
    // Only what was let go is handed back; the rest lapses in its time.
    std::vector<int> released;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &[id, h] : held_)
            if (h == Hold::kReleased) released.push_back(id);
    }
    db_->Exec(
        "UPDATE terminals SET holder = NULL, lease_until = NULL, connected = false "
        "WHERE holder = $1 AND id = ANY($2::int[])",
        {s_.node, IntArray(released)});
    // The instance test leaves the row alone if another console has taken the name. Marked
    // stopped, the name can be registered again without waiting out the lease.
    db_->Exec("UPDATE nodes SET stopped = true WHERE name = $1 AND instance = $2",
              {s_.node, instance_});
    db_->Exec("SELECT pg_notify($1, 'leases')", {std::string(kChannel)});
}

// Ends the threads without callbacks and without writing to the database. With stopped_ set, the
// destructor's Stop does nothing either, so other nodes get the terminals only when the leases
// lapse.
void Fleet::Abandon() {
    stopped_ = true;
    running_ = false;
    if (rounds_.joinable()) rounds_.join();
    if (watch_.joinable()) watch_.join();
    // Gone with the process: the rows alone still name it.
    std::lock_guard<std::mutex> lock(mu_);
    held_.clear();
}

std::vector<FleetTerminal> Fleet::List() {
    std::lock_guard<std::mutex> lock(mu_);
    return list_;
}

std::vector<NodeView> Fleet::Nodes() {
    std::lock_guard<std::mutex> lock(mu_);
    return nodes_;
}

// Leaves out terminals that are being released, although their leases may still be renewed.
std::set<int> Fleet::Held() {
    std::lock_guard<std::mutex> lock(mu_);
    std::set<int> out;
    for (auto &[id, h] : held_)
        if (h == Hold::kHeld) out.insert(id);
    return out;
}

// Answers from the last Refresh, so it can lag behind the database. Empty means either no holder
// or an unknown id.
std::string Fleet::Holder(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const FleetTerminal &t : list_)
        if (t.id == id) return t.holder;
    return {};
}

std::string Fleet::NodeUrl(const std::string &node) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const NodeView &n : nodes_)
        if (n.name == node) return n.url;
    return {};
}

Fleet::Clock::time_point Fleet::Deadline() {
    std::lock_guard<std::mutex> lock(mu_);
    return deadline_;
}

}  // namespace yrconsole

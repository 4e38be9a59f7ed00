#include "pg_index.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "pg_schema.h"

namespace yrconsole {
namespace {

constexpr const char *kColumns =
    "id, terminal, line, start, duration, direction, number, format, size, sha256, path, remote";

// Indexed once whichever node inserts it; the pending row goes with it in the
// same statement, also when another node indexed it first.
constexpr const char *kInsert =
    "WITH ins AS (INSERT INTO recordings(terminal, remote, line, start, duration, direction,"
    " number, format, size, sha256, path) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)"
    " ON CONFLICT DO NOTHING RETURNING id),"
    " del AS (DELETE FROM pending WHERE terminal = $1 AND remote = $2 AND (EXISTS (SELECT 1 FROM"
    " ins) OR EXISTS (SELECT 1 FROM recordings WHERE terminal = $1 AND remote = $2)))"
    " SELECT id FROM ins";

constexpr const char *kAddPending =
    "INSERT INTO pending(terminal, remote, line, start, duration, direction, number, format,"
    " size) SELECT $1, x.remote, x.line, x.start, x.duration, x.direction, x.number, x.format,"
    " x.size FROM json_to_recordset($2::json) AS x(remote text, line int, start bigint,"
    " duration int, direction text, number text, format text, size bigint)"
    " WHERE NOT EXISTS (SELECT 1 FROM recordings r WHERE r.terminal = $1 AND r.remote = x.remote)"
    " ON CONFLICT DO NOTHING";

constexpr const char *kAddOnePending =
    "INSERT INTO pending(terminal, remote, line, start, duration, direction, number, format,"
    " size) SELECT $1::text, $2::text, $3::int, $4::bigint, $5::int, $6::text, $7::text,"
    " $8::text, $9::bigint WHERE NOT EXISTS (SELECT 1 FROM recordings WHERE terminal = $1 AND"
    " remote = $2) ON CONFLICT DO NOTHING";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t Int(const std::optional<std::string> &v) {
    if (!v || v->empty()) return 0;
    return std::strtoll(v->c_str(), nullptr, 10);
}

RecordingRow RowOf(const std::vector<std::optional<std::string>> &c) {
    RecordingRow r;
    r.id = Int(c[0]);
    r.terminal = c[1].value_or("");
    r.line = static_cast<int>(Int(c[2]));
    r.start = Int(c[3]);
    r.duration = static_cast<int>(Int(c[4]));
    r.direction = c[5].value_or("");
    r.number = c[6].value_or("");
    r.format = c[7].value_or("");
    r.size = Int(c[8]);
    r.sha256 = c[9].value_or("");
    r.path = c[10].value_or("");
    r.remote = c[11].value_or("");
    return r;
}

std::vector<PgConn::Param> RowParams(const RecordingRow &r) {
    return {r.terminal,
            r.remote,
            std::to_string(r.line),
            std::to_string(r.start),
            std::to_string(r.duration),
            r.direction,
            r.number,
            r.format,
            std::to_string(r.size),
            r.sha256,
            r.path};
}

// A piece of a number as a LIKE pattern that matches it literally.
std::string Contains(const std::string &piece) {
    std::string p = "%";
    for (char c : piece) {
        if (c == '%' || c == '_' || c == '\\') p += '\\';
        p += c;
    }
    return p + "%";
}

// The database did not answer, as opposed to refusing the statement.
bool Away(const PgConn::Result &r, PgConn &c) {
    if (!c.Healthy() || r.sqlstate.empty()) return true;
    return r.sqlstate.compare(0, 2, "08") == 0 ||  // connection exceptions
           r.sqlstate == "57014" ||                // statement timeout
           r.sqlstate.compare(0, 3, "57P") == 0;   // the server shutting down
}

}  // namespace

// A connection of the pool, taken for one statement.
class PgIndex::Borrowed {
  public:
    explicit Borrowed(PgIndex &ix) : ix_(ix) {
        std::unique_lock<std::mutex> lock(ix_.pool_mu_);
        ix_.pool_cv_.wait(lock, [&] {
            for (Slot &s : ix_.pool_)
                if (!s.busy) return true;
            return false;
        });
        for (Slot &s : ix_.pool_)
            if (!s.busy) {
                slot_ = &s;
                break;
            }
        slot_->busy = true;
    }
    ~Borrowed() {
        {
            std::lock_guard<std::mutex> lock(ix_.pool_mu_);
            slot_->busy = false;
        }
        ix_.pool_cv_.notify_one();
    }
    PgConn &conn() { return *slot_->conn; }

  private:
    PgIndex &ix_;
    Slot *slot_ = nullptr;
};

std::unique_ptr<PgIndex> PgIndex::Open(const std::string &uri, const std::string &outbox_path,
                                       std::string *error) {
    std::unique_ptr<PgIndex> ix(new PgIndex());
    ix->shown_ = RedactUri(uri);
    for (int i = 0; i < kPoolSize; ++i) {
        Slot s;
        s.conn = PgConn::Open(uri, error);
        if (!s.conn) return nullptr;
        if (i == 0) {
            if (!MigratePg(*s.conn, ix->shown_, error)) return nullptr;
            ix->trigrams_ = EnsureNumberTrigrams(*s.conn);
        }
        ix->pool_.push_back(std::move(s));
    }
    ix->outbox_ = SqliteIndex::Open(outbox_path, error);
    if (!ix->outbox_) return nullptr;
    ix->outbox_rows_ = ix->outbox_->RowCount();
    if (ix->outbox_rows_ > 0) ix->FlushOutbox();
    ix->copier_ = std::thread([p = ix.get()] { p->CopierLoop(); });
    return ix;
}

PgIndex::~PgIndex() {
    {
        std::lock_guard<std::mutex> lock(copier_mu_);
        stop_ = true;
    }
    copier_cv_.notify_all();
    if (copier_.joinable()) copier_.join();
}

bool PgIndex::Reconnect(PgConn &c) {
    // One reconnect per kRetryAfter for the whole pool, so a database that
    // is away costs each caller a quick refusal, not a wait.
    int64_t now = NowMs(), next = next_try_ms_.load();
    bool mine = now >= next && next_try_ms_.compare_exchange_strong(
                                   next, now + std::chrono::milliseconds(kRetryAfter).count());
    if (!mine || !c.Reset()) return false;
    next_try_ms_ = 0;  // it is back: the others reconnect at once
    return true;
}

PgConn::Result PgIndex::Run(const std::string &sql, const Params &params, bool *away) {
    Borrowed b(*this);
    PgConn &c = b.conn();
    PgConn::Result r;
    if (away) *away = false;
    if (!c.Healthy() && !Reconnect(c)) {
        if (away) *away = true;
        reachable_ = false;
        r.error = "database " + shown_ + " is unreachable";
        return r;
    }
    r = c.Exec(sql, params);
    if (!r.ok && !away && !c.Healthy() && Reconnect(c)) {
        // The connection broke under the statement (a restarted server):
        // a statement that may run twice is tried once more at once.
        r = c.Exec(sql, params);
    }
    bool gone = !r.ok && Away(r, c);
    if (away) *away = gone;
    reachable_ = !gone;
    return r;
}

bool PgIndex::Indexed(const std::string &terminal, const std::string &remote) {
    if (outbox_rows_ > 0 && outbox_->Indexed(terminal, remote)) return true;
    auto r =
        Run("SELECT 1 FROM recordings WHERE terminal = $1 AND remote = $2", {terminal, remote});
    return r.ok && !r.rows.empty();
}

bool PgIndex::PathTaken(const std::string &path) {
    if (outbox_rows_ > 0 && outbox_->PathTaken(path)) return true;
    auto r = Run("SELECT 1 FROM recordings WHERE path = $1", {path});
    // Unknown counts as taken: the file then gets a name of its own rather
    // than possibly replacing another recording's.
    return !r.ok || !r.rows.empty();
}

bool PgIndex::AddPending(const std::string &terminal, const CatalogueEntry &e) {
    return AddPending(terminal, std::vector<CatalogueEntry>{e}) == 1;
}

int PgIndex::AddPending(const std::string &terminal, const std::vector<CatalogueEntry> &entries) {
    if (entries.empty()) return 0;
    nlohmann::json rows = nlohmann::json::array();
    for (const CatalogueEntry &e : entries)
        rows.push_back({{"remote", e.remote},
                        {"line", e.line},
                        {"start", e.start},
                        {"duration", e.duration},
                        {"direction", e.direction},
                        {"number", e.number},
                        {"format", e.format},
                        {"size", e.size}});
    int64_t added = 0;
    bool stored = true;
    std::string text;
    try {
        text = rows.dump();
    } catch (const nlohmann::json::exception &) {
        text.clear();  // not UTF-8: one statement per entry below
    }
    if (!text.empty()) {
        auto r = Run(kAddPending, {terminal, text});
        stored = r.ok;
        added = r.affected;
    } else {
        for (const CatalogueEntry &e : entries) {
            auto r = Run(kAddOnePending, {terminal, e.remote, std::to_string(e.line),
                                          std::to_string(e.start), std::to_string(e.duration),
                                          e.direction, e.number, e.format, std::to_string(e.size)});
            stored = stored && r.ok;
            added += r.affected;
        }
    }
    std::lock_guard<std::mutex> lock(known_mu_);
    if (stored)
        unsure_.erase(terminal);
    else
        unsure_.insert(terminal);
    return static_cast<int>(added);
}

std::vector<CatalogueEntry> PgIndex::Pending(const std::string &terminal) {
    auto r =
        Run("SELECT remote, start, duration, line, direction, number, format, size FROM pending"
            " WHERE terminal = $1 ORDER BY start, remote COLLATE \"C\"",
            {terminal});
    std::vector<CatalogueEntry> out;
    for (const auto &c : r.rows) {
        CatalogueEntry e;
        e.remote = c[0].value_or("");
        e.start = Int(c[1]);
        e.duration = static_cast<int>(Int(c[2]));
        e.line = static_cast<int>(Int(c[3]));
        e.direction = c[4].value_or("");
        e.number = c[5].value_or("");
        e.format = c[6].value_or("");
        e.size = Int(c[7]);
        out.push_back(std::move(e));
    }
    return out;
}

void PgIndex::RemovePending(const std::string &terminal, const std::string &remote) {
    // Lost while the database is away: the entry is met again in a later
    // catalogue and removed then.
    Run("DELETE FROM pending WHERE terminal = $1 AND remote = $2", {terminal, remote});
}

int64_t PgIndex::Insert(const RecordingRow &r) {
    bool away = false;
    auto res = Run(kInsert, RowParams(r), &away);
    if (res.ok) {
        if (outbox_rows_ > 0) Tick();
        return res.rows.empty() ? 0 : Int(res.rows[0][0]);
    }
    if (!away) return 0;
    // The file is whole and in the archive: its row waits here. Copied in
    // with ON CONFLICT DO NOTHING, so a row that did reach the database
    // before the answer was lost is not indexed twice.
    int64_t id = outbox_->Insert(r);
    if (id != 0) ++outbox_rows_;
    return id;
}

std::vector<RecordingRow> PgIndex::Search(const SearchQuery &q) {
    // Fixed pieces chosen by which filters are set; every value is bound.
    // The ids first, from the time index alone (its INCLUDE columns hold the
    // filters), then only their rows: a common piece of a number is found
    // without reading the rows it skips.
    Params p;
    auto arg = [&p](std::string v) {
        p.emplace_back(std::move(v));
        return "$" + std::to_string(p.size());
    };
    std::string sql = "SELECT id FROM recordings WHERE start >= " + arg(std::to_string(q.from)) +
                      " AND start <= " + arg(std::to_string(q.to));
    if (!q.terminal.empty()) sql += " AND terminal = " + arg(q.terminal);
    if (q.line >= 0) sql += " AND line = " + arg(std::to_string(q.line));
    if (!q.number.empty()) sql += " AND number LIKE " + arg(Contains(q.number)) + " ESCAPE '\\'";
    if (q.before_id > 0) {
        // A bound row that is gone: everything up to the range's end with a
        // smaller id still follows in order.
        std::string id = arg(std::to_string(q.before_id));
        sql += " AND (start, id) < (coalesce((SELECT b.start FROM recordings b WHERE b.id = " + id +
               "), " + arg(std::to_string(q.to)) + "), " + id + ")";
    }
    sql = std::string("SELECT ") + kColumns + " FROM recordings WHERE id IN (" + sql +
          " ORDER BY start DESC, id DESC LIMIT " + arg(std::to_string(LimitOf(q))) +
          ") ORDER BY start DESC, id DESC";
    std::vector<RecordingRow> out;
    for (const auto &row : Run(sql, p).rows) out.push_back(RowOf(row));
    return out;
}

std::optional<RecordingRow> PgIndex::Get(int64_t id) {
    auto r = Run(std::string("SELECT ") + kColumns + " FROM recordings WHERE id = $1",
                 {std::to_string(id)});
    if (r.rows.empty()) return std::nullopt;
    return RowOf(r.rows[0]);
}

int64_t PgIndex::LastStart(const std::string &terminal) {
    auto r = Run("SELECT last_start FROM seen WHERE terminal = $1", {terminal});
    std::lock_guard<std::mutex> lock(known_mu_);
    if (!r.ok) {
        auto it = last_start_.find(terminal);
        return it == last_start_.end() ? 0 : it->second;
    }
    int64_t v = r.rows.empty() ? 0 : Int(r.rows[0][0]);
    last_start_[terminal] = v;
    return v;
}

void PgIndex::NoteStart(const std::string &terminal, int64_t start) {
    {
        // Entries of that catalogue were not stored: it is read from the old
        // mark again.
        std::lock_guard<std::mutex> lock(known_mu_);
        if (unsure_.count(terminal)) return;
    }
    auto r = Run(
        "INSERT INTO seen(terminal, last_start) VALUES ($1, $2) ON CONFLICT (terminal) DO UPDATE"
        " SET last_start = greatest(seen.last_start, excluded.last_start) RETURNING last_start",
        {terminal, std::to_string(start)});
    if (r.ok && !r.rows.empty()) {
        std::lock_guard<std::mutex> lock(known_mu_);
        last_start_[terminal] = Int(r.rows[0][0]);
    }
}

void PgIndex::Counts(const std::string &terminal, int64_t *archived, int64_t *pending) {
    auto r =
        Run("SELECT (SELECT count(*) FROM recordings WHERE terminal = $1),"
            " (SELECT count(*) FROM pending WHERE terminal = $1)",
            {terminal});
    std::lock_guard<std::mutex> lock(known_mu_);
    auto &known = counts_[terminal];
    if (r.ok && !r.rows.empty()) known = {Int(r.rows[0][0]), Int(r.rows[0][1])};
    *archived = known.first;
    *pending = known.second;
}

void PgIndex::Tick() {
    {
        std::lock_guard<std::mutex> lock(copier_mu_);
        woken_ = true;
    }
    copier_cv_.notify_all();
}

int64_t PgIndex::FlushOutbox() {
    std::lock_guard<std::mutex> lock(flush_mu_);
    SearchQuery q;
    q.from = std::numeric_limits<int64_t>::min();
    q.limit = kMaxLimit;
    for (bool progress = true; progress;) {
        progress = false;
        for (const RecordingRow &row : outbox_->Search(q)) {
            bool away = false;
            if (Run(kInsert, RowParams(row), &away).ok) {
                progress = outbox_->Remove(row.id) || progress;
            } else if (away) {
                break;
            }
            // Refused for good (say, text the database cannot hold): it stays
            // in the outbox and the others go on.
        }
    }
    return outbox_rows_ = outbox_->RowCount();
}

void PgIndex::CopierLoop() {
    std::unique_lock<std::mutex> lock(copier_mu_);
    while (!stop_) {
        copier_cv_.wait_for(lock, kRetryAfter, [&] { return stop_ || woken_; });
        if (stop_) break;
        woken_ = false;
        if (outbox_rows_ == 0) continue;
        lock.unlock();
        FlushOutbox();
        lock.lock();
    }
}

}  // namespace yrconsole

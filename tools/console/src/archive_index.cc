// The index's schema, its version check and its statements.
#include "archive_index.h"

#include <algorithm>

namespace yrconsole {

namespace {

// Keeps the archived recordings, the queue of those still to fetch and the latest start per
// terminal in one SQLite database. An entry comes in through AddPending, is read back by Pending,
// and Insert moves it to recordings in one transaction; Search picks one of two query shapes by
// estimated cost. Public methods that use an open index lock mu_, and helpers such as
// AddPendingLocked and ByTrigrams rely on that lock. As std::mutex is not recursive, a method
// holding it must not call another that takes it.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS recordings(id INTEGER PRIMARY KEY, terminal TEXT NOT NULL,"
    " remote TEXT NOT NULL, line INTEGER NOT NULL, start INTEGER NOT NULL,"
    " duration INTEGER NOT NULL, direction TEXT NOT NULL, number TEXT NOT NULL,"
    " format TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, path TEXT NOT NULL,"
    " UNIQUE(terminal, remote))",
    // Start and id lead, so "start DESC, id DESC" walks an index backwards;
    // the number in it lets a time range be searched for a piece of a number
    // without reading the table.
    "CREATE INDEX IF NOT EXISTS recordings_start ON recordings(start, id, number)",
    "CREATE INDEX IF NOT EXISTS recordings_terminal_start ON recordings(terminal, start, id, "
    "number)",
    "CREATE INDEX IF NOT EXISTS recordings_number ON recordings(number)",
    // One file, one row.
    "CREATE UNIQUE INDEX IF NOT EXISTS recordings_path ON recordings(path)",
    // The trigrams of every number, for searches by a piece of a number.
    "CREATE VIRTUAL TABLE IF NOT EXISTS numbers USING fts5(number, content='recordings',"
    " content_rowid='id', tokenize='trigram case_sensitive 1')",
    // Kept by the database itself, so no way of adding a row can miss them.
    "CREATE TRIGGER IF NOT EXISTS recordings_numbers_add AFTER INSERT ON recordings BEGIN"
    " INSERT INTO numbers(rowid, number) VALUES (new.id, new.number); END",
    "CREATE TRIGGER IF NOT EXISTS recordings_numbers_drop AFTER DELETE ON recordings BEGIN"
    " INSERT INTO numbers(numbers, rowid, number) VALUES ('delete', old.id, old.number); END",
    "CREATE TRIGGER IF NOT EXISTS recordings_numbers_change AFTER UPDATE OF number ON recordings"
    " BEGIN INSERT INTO numbers(numbers, rowid, number) VALUES ('delete', old.id, old.number);"
    " INSERT INTO numbers(rowid, number) VALUES (new.id, new.number); END",
    "CREATE TABLE IF NOT EXISTS pending(terminal TEXT NOT NULL, remote TEXT NOT NULL,"
    " line INTEGER NOT NULL, start INTEGER NOT NULL, duration INTEGER NOT NULL,"
    " direction TEXT NOT NULL, number TEXT NOT NULL, format TEXT NOT NULL,"
    " size INTEGER NOT NULL, UNIQUE(terminal, remote))",
    "CREATE TABLE IF NOT EXISTS seen(terminal TEXT PRIMARY KEY, last_start INTEGER NOT NULL)",
};

// RowOf reads by position, so this order and its indexes (id 0 to remote 11) must change together.
constexpr const char *kColumns =
    "id, terminal, line, start, duration, direction, number, format, size, sha256, path, remote";

std::string Column(sqlite3_stmt *s, int i) {
    const unsigned char *t = sqlite3_column_text(s, i);
    // SQL NULL comes back as a null pointer, from which a std::string must not be built.
    return t ? reinterpret_cast<const char *>(t) : "";
}

// The statement must stand on a row, that is, Row() has just returned true. Text is copied because
// SQLite's pointers end with the next step or reset.
RecordingRow RowOf(sqlite3_stmt *s) {
    RecordingRow r;
    r.id = sqlite3_column_int64(s, 0);
    r.terminal = Column(s, 1);
    r.line = sqlite3_column_int(s, 2);
    r.start = sqlite3_column_int64(s, 3);
    r.duration = sqlite3_column_int(s, 4);
    r.direction = Column(s, 5);
    r.number = Column(s, 6);
    r.format = Column(s, 7);
    r.size = sqlite3_column_int64(s, 8);
    r.sha256 = Column(s, 9);
    r.path = Column(s, 10);
    r.remote = Column(s, 11);
    return r;
}

void Text(sqlite3_stmt *s, int i, const std::string &v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy; callers also pass temporaries, such as the
    // result of Phrase, that are gone before the statement is stepped.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

// A cached statement, reset and unbound when the scope ends.
class SqliteIndex::Statement {
  public:
    // Equal SQL gives the same cached handle, so two Statements with the same text must not be
    // alive at once: they would share position and bindings.
    Statement(SqliteIndex &ix, const std::string &sql) : s_(ix.Prepared(sql)) {}
    ~Statement() {
        if (s_) {
            // Without the reset, a SELECT left after its first row would keep its read transaction
            // open. Clearing the bindings keeps old values out of the next use.
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    sqlite3_stmt *get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }
    // False means no more rows, an error or a statement that was not prepared, without telling
    // which.
    bool Row() { return s_ && sqlite3_step(s_) == SQLITE_ROW; }
    // A broken UNIQUE or NOT NULL rule ends the step with an error code, so it gives false here.
    bool Done() { return s_ && sqlite3_step(s_) == SQLITE_DONE; }

  private:
    sqlite3_stmt *s_;
};

std::unique_ptr<SqliteIndex> SqliteIndex::Open(const std::string &path, std::string *error) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It carries the message and
        // has to be closed; closing a null one does nothing.
        if (error) *error = "index " + path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return nullptr;
    }
    // From here on ix owns the handle, so each early return below closes the database, and closing
    // rolls back a transaction still open.
    std::unique_ptr<SqliteIndex> ix(new SqliteIndex(db));
    // While another connection holds the lock, statements retry for up to 5 s before they fail as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    int version = -1;
    {
        // The inner block resets this read before the journal mode is changed and the transaction
        // begins.
        Statement s(*ix, "PRAGMA user_version");
        // A new database reports 0, so version stays -1 only when the read itself failed.
        if (s.Row()) version = sqlite3_column_int(s.get(), 0);
    }
    // Checked before anything is written, so a database with a newer schema is left as it was.
    if (version < 0 || version > kSchemaVersion) {
        if (error)
            *error =
                "index " + path +
                (version < 0 ? ": not a readable SQLite database"
                             : ": made by a newer yrconsole (schema " + std::to_string(version) +
                                   ", this one knows " + std::to_string(kSchemaVersion) + ")");
        return nullptr;
    }
    // The journal mode cannot be switched to WAL inside a transaction, so it comes before BEGIN.
    // With WAL, synchronous=NORMAL may lose the last commits in a power cut but keeps the database
    // consistent.
    if (!ix->Exec("PRAGMA journal_mode=WAL") || !ix->Exec("PRAGMA synchronous=NORMAL") ||
        !ix->Exec("BEGIN")) {
        if (error) *error = "index " + path + ": " + sqlite3_errmsg(db);
        return nullptr;
    }
    // Each statement says IF NOT EXISTS, so the whole list runs at every opening and leaves
    // existing tables alone.
    for (const char *sql : kSchema)
        if (!ix->Exec(sql)) {
            if (error) *error = "index " + path + ": " + sqlite3_errmsg(db);
            return nullptr;
        }
    std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (!ix->Exec(set.c_str()) || !ix->Exec("COMMIT")) {
        if (error) *error = "index " + path + ": " + sqlite3_errmsg(db);
        return nullptr;
    }
    return ix;
}

SqliteIndex::~SqliteIndex() {
    // Statements go first: sqlite3_close refuses to close a connection that still has prepared
    // ones.
    for (auto &[sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
}

bool SqliteIndex::Exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt *SqliteIndex::Prepared(const std::string &sql) {
    // A linear search will do, as values are bound and not written into the text. SearchSql, for
    // one, can make only 24 texts: 16 for the walk by its four optional filters, 8 for the trigram
    // way by three.
    for (auto &[text, s] : cache_)
        if (text == sql) return s;
    sqlite3_stmt *s = nullptr;
    // The flag tells SQLite that the statement will be kept for long. A failed preparation is not
    // cached, so the next call tries again.
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK)
        return nullptr;
    cache_.emplace_back(sql, s);
    return s;
}

bool SqliteIndex::Indexed(const std::string &terminal, const std::string &remote) {
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, "SELECT 1 FROM recordings WHERE terminal=?1 AND remote=?2");
    if (!s) return false;
    Text(s.get(), 1, terminal);
    Text(s.get(), 2, remote);
    return s.Row();
}

// Another recording can take the path between this answer and Insert; the unique index on path
// then makes Insert return 0.
bool SqliteIndex::PathTaken(const std::string &path) {
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, "SELECT 1 FROM recordings WHERE path=?1");
    if (!s) return false;
    Text(s.get(), 1, path);
    return s.Row();
}

bool SqliteIndex::AddPending(const std::string &terminal, const CatalogueEntry &e) {
    std::lock_guard<std::mutex> lock(mu_);
    return AddPendingLocked(terminal, e);
}

int SqliteIndex::AddPending(const std::string &terminal,
                            const std::vector<CatalogueEntry> &entries) {
    std::lock_guard<std::mutex> lock(mu_);
    // IMMEDIATE takes the write lock at the start, so a busy database shows here and not halfway
    // through. One transaction also means one commit for the whole list.
    if (!Exec("BEGIN IMMEDIATE")) return 0;
    int added = 0;
    // Of 10 entries with 3 archived and 2 already pending, 5 are counted.
    for (const CatalogueEntry &e : entries) added += AddPendingLocked(terminal, e) ? 1 : 0;
    if (!Exec("COMMIT")) {
        // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail.
        Exec("ROLLBACK");
        return 0;
    }
    return added;
}

bool SqliteIndex::AddPendingLocked(const std::string &terminal, const CatalogueEntry &e) {
    // Two rules keep duplicates out: OR IGNORE skips what is already pending, by UNIQUE(terminal,
    // remote), and NOT EXISTS skips what is already archived.
    Statement s(*this,
                "INSERT OR IGNORE INTO pending(terminal, remote, line, start, duration, direction,"
                " number, format, size) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 WHERE NOT"
                " EXISTS (SELECT 1 FROM recordings WHERE terminal=?1 AND remote=?2)");
    if (!s) return false;
    Text(s.get(), 1, terminal);
    Text(s.get(), 2, e.remote);
    sqlite3_bind_int(s.get(), 3, e.line);
    sqlite3_bind_int64(s.get(), 4, e.start);
    sqlite3_bind_int(s.get(), 5, e.duration);
    Text(s.get(), 6, e.direction);
    Text(s.get(), 7, e.number);
    Text(s.get(), 8, e.format);
    sqlite3_bind_int64(s.get(), 9, e.size);
    // An ignored row also ends in SQLITE_DONE; only the change count shows whether one was added.
    return s.Done() && sqlite3_changes(db_) > 0;
}

std::vector<CatalogueEntry> SqliteIndex::Pending(const std::string &terminal) {
    std::lock_guard<std::mutex> lock(mu_);
    // Oldest first, with remote settling equal starts so the order is the same each time. The
    // columns are in an order of their own, not that of kColumns.
    Statement s(*this,
                "SELECT remote, start, duration, line, direction, number, format, size FROM"
                " pending WHERE terminal=?1 ORDER BY start, remote");
    std::vector<CatalogueEntry> out;
    if (!s) return out;
    Text(s.get(), 1, terminal);
    while (s.Row()) {
        CatalogueEntry e;
        e.remote = Column(s.get(), 0);
        e.start = sqlite3_column_int64(s.get(), 1);
        e.duration = sqlite3_column_int(s.get(), 2);
        e.line = sqlite3_column_int(s.get(), 3);
        e.direction = Column(s.get(), 4);
        e.number = Column(s.get(), 5);
        e.format = Column(s.get(), 6);
        e.size = sqlite3_column_int64(s.get(), 7);
        out.push_back(std::move(e));
    }
    return out;
}

// Insert deletes the pending row itself, so this is for an entry that leaves the queue without
// being archived.
void SqliteIndex::RemovePending(const std::string &terminal, const std::string &remote) {
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, "DELETE FROM pending WHERE terminal=?1 AND remote=?2");
    if (!s) return;
    Text(s.get(), 1, terminal);
    Text(s.get(), 2, remote);
    s.Done();
}

int64_t SqliteIndex::Insert(const RecordingRow &r) {
    std::lock_guard<std::mutex> lock(mu_);
    // The new recording and the removal of its pending row share one transaction, so a crash
    // between them cannot leave the entry in both tables.
    if (!Exec("BEGIN IMMEDIATE")) return 0;
    int64_t id = 0;
    {
        Statement s(*this,
                    "INSERT INTO recordings(terminal, remote, line, start, duration, direction,"
                    " number, format, size, sha256, path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8,"
                    " ?9, ?10, ?11)");
        if (s) {
            Text(s.get(), 1, r.terminal);
            Text(s.get(), 2, r.remote);
            sqlite3_bind_int(s.get(), 3, r.line);
            sqlite3_bind_int64(s.get(), 4, r.start);
            sqlite3_bind_int(s.get(), 5, r.duration);
            Text(s.get(), 6, r.direction);
            Text(s.get(), 7, r.number);
            Text(s.get(), 8, r.format);
            sqlite3_bind_int64(s.get(), 9, r.size);
            Text(s.get(), 10, r.sha256);
            Text(s.get(), 11, r.path);
            // The ids SQLite assigns here start at 1, which leaves 0 to mean failure, as when the
            // path or the terminal's remote name is already in the table.
            if (s.Done()) id = sqlite3_last_insert_rowid(db_);
        }
    }
    if (id != 0) {
        Statement d(*this, "DELETE FROM pending WHERE terminal=?1 AND remote=?2");
        Text(d.get(), 1, r.terminal);
        Text(d.get(), 2, r.remote);
        // Deleting no row still counts as done, so a recording that was not pending can be
        // inserted too.
        if (!d.Done()) id = 0;
    }
    if (id == 0 || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        return 0;
    }
    return id;
}

// Chooses the query shape: true for the trigram index, false for the walk through the time range.
// It runs statements of its own, so the caller must hold mu_.
bool SqliteIndex::ByTrigrams(const SearchQuery &q, int limit) {
    // Trigrams need three characters; shorter pieces are in most numbers.
    if (q.number.size() < 3) return false;
    // The inner LIMIT stops the count at kMatchCount, so a very common piece does not cost a full
    // count.
    Statement c(*this,
                "SELECT count(*) FROM (SELECT 1 FROM numbers WHERE numbers MATCH ?1 LIMIT ?2)");
    // Each of these alone is a look at one end of an index.
    Statement r(*this,
                "SELECT (SELECT min(start) FROM recordings), (SELECT max(start) FROM recordings),"
                " (SELECT max(id) FROM recordings)");
    if (!c || !r || !r.Row()) return false;
    Text(c.get(), 1, Phrase(q.number));
    sqlite3_bind_int(c.get(), 2, kMatchCount);
    if (!c.Row()) return false;
    double matches = sqlite3_column_int(c.get(), 0);
    // At the limit the true number is unknown and may be far larger, so the walk is taken.
    if (matches >= kMatchCount) return false;
    // What the walk through the time range reads: the rows of the range (a
    // share of all by its length), or fewer when matches come soon enough.
    // The trigram way reads each match once, at a few times the cost.
    double lo = static_cast<double>(sqlite3_column_int64(r.get(), 0));
    double hi = static_cast<double>(sqlite3_column_int64(r.get(), 1));
    // The highest id stands in for the row count, which would need a full scan. After deletions it
    // can be too high, which is good enough for an estimate.
    double rows = static_cast<double>(sqlite3_column_int64(r.get(), 2));
    // Cut to the times really present, so a query open towards the future does not count empty
    // time.
    double from = std::max(lo, static_cast<double>(q.from));
    double to = std::min(hi, static_cast<double>(q.to));
    // With starts from 0 to 1000, 50000 rows and a query from 900 on, the share is 0.1, or 5000
    // rows. When all rows have one start, the division by zero is avoided and all are counted.
    double in_range = hi > lo ? rows * std::clamp((to - from) / (hi - lo), 0.0, 1.0) : rows;
    // Matches are taken as evenly spread: 100 among 50000 rows with a limit of 50 fill the page
    // after 25000 rows. The range's 5000 is smaller and wins, so trigrams are chosen if 100 *
    // kMatchCost is below 5000.
    double walk = std::min(in_range, limit * rows / std::max(matches, 1.0));
    return matches * kMatchCost < walk;
}

std::string SqliteIndex::Phrase(const std::string &part) {
    // One quoted phrase: the text's own quotes doubled, no query syntax left.
    std::string p = "\"";
    for (char c : part) {
        // The piece 12"3 becomes "12""3", which FTS5 reads as one phrase with a quote in it.
        if (c == '"') p += '"';
        p += c;
    }
    return p + "\"";
}

std::string SqliteIndex::SearchSql(const SearchQuery &q, bool rare) {
    // The statement is made of fixed pieces chosen by which filters are set;
    // every value is bound, no text of the query reaches the SQL. A piece of
    // a number that few recordings have is found by its trigrams and the few
    // sorted; a common one by walking the time range newest first, where
    // matches come soon.
    std::string sql = std::string("SELECT ") + kColumns + " FROM recordings WHERE ";
    // The unary plus keeps SQLite from using an index on that column, so the query starts from the
    // few matching ids and not from the time range. The plus on terminal below does the same.
    if (rare)
        sql +=
            "id IN (SELECT rowid FROM numbers WHERE numbers MATCH ?9) AND +start >= ?1 AND"
            " +start <= ?2";
    else
        sql += "start >= ?1 AND start <= ?2";
    if (!q.terminal.empty()) sql += rare ? " AND +terminal = ?3" : " AND terminal = ?3";
    if (q.line >= 0) sql += " AND line = ?4";
    // instr compares literally, where LIKE would treat % and _ as wildcards. The trigram way needs
    // no such test, as MATCH has already found the piece.
    if (!q.number.empty() && !rare) sql += " AND instr(number, ?5) > 0";
    // Continues right after the last row shown: after start 500 and id 42 come rows of start 500
    // with a smaller id, then earlier starts. Rows added meanwhile do not shift the page, as they
    // would with OFFSET.
    if (q.before_id > 0) sql += " AND (start < ?7 OR (start = ?7 AND id < ?6))";
    // The id settles equal starts; without it the order among them would be open and paging could
    // skip or repeat rows.
    return sql + " ORDER BY start DESC, id DESC LIMIT ?8";
}

std::string SqliteIndex::Plan(const SearchQuery &q) {
    std::lock_guard<std::mutex> lock(mu_);
    // The same choice and the same SQL as in Search, so the plan shown is for the statement Search
    // would run.
    bool rare = ByTrigrams(q, LimitOf(q));
    std::string plan, sql = "EXPLAIN QUERY PLAN " + SearchSql(q, rare);
    sqlite3_stmt *s = nullptr;
    // Prepared outside the cache, so it has to be finalized by hand below.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return {};
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Column 3 of EXPLAIN QUERY PLAN holds the readable detail.
        const unsigned char *t = sqlite3_column_text(s, 3);
        plan += std::string(t ? reinterpret_cast<const char *>(t) : "") + "\n";
    }
    sqlite3_finalize(s);
    return plan;
}

std::vector<RecordingRow> SqliteIndex::Search(const SearchQuery &q) {
    int limit = LimitOf(q);
    std::lock_guard<std::mutex> lock(mu_);
    // Decided once and used for both the SQL and the bindings: the number is ?5 in one shape and
    // ?9 in the other.
    bool rare = ByTrigrams(q, limit);
    std::string sql = SearchSql(q, rare);
    std::vector<RecordingRow> out;
    int64_t before_start = 0;
    if (q.before_id > 0) {
        // The caller passes only the id of the last row it has; the start needed for the
        // comparison is looked up here.
        Statement b(*this, "SELECT start FROM recordings WHERE id=?1");
        if (!b) return out;
        sqlite3_bind_int64(b.get(), 1, q.before_id);
        // A bound row that is gone: everything up to the range's end with a
        // smaller id still follows in order.
        before_start = b.Row() ? sqlite3_column_int64(b.get(), 0) : q.to;
    }
    Statement s(*this, sql);
    if (!s) return out;
    sqlite3_bind_int64(s.get(), 1, q.from);
    sqlite3_bind_int64(s.get(), 2, q.to);
    // These conditions must stay equal to those in SearchSql. A parameter that is in the SQL but
    // not bound is NULL, no comparison with it is true, and the search would find nothing.
    if (!q.terminal.empty()) Text(s.get(), 3, q.terminal);
    if (q.line >= 0) sqlite3_bind_int(s.get(), 4, q.line);
    if (!q.number.empty() && !rare) Text(s.get(), 5, q.number);
    if (rare) Text(s.get(), 9, Phrase(q.number));
    if (q.before_id > 0) {
        sqlite3_bind_int64(s.get(), 6, q.before_id);
        sqlite3_bind_int64(s.get(), 7, before_start);
    }
    sqlite3_bind_int(s.get(), 8, limit);
    while (s.Row()) out.push_back(RowOf(s.get()));
    return out;
}

std::optional<RecordingRow> SqliteIndex::Get(int64_t id) {
    static const std::string sql =
        std::string("SELECT ") + kColumns + " FROM recordings WHERE id=?1";
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, sql);
    if (!s) return std::nullopt;
    sqlite3_bind_int64(s.get(), 1, id);
    if (!s.Row()) return std::nullopt;
    // The row is copied into the result before the Statement's destructor resets the handle.
    return RowOf(s.get());
}

bool SqliteIndex::Remove(int64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, "DELETE FROM recordings WHERE id=?1");
    if (!s) return false;
    sqlite3_bind_int64(s.get(), 1, id);
    // An unknown id deletes nothing and gives false. The delete trigger takes the number out of
    // the trigram index; the file at path is not touched here.
    return s.Done() && sqlite3_changes(db_) > 0;
}

int64_t SqliteIndex::RowCount() {
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, "SELECT count(*) FROM recordings");
    return s.Row() ? sqlite3_column_int64(s.get(), 0) : 0;
}

int64_t SqliteIndex::LastStart(const std::string &terminal) {
    std::lock_guard<std::mutex> lock(mu_);
    Statement s(*this, "SELECT last_start FROM seen WHERE terminal=?1");
    if (!s) return 0;
    Text(s.get(), 1, terminal);
    // 0 also stands for a terminal without a noted start.
    return s.Row() ? sqlite3_column_int64(s.get(), 0) : 0;
}

void SqliteIndex::NoteStart(const std::string &terminal, int64_t start) {
    std::lock_guard<std::mutex> lock(mu_);
    // max keeps the mark from going back: with 500 stored, noting 300 leaves 500, so starts may be
    // noted in any order.
    Statement s(*this,
                "INSERT INTO seen(terminal, last_start) VALUES (?1, ?2) ON CONFLICT(terminal)"
                " DO UPDATE SET last_start = max(last_start, excluded.last_start)");
    if (!s) return;
    Text(s.get(), 1, terminal);
    sqlite3_bind_int64(s.get(), 2, start);
    s.Done();
}

void SqliteIndex::Counts(const std::string &terminal, int64_t *archived, int64_t *pending) {
    std::lock_guard<std::mutex> lock(mu_);
    // Both statements can be alive together because their texts differ and so have separate
    // handles.
    Statement a(*this, "SELECT count(*) FROM recordings WHERE terminal=?1");
    Statement p(*this, "SELECT count(*) FROM pending WHERE terminal=?1");
    *archived = *pending = 0;
    // Both results are already 0 here, so the caller reads defined values after a failure too.
    // Neither pointer may be null.
    if (!a || !p) return;
    Text(a.get(), 1, terminal);
    Text(p.get(), 1, terminal);
    if (a.Row()) *archived = sqlite3_column_int64(a.get(), 0);
    if (p.Row()) *pending = sqlite3_column_int64(p.get(), 0);
}

}  // namespace yrconsole

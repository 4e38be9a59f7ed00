/*
 * Upgrades a PostgreSQL database one numbered step at a time and, separately, adds an optional
 * trigram index on recording numbers. kSteps holds the SQL of the steps, and the row in
 * yrconsole_schema says how far a database has come. MigratePg uses one transaction per step: it
 * takes the advisory lock, reads the version, applies the step if it is missing, stores the step's
 * number and commits. EnsureNumberTrigrams takes the same lock but leaves the version alone. It
 * indexes the recordings table, so MigratePg has to succeed first.
 */
#include "pg_schema.h"

#include <vector>

namespace yrconsole {
namespace {

// Taken by every migration; any fixed number no other program uses.
constexpr const char *kLock = "SELECT pg_advisory_xact_lock(7912734001)";

// Step N brings the schema from version N-1 to N. Append only: a step that
// ran somewhere is never changed.
const std::vector<std::vector<const char *>> kSteps = {
    {
        "CREATE TABLE recordings(id bigserial PRIMARY KEY, terminal text NOT NULL,"
        " remote text NOT NULL, line int NOT NULL, start bigint NOT NULL,"
        " duration int NOT NULL, direction text NOT NULL, number text NOT NULL,"
        " format text NOT NULL, size bigint NOT NULL, sha256 text NOT NULL,"
        " path text NOT NULL UNIQUE, UNIQUE(terminal, remote))",
        "CREATE INDEX recordings_start ON recordings(start DESC, id DESC)",
        "CREATE INDEX recordings_terminal_start ON recordings(terminal, start DESC, id DESC)",
        "CREATE TABLE pending(terminal text NOT NULL, remote text NOT NULL, line int NOT NULL,"
        " start bigint NOT NULL, duration int NOT NULL, direction text NOT NULL,"
        " number text NOT NULL, format text NOT NULL, size bigint NOT NULL,"
        " PRIMARY KEY(terminal, remote))",
        "CREATE TABLE seen(terminal text PRIMARY KEY, last_start bigint NOT NULL)",
        "CREATE TABLE nodes(name text PRIMARY KEY, url text NOT NULL, instance text NOT NULL,"
        " started timestamptz NOT NULL DEFAULT now(),"
        " heartbeat timestamptz NOT NULL DEFAULT now(), stopped boolean NOT NULL DEFAULT false)",
        "CREATE TABLE terminals(id serial PRIMARY KEY, host text NOT NULL, port int NOT NULL,"
        " name text NOT NULL, username text NOT NULL, secret bytea NOT NULL, holder text,"
        " lease_until timestamptz, lease_epoch bigint NOT NULL DEFAULT 0,"
        " connected boolean NOT NULL DEFAULT false, identity text NOT NULL DEFAULT '',"
        " version text NOT NULL DEFAULT '', line_count int NOT NULL DEFAULT 0,"
        " archived bigint NOT NULL DEFAULT 0, pending bigint NOT NULL DEFAULT 0,"
        " UNIQUE(host, port))",
    },
};

// Rolling back drops a half-run step and also releases the advisory lock, which lasts as long as
// the transaction. The result of the rollback is ignored so that the caller still reports the
// first failure.
bool Fail(PgConn &c, const std::string &message, std::string *error) {
    if (error) *error = message;
    c.Exec("ROLLBACK");
    return false;
}

}  // namespace

// The length of the list is the version number, so appending a step raises it with nothing else to
// edit.
int PgSchemaKnown() {
    return static_cast<int>(kSteps.size());
}

bool MigratePg(PgConn &c, const std::string &shown, std::string *error) {
    const int known = PgSchemaKnown();
    for (int step = 1; step <= known; ++step) {
        PgConn::Result r;
        // The order matters: the version is read only once the lock is held, so no other console
        // running this code can change it before this transaction ends. The version table is made
        // under the lock too, since two sessions racing on CREATE TABLE IF NOT EXISTS can still
        // collide.
        if (!(r = c.Exec("BEGIN")).ok || !(r = c.Exec(kLock)).ok ||
            !(r = c.Exec("CREATE TABLE IF NOT EXISTS yrconsole_schema(version int NOT NULL)")).ok ||
            !(r = c.Exec("SELECT coalesce(max(version), 0) FROM yrconsole_schema")).ok)
            return Fail(c, "database " + shown + ": " + r.error, error);
        // A version table without rows gives 0 through coalesce, so a new database starts at step
        // 1.
        int version = r.rows.empty() || !r.rows[0][0] ? 0 : std::stoi(*r.rows[0][0]);
        // With one step known, a stored version of 2 is refused here before any SQL of a step
        // runs.
        if (version > known)
            return Fail(c,
                        "database " + shown + " has yrconsole schema " + std::to_string(version) +
                            "; this yrconsole knows up to " + std::to_string(known) +
                            ": upgrade yrconsole",
                        error);
        // True for steps done long ago and for one another node finished while this one waited for
        // the lock. The commit lets the lock go before the next round.
        if (version >= step) {
            c.Exec("COMMIT");
            continue;
        }
        for (const char *sql : kSteps[step - 1])
            if (!(r = c.Exec(sql)).ok) return Fail(c, "database " + shown + ": " + r.error, error);
        // The row is replaced in the transaction that ran the step's SQL, so tables and version
        // change together or not at all.
        if (!(r = c.Exec("DELETE FROM yrconsole_schema")).ok ||
            !(r = c.Exec("INSERT INTO yrconsole_schema(version) VALUES ($1)",
                         {std::to_string(step)}))
                 .ok ||
            !(r = c.Exec("COMMIT")).ok)
            return Fail(c, "database " + shown + ": " + r.error, error);
    }
    return true;
}

bool EnsureNumberTrigrams(PgConn &c) {
    const char *has = "SELECT 1 FROM pg_indexes WHERE indexname = 'recordings_number_trgm'";
    PgConn::Result r = c.Exec(has);
    if (!r.ok) return false;
    if (!r.rows.empty()) return true;
    // A trusted extension, so the database's owner may make it; when that is
    // refused, searches for a piece of a number scan instead.
    if (!c.Exec("BEGIN").ok) return false;
    // The extension comes first because the index needs its gin_trgm_ops. PostgreSQL can roll back
    // both statements, so a refusal leaves nothing behind, and IF NOT EXISTS covers a node that
    // made them while this one waited.
    bool ok = c.Exec(kLock).ok && c.Exec("CREATE EXTENSION IF NOT EXISTS pg_trgm").ok &&
              c.Exec(
                   "CREATE INDEX IF NOT EXISTS recordings_number_trgm ON recordings"
                   " USING gin (number gin_trgm_ops)")
                  .ok;
    c.Exec(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

}  // namespace yrconsole

/*
 * Wraps one libpq connection behind calls that return copied results and error texts with the
 * password masked. Opening or resetting a connection ends in the same preparation step, which sets
 * the statement timeout and listens again on the remembered channels, because a new server session
 * starts without either. Statements and the session setup share one execution path, which refuses
 * to run on a connection known to be down. The connection string is kept for the object's lifetime
 * so that later errors can be searched for its password.
 */
#include "pg_conn.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace yrconsole {
namespace {

// Any scheme://, so even a mistyped scheme has its password covered.
bool IsUri(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' ||
                            s[i] == '.' || s[i] == '-'))
        ++i;
    // A key=value string such as "host=db" stops at '=' with i = 4, finds no "://" there and is
    // not a URI.
    return i > 0 && s.compare(i, 3, "://") == 0;
}

std::string PercentDecode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, so "50%" comes back
        // unchanged.
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Where the password values of `s` are: [begin, end) ranges, in order.
std::vector<std::pair<size_t, size_t>> PasswordSpans(const std::string &s) {
    std::vector<std::pair<size_t, size_t>> spans;
    if (IsUri(s)) {
        size_t rest = s.find("://") + 3;
        size_t query = s.find('?', rest);
        size_t head_end = query == std::string::npos ? s.size() : query;
        // The last '@' before the query ends the user info, so a password
        // holding an unencoded '/' or '@' is still covered.
        size_t at = s.rfind('@', head_end == 0 ? 0 : head_end - 1);
        if (at != std::string::npos && at >= rest) {
            size_t colon = s.find(':', rest);
            if (colon != std::string::npos && colon < at) spans.emplace_back(colon + 1, at);
        }
        // p stands on the '?' or '&' before each parameter. The eq < end test below keeps a
        // parameter without '=' from borrowing the next one's.
        for (size_t p = query; p != std::string::npos && p < s.size();) {
            size_t key = p + 1, next = s.find('&', key);
            size_t end = next == std::string::npos ? s.size() : next;
            size_t eq = s.find('=', key);
            if (eq != std::string::npos && eq < end && s.compare(key, eq - key, "password") == 0)
                spans.emplace_back(eq + 1, end);
            p = next;
        }
        return spans;
    }
    // key = value pairs; a value is 'quoted' (with \ escapes) or runs to a space.
    size_t i = 0, n = s.size();
    auto space = [&](size_t k) { return k < n && std::isspace(static_cast<unsigned char>(s[k])); };
    while (i < n) {
        while (space(i)) ++i;
        size_t key = i;
        while (i < n && s[i] != '=' && !space(i)) ++i;
        std::string name = s.substr(key, i - key);
        while (space(i)) ++i;
        if (i >= n || s[i] != '=') break;
        ++i;
        while (space(i)) ++i;
        size_t begin = i;
        if (i < n && s[i] == '\'') {
            for (++i; i < n && s[i] != '\''; ++i)
                if (s[i] == '\\') ++i;
            // The span takes in both quotes: in "host=db password='a b'" it is [17, 22). An escape
            // at the very end can carry i past n, hence the clamp here and in the unquoted case.
            i = std::min(i + 1, n);
        } else {
            for (; i < n && !space(i); ++i)
                if (s[i] == '\\') ++i;
            i = std::min(i, n);
        }
        if (name == "password") spans.emplace_back(begin, i);
    }
    return spans;
}

// libpq's texts end in a newline and may run over lines: one line for logs.
std::string Trim(const std::string &text) {
    // Leading whitespace is dropped and each run becomes one space, so "a\n  b\n" ends as "a b".
    std::string s;
    for (char c : text) {
        bool space = std::isspace(static_cast<unsigned char>(c));
        if (space && (s.empty() || s.back() == ' ')) continue;
        s += space ? ' ' : c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

std::string RedactUri(const std::string &uri) {
    std::string out = uri;
    auto spans = PasswordSpans(uri);
    // Back to front, since "***" may differ in length from what it replaces and would shift the
    // offsets of later spans.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        out.replace(it->first, it->second - it->first, "***");
    return out;
}

std::string UriPassword(const std::string &uri) {
    auto spans = PasswordSpans(uri);
    if (spans.empty()) return "";
    std::string raw = uri.substr(spans[0].first, spans[0].second - spans[0].first);
    if (IsUri(uri)) return PercentDecode(raw);
    // The span of a quoted value includes its quotes. They come off before the escapes are undone,
    // so 'a\'b' yields a'b.
    if (raw.size() >= 2 && raw.front() == '\'') raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        out += raw[i];
    }
    return out;
}

std::unique_ptr<PgConn> PgConn::Open(const std::string &uri, std::string *error) {
    // Keywords before "dbname" are defaults the URI may override; keepalives
    // and a user timeout find a dead peer on a TCP link.
    const std::string timeout = std::to_string(kConnectTimeoutSeconds);
    const char *keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                          "application_name",    "dbname",           nullptr};
    const char *values[] = {timeout.c_str(), "1",         "10",        "5",    "3",
                            "15000",         "yrconsole", uri.c_str(), nullptr};
    // The final 1 is expand_dbname: libpq parses the dbname value as a connection string instead
    // of taking it as a plain database name.
    PGconn *conn = PQconnectdbParams(keys, values, 1);
    // Owned before any check, because a failed connection still returns a PGconn that must be
    // finished; the destructor tolerates null.
    std::unique_ptr<PgConn> c(new PgConn(conn, uri));
    if (!conn) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    // libpq prints server notices to stderr by default; this handler discards them.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    if (PQstatus(conn) != CONNECTION_OK || !c->Prepare()) {
        if (error) *error = "cannot connect to " + RedactUri(uri) + ": " + c->Error();
        return nullptr;
    }
    return c;
}

PgConn::~PgConn() {
    if (conn_) PQfinish(conn_);
}

bool PgConn::Prepare() {
    if (!Exec("SET statement_timeout = " + std::to_string(kStatementTimeoutMs)).ok) return false;
    for (const std::string &ch : channels_)
        if (!ListenOn(ch)) return false;
    return true;
}

bool PgConn::ListenOn(const std::string &channel) {
    // LISTEN takes no bound parameters, so the channel is quoted as an identifier, which also
    // preserves its case. The result is libpq's memory, freed once it has been copied into the
    // SQL.
    char *id = PQescapeIdentifier(conn_, channel.c_str(), channel.size());
    if (!id) return false;
    std::string sql = std::string("LISTEN ") + id;
    PQfreemem(id);
    return Exec(sql).ok;
}

std::string PgConn::Scrub(const std::string &text) const {
    std::string out = text;
    // Two texts are masked: the decoded password and, if it holds a password, the whole URI. The
    // second catches a percent-encoded form: "p%40ss" does not match the decoded "p@ss".
    for (const std::string &secret :
         {UriPassword(uri_), RedactUri(uri_) == uri_ ? std::string() : uri_}) {
        if (secret.empty()) continue;
        // The search resumes after the three inserted characters; otherwise a password of "*"
        // would match its own mask forever.
        for (size_t p = out.find(secret); p != std::string::npos; p = out.find(secret, p + 3))
            out.replace(p, secret.size(), "***");
    }
    return out;
}

std::string PgConn::Error() {
    return Scrub(Trim(conn_ ? PQerrorMessage(conn_) : ""));
}

PgConn::Result PgConn::Exec(const std::string &sql, const std::vector<Param> &params) {
    Result r;
    // sqlstate stays empty here, which PgIndex's Away() reads as the database not answering.
    if (!Healthy()) {
        r.error = "not connected to the database";
        return r;
    }
    std::vector<const char *> values;
    values.reserve(params.size());
    // These pointers borrow from params, which outlives the call. A null pointer is sent as SQL
    // NULL, distinct from an empty string.
    for (const Param &p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult *res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    if (!res) {
        r.error = Error();
        return r;
    }
    ExecStatusType st = PQresultStatus(res);
    r.ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!r.ok) {
        r.error = Scrub(Trim(PQresultErrorMessage(res)));
        if (r.error.empty()) r.error = Error();
        // Errors raised by libpq itself carry no SQLSTATE, so the field can be null and sqlstate
        // then stays "".
        if (const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE)) r.sqlstate = state;
    } else {
        int rows = PQntuples(res), cols = PQnfields(res);
        r.rows.resize(rows);
        for (int i = 0; i < rows; ++i) {
            r.rows[i].reserve(cols);
            for (int j = 0; j < cols; ++j) {
                // PQgetvalue gives an empty string for NULL too, so only this test tells them
                // apart.
                if (PQgetisnull(res, i, j))
                    r.rows[i].emplace_back(std::nullopt);
                else
                    r.rows[i].emplace_back(
                        std::string(PQgetvalue(res, i, j), PQgetlength(res, i, j)));
            }
        }
        // Commands without a row count, such as SET or LISTEN, give an empty string here, hence 0.
        const char *n = PQcmdTuples(res);
        r.affected = n && *n ? std::atoll(n) : 0;
    }
    PQclear(res);
    return r;
}

bool PgConn::Healthy() {
    // PQstatus reports libpq's last known state without probing the network, so a dead peer shows
    // only after some call has failed.
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

bool PgConn::Reset() {
    if (!conn_) return false;
    // The same PGconn is reused with its original parameters, so conn_ stays valid, but the server
    // session is new and needs Prepare().
    PQreset(conn_);
    return Healthy() && Prepare();
}

bool PgConn::Listen(const std::string &channel) {
    // Remembered before the attempt, so a channel whose LISTEN fails now is tried again by the
    // next Reset().
    channels_.push_back(channel);
    return ListenOn(channel);
}

void PgConn::Drain(std::vector<std::pair<std::string, std::string>> &out) {
    // PQnotifies reads only what libpq has already taken in, so callers run PQconsumeInput first.
    // Each notification is freed after copying.
    while (PGnotify *n = PQnotifies(conn_)) {
        out.emplace_back(n->relname, n->extra ? n->extra : "");
        PQfreemem(n);
    }
}

std::vector<std::pair<std::string, std::string>> PgConn::WaitNotify(
    std::chrono::milliseconds timeout) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!Healthy()) return out;
    if (!PQconsumeInput(conn_)) return out;
    // Notifications may already be queued in libpq from an earlier statement. The socket would not
    // turn readable for those, so they are collected before poll.
    Drain(out);
    if (!out.empty()) return out;
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (p.fd < 0 || poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return out;
    // Readable does not mean a notification arrived: other data or a closed connection also wakes
    // poll, and the result may still be empty.
    if (PQconsumeInput(conn_)) Drain(out);
    return out;
}

int PgConn::Socket() {
    // Ask again after a Reset(), since reconnecting opens a new socket.
    return Healthy() ? PQsocket(conn_) : -1;
}

}  // namespace yrconsole

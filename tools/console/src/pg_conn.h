// One connection to PostgreSQL (libpq): statements with bound text
// parameters, reconnecting, and LISTEN/NOTIFY. Used by one thread at a time;
// callers hold their own lock. Nothing is ever written to stdout/stderr, and
// no error text holds the connection's password.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

namespace yrconsole {

class PgConn {
  public:
    // A statement's timeout, so a hung database never holds a worker for long.
    static constexpr int kStatementTimeoutMs = 10000;
    static constexpr int kConnectTimeoutSeconds = 5;  // when the URI names none

    // Connects to `uri` (a libpq URI or key=value string); nullptr with the
    // reason in *error.
    static std::unique_ptr<PgConn> Open(const std::string &uri, std::string *error);
    ~PgConn();
    PgConn(const PgConn &) = delete;
    PgConn &operator=(const PgConn &) = delete;

    using Param = std::optional<std::string>;  // nullopt: NULL
    struct Result {
        bool ok = false;
        std::string error;
        std::string sqlstate;  // e.g. "23505"; "" when the server was not reached
        std::vector<std::vector<std::optional<std::string>>> rows;
        int64_t affected = 0;  // rows an INSERT/UPDATE/DELETE touched
    };
    // One statement, parameters bound as text ($1, $2, ...), never spliced
    // into the SQL.
    Result Exec(const std::string &sql, const std::vector<Param> &params = {});

    // The connection is up.
    bool Healthy();
    // Tries once to reconnect (within the connect timeout), then listens again
    // on the channels Listen() named; whether it is up.
    bool Reset();

    // LISTENs on `channel` now and after every Reset().
    bool Listen(const std::string &channel);
    // Waits up to `timeout` for notifications: (channel, payload) pairs, empty
    // on timeout or when the connection broke (see Healthy()).
    std::vector<std::pair<std::string, std::string>> WaitNotify(std::chrono::milliseconds timeout);
    int Socket();  // for poll; -1 when not connected

    // The last connection error, scrubbed of the password.
    std::string Error();

  private:
    PgConn(pg_conn *conn, std::string uri) : conn_(conn), uri_(std::move(uri)) {}
    bool Prepare();  // the session's settings, after (re)connecting
    bool ListenOn(const std::string &channel);
    std::string Scrub(const std::string &text) const;
    void Drain(std::vector<std::pair<std::string, std::string>> &out);

    pg_conn *conn_;
    std::string uri_;
    std::vector<std::string> channels_;
};

// `uri` with its password (URI user info, a password= parameter, or a
// key=value password) replaced by ***, for messages and logs.
std::string RedactUri(const std::string &uri);
// The password `uri` holds, "" when none (to scrub it out of libpq's texts).
std::string UriPassword(const std::string &uri);

}  // namespace yrconsole

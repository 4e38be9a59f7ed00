// The fleet's tables for the tests, until the index store's migrations make them.
#pragma once

#include <string>

#include "pg_conn.h"

namespace yrconsole::test {

// Creates the nodes and terminals tables over a connection of its own, one statement at a time,
// and stops at the first failure. No transaction spans them, so nodes can remain when terminals
// fails. Calling it again keeps existing tables and their rows, but does not bring an older
// table's columns up to date.
inline bool MakeFleetTables(const std::string &uri, std::string *error) {
    auto c = PgConn::Open(uri, error);
    if (!c) return false;
    for (const char *sql : {
             "CREATE TABLE IF NOT EXISTS nodes(name text PRIMARY KEY, url text NOT NULL, "
             "instance text NOT NULL, started timestamptz NOT NULL DEFAULT now(), "
             "heartbeat timestamptz NOT NULL DEFAULT now(), stopped boolean NOT NULL DEFAULT "
             "false)",
             "CREATE TABLE IF NOT EXISTS terminals(id serial PRIMARY KEY, host text NOT NULL, "
             "port int NOT NULL, name text NOT NULL, username text NOT NULL, secret bytea NOT "
             "NULL, holder text, lease_until timestamptz, lease_epoch bigint NOT NULL DEFAULT 0, "
             "connected boolean NOT NULL DEFAULT false, identity text NOT NULL DEFAULT '', "
             "version text NOT NULL DEFAULT '', line_count int NOT NULL DEFAULT 0, archived "
             "bigint NOT NULL DEFAULT 0, pending bigint NOT NULL DEFAULT 0, UNIQUE(host, port))",
         }) {
        PgConn::Result r = c->Exec(sql);
        if (!r.ok) {
            // Copied out before r goes away with the return; a null error means the caller wants
            // only the result.
            if (error) *error = r.error;
            return false;
        }
    }
    return true;
}

}  // namespace yrconsole::test

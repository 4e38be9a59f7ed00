// The index's and the fleet's tables in PostgreSQL, made and upgraded by
// numbered migrations. Nodes that start together migrate once: each step
// runs in its own transaction under one advisory lock.
#pragma once

#include <string>

#include "pg_conn.h"

namespace yrconsole {

// The newest schema this program knows.
int PgSchemaKnown();
// Brings the database to the newest schema; false with the reason in *error
// (naming the database by `shown`, its redacted URI), also when the database
// is newer than this program.
bool MigratePg(PgConn &c, const std::string &shown, std::string *error);
// Whether number pieces have a trigram index (pg_trgm); tries to make it
// when the extension can be made, else searches scan with LIKE.
bool EnsureNumberTrigrams(PgConn &c);

}  // namespace yrconsole

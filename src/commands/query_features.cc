// The multi-step commands plugged into the connection: their per-connection
// state, what a connection's preparation and close do to it, and the rows
// of the packets they handle.
#include "commands/query_features.h"

#include "commands/query_handlers.h"
#include "commands/query_state.h"
#include "transport/command_bytes.h"
#include "transport/sock_info.h"

namespace yr {

namespace {

// Each connection uses the entry at its own index, reached through QueryOf and UserDbOf. Entries
// are static and reused by later connections, so a reference held across a close stays valid but
// may then show another connection's state.
QueryState g_query[kMaxConnections];
UserDbState g_userdb[kMaxConnections];

// Nothing is announced on a close: the connection's close event says it all.
void CatalogueIdle(ClientSockInfo *slot) {
    QueryState &q = QueryOf(slot);
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        q.hQueryFile.reset();
        q.hQueryNoAnsFile.reset();
    }
    // The flags are atomics and need no lock. The run counters are not reset here: starting them
    // again at 0 could let a late stop answer match a newer search and close its file.
    for (auto *flag :
         {&q.ucQueryFileFlag, &q.ucQueryFileNext, &q.ucQueryFilePause, &q.ucQueryNoAnsFlag,
          &q.ucQueryNoAnsNext, &q.ucQueryNoAnsPause, &q.ucDelSomeFileFlag, &q.ucDelSomeFileNext})
        flag->store(0);
}

// A result that was not taken can no longer be asked for: its buffer goes.
void UserDbIdle(ClientSockInfo *slot) {
    UserDbState &u = UserDbOf(slot);
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // Buffer and length change together under one lock, because UserDbRoom subtracts this
        // length from the buffer size and YR_GetQueryUserDBResult copies that many bytes.
        u.pcUserQueryResult.reset();
        u.unUserQueryLen = 0;
    }
    // A flag left at 2 by an untaken result would make YR_StartQueryUserDB refuse queries on the
    // next connection that uses this entry.
    for (auto *flag : {&u.ucUserQueryFlag, &u.ucUserQueryNext, &u.ucUserQueryPause}) flag->store(0);
}

// A refusal carries the request's code with the top bit set, 0x27 becoming 0xA7, so it needs a row
// of its own.
constexpr PacketRow kCatalogueRows[] = {
    {.cmd = YRSOCKET_QUERY_FILE_NEXT,
     .handler = OnQueryFileNext,
     .name = "YRSOCKET_QUERY_FILE_NEXT"},
    {.cmd = YRSOCKET_QUERY_FILE_END, .handler = OnQueryFileEnd, .name = "YRSOCKET_QUERY_FILE_END"},
    {.cmd = AsRefusal(YRSOCKET_QUERY_FILE_NEXT),
     .handler = OnQueryFileError,
     .name = "YRSOCKET_QUERY_FILE_NEXT refused"},
    {.cmd = YRSOCKET_QUERY_NO_ANSWER_NEXT,
     .handler = OnQueryNoAnswerNext,
     .name = "YRSOCKET_QUERY_NO_ANSWER_NEXT"},
    {.cmd = YRSOCKET_QUERY_NO_ANSWER_END,
     .handler = OnQueryNoAnswerEnd,
     .name = "YRSOCKET_QUERY_NO_ANSWER_END"},
    {.cmd = AsRefusal(YRSOCKET_QUERY_NO_ANSWER_NEXT),
     .handler = OnQueryNoAnswerError,
     .name = "YRSOCKET_QUERY_NO_ANSWER_NEXT refused"},
    {.cmd = YRSOCKET_DEL_SOME_FILE_NEXT,
     .handler = OnDelSomeFileAnswer,
     .name = "YRSOCKET_DEL_SOME_FILE_NEXT"},
    {.cmd = AsRefusal(YRSOCKET_DEL_SOME_FILE_NEXT),
     .handler = OnDelSomeFileError,
     .name = "YRSOCKET_DEL_SOME_FILE_NEXT refused"},
};

// Preparing and closing share one routine. It may run twice in a row, since resetting an empty
// pointer and storing 0 again change nothing.
constexpr Feature kCatalogue = {
    .name = "catalogue queries and range deletion",
    .prepare = CatalogueIdle,
    .close = CatalogueIdle,
    .pump = PumpCatalogue,
    .rows = kCatalogueRows,
    .row_count = std::size(kCatalogueRows),
};

constexpr PacketRow kUserDbRows[] = {
    {.cmd = YRSOCKET_QUERY_USER_DB_END, .handler = OnUserDbEnd, .name = "user database result end"},
    {.cmd = YRSOCKET_QUERY_USER_DB_NEXT,
     .handler = OnUserDbPart,
     .name = "user database result part"},
    {.cmd = AsRefusal(YRSOCKET_QUERY_USER_DB_NEXT),
     .handler = OnUserDbError,
     .name = "user database result refused"},
};

constexpr Feature kUserDb = {
    .name = "user-database query",
    .prepare = UserDbIdle,
    .close = UserDbIdle,
    .pump = PumpUserDb,
    .rows = kUserDbRows,
    .row_count = std::size(kUserDbRows),
};

}  // namespace

QueryState &QueryOf(const ClientSockInfo *slot) {
    // The remainder keeps too large an index inside the table: kMaxConnections itself would land
    // on entry 0.
    return g_query[slot->unSockIndex % kMaxConnections];
}

UserDbState &UserDbOf(const ClientSockInfo *slot) {
    return g_userdb[slot->unSockIndex % kMaxConnections];
}

// One mutex serves both features and every connection. It is not recursive, so a caller that holds
// it must not call a function that takes it, such as UserDbIdle.
std::mutex &QueryLock() {
    static std::mutex lock;
    return lock;
}

const Feature *CatalogueFeature() {
    return &kCatalogue;
}

const Feature *UserDbFeature() {
    return &kUserDb;
}

}  // namespace yr

// The file thread's share of the multi-step commands: the next result
// request or progress poll, once the dispatcher or a start worker marked it
// due and its pause is over.
#include "commands/query_handlers.h"
#include "commands/query_state.h"
#include "platform/env.h"
#include "transport/command_bytes.h"
#include "transport/send_queue.h"

namespace yr {

namespace {

// Largest part the dispatcher keeps of a result packet.
constexpr uint32_t kMaxPart = 1024;

// Queues a request without payload or id of its own. The due flag is taken
// before the request goes in, so an answer that comes at once can mark the
// next one due; a refused request leaves it due, and a stale request of the
// same command still pending is removed so the next pass queues afresh.
void QueuePull(ClientSockInfo *slot, uint8_t cmd, uint32_t now, std::atomic<uint8_t> &next,
               std::atomic<uint32_t> &tick, std::atomic<uint8_t> *pause) {
    uint32_t last_tick = tick.load();
    uint8_t last_pause = pause ? pause->load() : 0;
    next.store(0);
    tick.store(now);
    if (pause) pause->store(0);
    SockPacket req;
    PrepareRequest(&req, slot, cmd, 0xFF);
    req.usPktId = 0;
    int32_t rc = AddPacketToSendBuf(&req);
    if (rc >= 0) return;
    if (rc == -1) DropPendingRequest(slot, cmd);
    tick.store(last_tick);
    if (pause) pause->store(last_pause);
    next.store(1);
}

// Room left in the user-database buffer; none without a buffer.
uint32_t UserDbRoom(UserDbState &u) {
    std::lock_guard<std::mutex> lock(QueryLock());
    return u.pcUserQueryResult ? kUserQueryBufSize - u.unUserQueryLen : 0;
}

}  // namespace

bool PumpCatalogue(ClientSockInfo *slot) {
    QueryState &q = QueryOf(slot);
    uint32_t now = static_cast<uint32_t>(GetEnv()->TickMs());
    if (q.ucDelSomeFileFlag.load() && q.ucDelSomeFileNext.load() &&
        now - q.dwDelSomeFileTick.load() > 10)
        QueuePull(slot, YRSOCKET_DEL_SOME_FILE_NEXT, now, q.ucDelSomeFileNext, q.dwDelSomeFileTick,
                  nullptr);
    if (q.ucQueryFileFlag.load() && q.ucQueryFileNext.load() &&
        (!q.ucQueryFilePause.load() || now - q.dwQueryFileTick.load() > 5))
        QueuePull(slot, YRSOCKET_QUERY_FILE_NEXT, now, q.ucQueryFileNext, q.dwQueryFileTick,
                  &q.ucQueryFilePause);
    if (q.ucQueryNoAnsFlag.load() && q.ucQueryNoAnsNext.load() &&
        (!q.ucQueryNoAnsPause.load() || now - q.dwQueryNoAnsTick.load() > 5))
        QueuePull(slot, YRSOCKET_QUERY_NO_ANSWER_NEXT, now, q.ucQueryNoAnsNext, q.dwQueryNoAnsTick,
                  &q.ucQueryNoAnsPause);
    // Still due: waiting out a pause, or refused by the send queue.
    return (q.ucDelSomeFileFlag.load() && q.ucDelSomeFileNext.load()) ||
           (q.ucQueryFileFlag.load() && q.ucQueryFileNext.load()) ||
           (q.ucQueryNoAnsFlag.load() && q.ucQueryNoAnsNext.load());
}

bool PumpUserDb(ClientSockInfo *slot) {
    UserDbState &u = UserDbOf(slot);
    if (u.ucUserQueryFlag.load() != 1 || !u.ucUserQueryNext.load()) return false;
    uint32_t now = static_cast<uint32_t>(GetEnv()->TickMs());
    // The next part is asked for only while it surely fits: a part that came
    // without room would be lost while the result still says complete. The
    // take of a result wakes the file thread again.
    if (UserDbRoom(u) <= kMaxPart) return false;
    if (!u.ucUserQueryPause.load() || now != u.dwUserQueryTick.load())
        QueuePull(slot, YRSOCKET_QUERY_USER_DB_NEXT, now, u.ucUserQueryNext, u.dwUserQueryTick,
                  &u.ucUserQueryPause);
    return u.ucUserQueryNext.load() != 0;
}

}  // namespace yr

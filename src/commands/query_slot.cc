#include "commands/query_slot.h"

#include "transport/sock_info.h"

namespace yr {

namespace {

void Idle(ClientSockInfo *slot) {
    QueryState &q = slot->query;
    UserDbState &u = slot->userdb;
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        q.hQueryFile.reset();
        q.hQueryNoAnsFile.reset();
        u.pcUserQueryResult.reset();
        u.unUserQueryLen = 0;
    }
    for (auto *flag :
         {&q.ucQueryFileFlag, &q.ucQueryFileNext, &q.ucQueryFilePause, &q.ucQueryNoAnsFlag,
          &q.ucQueryNoAnsNext, &q.ucQueryNoAnsPause, &q.ucDelSomeFileFlag, &q.ucDelSomeFileNext,
          &u.ucUserQueryFlag, &u.ucUserQueryNext, &u.ucUserQueryPause})
        flag->store(0);
}

}  // namespace

std::mutex &QueryLock() {
    static std::mutex lock;
    return lock;
}

void QuerySlotReset(ClientSockInfo *slot) {
    Idle(slot);
}

// Nothing is announced: the connection's close event says it all. A result
// that was not taken can no longer be asked for, so its buffer goes too.
void QuerySlotClose(ClientSockInfo *slot) {
    Idle(slot);
}

}  // namespace yr

// The query over a terminal's user table: started by a worker, pulled part by
// part by the file thread into a buffer of the connection, handed over to the
// application by YR_GetQueryUserDBResult while it runs and after it ended.
#include <cstring>
#include <new>

#include "commands/command_table.h"
#include "commands/query_handlers.h"
#include "commands/query_state.h"
#include "commands/worker_exchange.h"
#include "platform/local_address.h"
#include "transport/command_bytes.h"
#include "transport/file_thread.h"
#include "transport/send_queue.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr size_t kQueryChars = 512;
// Fewer bytes of room than this left: the application is asked to take.
constexpr uint32_t kLowRoom = 8192;

struct StartRun {
    ClientSockInfo *slot;
    char query[kQueryChars + 1];
};

void RunStart(const StartRun &r) {
    constexpr const char *kPrefix = "YrQueryUserDBThread";
    EventTarget to(*r.slot);
    char own[32];
    if (!LocalAddressText(own, sizeof own)) {
        LogF(kTagNet, "%s: YR_ERR_GET_LOCAL_IP_FAILED\n", kPrefix);
        to.Post(YR_SOCKET_QUERY_USER_DB_FAILED);
        return;
    }
    WaitRules rules;
    rules.watch_shutdown = false;  // it waits for its answer even through a shut-down
    if (SendAndWait(r.slot, kPrefix, YRSOCKET_QUERY_USER_DB, r.query,
                    static_cast<uint16_t>(std::strlen(r.query) + 1), rules) != Outcome::kAnswered) {
        to.Post(YR_SOCKET_QUERY_USER_DB_FAILED);
        return;
    }
    UserDbState &u = UserDbOf(r.slot);
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // A buffer left by a query started alongside this one is replaced.
        u.pcUserQueryResult.reset(new (std::nothrow) uint8_t[kUserQueryBufSize]);
        u.unUserQueryLen = 0;
        if (!u.pcUserQueryResult) {
            LogF(kTagNet, "%s: malloc error.\n", kPrefix);
            to.Post(YR_SOCKET_QUERY_USER_DB_FAILED);
            return;
        }
        u.pcUserQueryResult[0] = 0;
    }
    u.ucUserQueryPause.store(1);
    u.dwUserQueryTick.store(static_cast<uint32_t>(GetEnv()->TickMs()));
    u.ucUserQueryNext.store(1);
    u.ucUserQueryFlag.store(1);
    to.Post(YR_SOCKET_QUERY_USER_DB_OK);
    WakeFileThread();
}

void StartWorkerFn(void *arg) {
    {
        std::unique_ptr<StartRun> run(static_cast<StartRun *>(arg));
        RunStart(*run);
    }
    ThreadExit();
}

// Appends a part when it fits (under the query lock); the bytes collected.
uint32_t AppendPart(UserDbState &u, const SockPacket &p) {
    uint32_t n = p.usPktLen > 1024 ? 1024 : p.usPktLen;
    if (u.pcUserQueryResult && u.unUserQueryLen + n < kUserQueryBufSize) {
        std::memcpy(u.pcUserQueryResult.get() + u.unUserQueryLen, p.ucData, n);
        u.unUserQueryLen += n;
    }
    return u.unUserQueryLen;
}

void ReleaseResult(UserDbState &u) {
    std::lock_guard<std::mutex> lock(QueryLock());
    u.pcUserQueryResult.reset();
    u.unUserQueryLen = 0;
}

}  // namespace

void OnUserDbPart(const SockPacket &p) {
    MatchSendPacket(p, 0);
    UserDbState &u = UserDbOf(p.pSockInfo);
    if (u.ucUserQueryFlag.load() == 1) {
        std::lock_guard<std::mutex> lock(QueryLock());
        if (u.pcUserQueryResult) {
            uint32_t len = AppendPart(u, p);
            if (kUserQueryBufSize - len < kLowRoom)
                EventTarget(*p.pSockInfo).Post(YR_SOCKET_QUERY_USER_DB_DATA, sizeof len, &len);
        }
    }
    u.ucUserQueryPause.store(0);
    u.ucUserQueryNext.store(1);
    WakeFileThread();
}

// The last part. It counts only while the query runs: after a stop it would
// leave a finished query without a result that nothing could ever take.
void OnUserDbEnd(const SockPacket &p) {
    MatchSendPacket(p, 0);
    UserDbState &u = UserDbOf(p.pSockInfo);
    if (u.ucUserQueryFlag.load() != 1) return;
    uint32_t len;
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        len = AppendPart(u, p);
    }
    u.ucUserQueryFlag.store(2);
    u.ucUserQueryNext.store(0);
    EventTarget(*p.pSockInfo).Post(YR_SOCKET_QUERY_USER_DB_END, sizeof len, &len);
}

void OnUserDbError(const SockPacket &p) {
    MatchSendPacket(p, 0);
    UserDbState &u = UserDbOf(p.pSockInfo);
    uint8_t reason = p.usPktLen ? p.ucData[0] : 0;
    if (reason == 9) {  // not ready: ask again once the tick has moved on
        u.ucUserQueryPause.store(1);
        u.ucUserQueryNext.store(1);
        WakeFileThread();
        return;
    }
    if ((reason != 10 && reason != 15) || u.ucUserQueryFlag.load() != 1) return;
    ReleaseResult(u);
    u.ucUserQueryFlag.store(0);
    EventTarget(*p.pSockInfo).Post(YR_SOCKET_QUERY_USER_DB_ABORT);
    SockPacket stop;
    PrepareRequest(&stop, p.pSockInfo, YRSOCKET_STOP_QUERY_USER_DB, kSubNone);
    AddPacketToSendBuf(&stop);
}

}  // namespace yr

using namespace yr;

extern "C" YR_API int32_t YR_StartQueryUserDB(char *address, char *query) {
    constexpr const char *kEntry = "YR_StartQueryUserDB";
    LogF(kTagNet, "%s: IP=%s", kEntry, address ? address : "");
    ClientSockInfo *slot = LookUp(kEntry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    if (UserDbOf(slot).ucUserQueryFlag.load() != 0) {
        LogF(kTagNet, "%s: The last query is not over!\n", kEntry);
        return YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE;
    }
    auto run = std::make_unique<StartRun>();
    run->slot = slot;
    TakeText(run->query, kQueryChars, query);
    return StartWorker(kEntry, "YrQueryUserDBThread", StartWorkerFn, std::move(run));
}

// buffer: 102402 bytes; receives "1" (more to come) or "0" (complete), the
// bytes collected since the last take, and a NUL.
extern "C" YR_API int32_t YR_GetQueryUserDBResult(char *address, char *buffer) {
    // Polled by the application: no line on entry.
    ClientSockInfo *slot = LookUp("YR_GetQueryUserDBResult", address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    UserDbState &u = UserDbOf(slot);
    uint8_t flag = u.ucUserQueryFlag.load();
    if ((flag != 1 && flag != 2) || !buffer) return YR_ERR_OTHER_ERROR;
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        if (!u.pcUserQueryResult) return YR_ERR_OTHER_ERROR;
        buffer[0] = flag == 1 ? '1' : '0';
        std::memcpy(buffer + 1, u.pcUserQueryResult.get(), u.unUserQueryLen);
        buffer[1 + u.unUserQueryLen] = '\0';
        u.unUserQueryLen = 0;
        u.pcUserQueryResult[0] = 0;
        if (flag == 2) u.pcUserQueryResult.reset();
    }
    if (flag == 2) u.ucUserQueryFlag.store(0);
    WakeFileThread();  // a pull held back for room may go on
    return 1;
}

extern "C" YR_API int32_t YR_StopQueryUserDB(char *address) {
    constexpr const char *kEntry = "YR_StopQueryUserDB";
    LogF(kTagNet, "%s: IP=%s\n", kEntry, address ? address : "");
    ClientSockInfo *slot = LookUp(kEntry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    UserDbOf(slot).ucUserQueryFlag.store(0);
    ReleaseResult(UserDbOf(slot));
    return StartCommand(Command(CommandId::kStopQueryUserDB), slot, CommandArgs{});
}

// Deletion of all recordings of a time range: the terminal deletes on its
// own once started, and the file thread polls its progress until it reports
// the end.
#include <cstring>

#include "commands/catalogue_text.h"
#include "commands/command_table.h"
#include "commands/query_commands.h"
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

constexpr const char *kEntry = "YR_DelSomeFile";
constexpr size_t kDateTimeChars = 12;

// Holds copies of the arguments, as the caller's strings may be gone by the time the worker reads
// them. Each text has room for 12 characters and a NUL.
struct DeleteRun {
    ClientSockInfo *slot;
    char start_date[kDateTimeChars + 1], start_time[kDateTimeChars + 1];
    char end_date[kDateTimeChars + 1], end_time[kDateTimeChars + 1];
    uint8_t selector1, selector2;
};

const char *DeleteStateName(uint8_t state) {
    return state == 5 ? "YR_ERR_FILE_NOT_EXIST" : CommonStateName(state);
}

// Runs on the worker thread after YR_DelSomeFile has returned, so failures are reported as events.
// Polling is set up only once the terminal has accepted the range.
void RunDelete(const DeleteRun &r) {
    EventTarget to(*r.slot);
    uint32_t from = 0, until = 0;
    if (!MomentOf(r.start_date, r.start_time, &from) || !MomentOf(r.end_date, r.end_time, &until)) {
        LogF(kTagNet, "%s: YR_ERR_TIME_ERROR\n", kEntry);
        to.Post(YR_SOCKET_DEL_SOME_FILE_FAILED);
        return;
    }
    char own[32];
    if (!LocalAddressText(own, sizeof own)) {
        LogF(kTagNet, "%s: YR_ERR_GET_LOCAL_IP_FAILED\n", kEntry);
        to.Post(YR_SOCKET_DEL_SOME_FILE_FAILED);
        return;
    }
    uint8_t payload[kRangeSize];
    PutRange(payload, from, until, r.selector1, r.selector2);
    WaitRules rules;
    rules.state_name = DeleteStateName;
    Outcome out =
        SendAndWait(r.slot, kEntry, YRSOCKET_DEL_SOME_FILE, payload, sizeof payload, rules);
    // A shut-down posts no event and sets no flag, so this run gives the file thread nothing to
    // poll.
    if (out == Outcome::kShutDown) return;
    if (out == Outcome::kFailed) {
        to.Post(YR_SOCKET_DEL_SOME_FILE_FAILED);
        return;
    }
    QueryState &q = QueryOf(r.slot);
    // PumpCatalogue polls only while the flag and the due mark are both set, so the tick is stored
    // first and the flag last. The first poll then waits until more than 10 ms have passed: with a
    // tick of 1000 it goes out at 1011 at the earliest.
    q.dwDelSomeFileTick.store(static_cast<uint32_t>(GetEnv()->TickMs()));
    q.ucDelSomeFileNext.store(1);
    q.ucDelSomeFileFlag.store(1);
    to.Post(YR_SOCKET_DEL_SOME_FILE_OK);
    WakeFileThread();
}

void DeleteWorker(void *arg) {
    {
        // Takes over the run that YR_DelSomeFile built. The inner block frees it before
        // ThreadExit, so the release does not depend on that call returning.
        std::unique_ptr<DeleteRun> run(static_cast<DeleteRun *>(arg));
        RunDelete(*run);
    }
    ThreadExit();
}

}  // namespace

void DelSomeFileStopped(ClientSockInfo *slot) {
    // This alone ends the polling: PumpCatalogue ignores a due mark left at 1, and RunDelete sets
    // the mark afresh on the next start.
    QueryOf(slot).ucDelSomeFileFlag.store(0);
}

// A progress answer: the terminal has deleted some.
void OnDelSomeFileAnswer(const SockPacket &p) {
    MatchSendPacket(p, 0);
    EventTarget(*p.pSockInfo).Post(YR_SOCKET_DEL_SOME_FILE_ANSWER);
}

// Refusal of a progress poll: 14 still deleting, 13 done.
void OnDelSomeFileError(const SockPacket &p) {
    MatchSendPacket(p, 0);
    QueryState &q = QueryOf(p.pSockInfo);
    uint8_t reason = p.usPktLen ? p.ucData[0] : 0;
    if (reason == 14) {
        // QueuePull cleared the due mark when it sent the poll, so it is set again here. The 10 ms
        // gap still applies, counted from that poll.
        q.ucDelSomeFileNext.store(1);
        WakeFileThread();
    } else if (reason == 13 && q.ucDelSomeFileFlag.load()) {
        // The flag is cleared before the event goes out, so an application that answers the end
        // with a new YR_DelSomeFile is not turned away as busy by this deletion. A second 13 finds
        // the flag at 0 and posts nothing.
        q.ucDelSomeFileFlag.store(0);
        EventTarget(*p.pSockInfo).Post(YR_SOCKET_DEL_SOME_FILE_END);
        SockPacket stop;
        PrepareRequest(&stop, p.pSockInfo, YRSOCKET_STOP_DEL_SOME_FILE, kSubNone);
        AddPacketToSendBuf(&stop);
    }
}

}  // namespace yr

using namespace yr;

extern "C" YR_API int32_t YR_DelSomeFile(char *address, char *start_date, char *start_time,
                                         char *end_date, char *end_time, int32_t selector1,
                                         int32_t selector2) {
    auto text = [](const char *s) { return s ? s : ""; };
    LogF(kTagNet, "%s: IP=%s, StartDate=%s, StartTime=%s, EndDate=%s, EndTime=%s\n", kEntry,
         text(address), text(start_date), text(start_time), text(end_date), text(end_time));
    ClientSockInfo *slot = LookUp(kEntry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    if (QueryOf(slot).ucQueryFileFlag.load() || QueryOf(slot).ucDelSomeFileFlag.load()) {
        LogF(kTagNet, "%s: YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE\n", kEntry);
        return YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE;
    }
    auto run = std::make_unique<DeleteRun>();
    run->slot = slot;
    TakeText(run->start_date, kDateTimeChars, start_date);
    TakeText(run->start_time, kDateTimeChars, start_time);
    TakeText(run->end_date, kDateTimeChars, end_date);
    TakeText(run->end_time, kDateTimeChars, end_time);
    run->selector1 = static_cast<uint8_t>(selector1 & 0xFF);
    run->selector2 = static_cast<uint8_t>(selector2 & 0xFF);
    return StartWorker(kEntry, "YrDelSomeFileThread", DeleteWorker, std::move(run));
}

// Only puts the request to the terminal. The running flag is not cleared here but in
// DelSomeFileStopped, once the terminal has confirmed.
extern "C" YR_API int32_t YR_StopDelSomeFile(char *address) {
    return RunEntryPoint(yr::CommandId::kStopDelSomeFile, address, CommandInput{});
}

// The two searches of a terminal's catalogue, of its recordings and of its
// unanswered calls: start and stop, and the result packets that the file
// thread pulls into a local file.
#include <cstdio>
#include <cstring>

#include "commands/catalogue_text.h"
#include "commands/query_handlers.h"
#include "commands/query_state.h"
#include "commands/worker_exchange.h"
#include "core/globals.h"
#include "platform/local_address.h"
#include "transport/command_bytes.h"
#include "transport/file_thread.h"
#include "transport/send_queue.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr size_t kDateTimeChars = 12;
constexpr size_t kResultNameChars = 255;
constexpr size_t kMaxFolders = 6;

// The fields of one search in the connection record.
struct SearchFields {
    // flag is 1 while results are accepted, next is 1 when another packet is to be requested, and
    // pause is 1 when that request should be delayed first.
    std::atomic<uint8_t> &flag, &next, &pause;
    std::atomic<uint32_t> &tick;
    // The file, the name and the run count are used under QueryLock, because workers and packet
    // handlers both reach them.
    std::unique_ptr<File> &file;
    char *name;
    char *id;
    // Goes up by one with each search that gets its file, which lets a stop recognise whether its
    // search is still the current one.
    uint32_t &run;
};

// Holds what differs between the two searches, so that one set of functions serves both. The entry
// and worker names go to the log and to StartWorker, the codes to the terminal and to the events.
struct SearchKind {
    const char *entry, *worker, *stop_entry, *stop_worker;
    uint8_t start_cmd, stop_cmd;
    uint16_t fail, ok, stop_fail, stop_ok, abort, end;
    // The catalogue search clears its flag when the stop is called, the
    // unanswered-call search only when the terminal has confirmed it.
    bool stop_clears_at_once;
    SearchFields (*fields)(QueryState &q);
};

// The members are references and pointers into the connection record, so writing through the
// result changes the record. The order must follow SearchFields: flag, next and pause share a
// type, and a swap would still compile.
SearchFields CatalogueFields(QueryState &q) {
    return {q.ucQueryFileFlag, q.ucQueryFileNext, q.ucQueryFilePause, q.dwQueryFileTick,
            q.hQueryFile,      q.szQueryFileName, q.szQueryFileId,    q.unQueryFileRun};
}

SearchFields NoAnswerFields(QueryState &q) {
    return {q.ucQueryNoAnsFlag, q.ucQueryNoAnsNext,     q.ucQueryNoAnsPause, q.dwQueryNoAnsTick,
            q.hQueryNoAnsFile,  q.szQueryNoAnsFileName, q.szQueryNoAnsId,    q.unQueryNoAnsRun};
}

constexpr SearchKind kCatalogue = {
    "YR_QueryFile",
    "YrQueryFileThread",
    "YR_StopQueryFile",
    "YrStopQueryFileThread",
    YRSOCKET_QUERY_FILE,
    YRSOCKET_STOP_QUERY_FILE,
    YR_SOCKET_QUERY_FILE_FAILED,
    YR_SOCKET_QUERY_FILE_OK,
    YR_SOCKET_STOP_QUERY_FILE_FAILED,
    YR_SOCKET_STOP_QUERY_FILE_OK,
    YR_SOCKET_QUERY_FILE_ABORT,
    YR_SOCKET_QUERY_FILE_END,
    true,
    CatalogueFields,
};

constexpr SearchKind kNoAnswer = {
    "YR_QueryNoAnswerRecord",
    "YrQueryNoAnswerRecordThread",
    "YR_StopQueryNoAnswerRecord",
    "YrStopQueryNoAnswerRecordThread",
    YRSOCKET_QUERY_NO_ANSWER_RECORD,
    YRSOCKET_STOP_QUERY_NO_ANSWER_RECORD,
    YR_SOCKET_QUERY_NO_ANSWER_RECORD_FAILED,
    YR_SOCKET_QUERY_NO_ANSWER_RECORD_OK,
    YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_FAILED,
    YR_SOCKET_STOP_QUERY_NO_ANSWER_RECORD_OK,
    YR_SOCKET_QUERY_NO_ANSWER_ABORT,
    YR_SOCKET_QUERY_NO_ANSWER_END,
    false,
    NoAnswerFields,
};

// Copies of the caller's arguments, since the caller's strings need not outlive the call that
// starts the worker.
struct SearchRun {
    const SearchKind *kind;
    ClientSockInfo *slot;
    char start_date[kDateTimeChars + 1], start_time[kDateTimeChars + 1];
    char end_date[kDateTimeChars + 1], end_time[kDateTimeChars + 1];
    uint8_t selector1, selector2;
    char name[kResultNameChars + 1];
};

struct StopRun {
    const SearchKind *kind;
    ClientSockInfo *slot;
    uint32_t run;  // the search the stop was called for
};

uint32_t Tick() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

// "<save root>\<address>_<name>", after making the folders the name asks for.
void ResultPath(uint32_t addr, const char *name, char *path) {
    char root[kSavePathSize];
    GetSavePath(root);
    // A name too long for the tail is cut by snprintf rather than refused.
    char tail[kQueryPathSize - kSavePathSize];  // backslash, address, underscore, name
    std::snprintf(tail, sizeof tail, "\\%s_%s", net::AddressText(addr).c_str(), name);
    size_t made = 0;
    // Begins at 1 to pass over the tail's own leading backslash; each later one ends a folder. The
    // name "a\\b\\c.txt" makes <address>_a and then <address>_a\\b under the root, outer folder
    // first as creation requires. Folders beyond kMaxFolders are not made.
    for (size_t i = 1; tail[i] && made < kMaxFolders; ++i) {
        if (tail[i] != '\\') continue;
        char folder[kQueryPathSize];
        std::snprintf(folder, sizeof folder, "%s%.*s", root, static_cast<int>(i), tail);
        GetEnv()->CreateFolder(folder);
        ++made;
    }
    std::snprintf(path, kQueryPathSize, "%s%s", root, tail);
}

// Runs on a worker thread, so its outcome reaches the program as an event: each path through it
// posts either k.fail or k.ok, once.
void RunSearch(const SearchRun &r) {
    const SearchKind &k = *r.kind;
    ClientSockInfo *slot = r.slot;
    EventTarget to(*slot);
    uint32_t addr = slot->unIpAddr.load();
    uint32_t from = 0, until = 0;
    if (!MomentOf(r.start_date, r.start_time, &from) || !MomentOf(r.end_date, r.end_time, &until)) {
        LogF(kTagNet, "%s: YR_ERR_TIME_ERROR\n", k.entry);
        to.Post(k.fail);
        return;
    }
    LocalTime now = GetEnv()->Local();
    char own[32];
    if (!LocalAddressText(own, sizeof own)) {
        LogF(kTagNet, "%s: YR_ERR_GET_LOCAL_IP_FAILED\n", k.entry);
        to.Post(k.fail);
        return;
    }
    SearchFields f = k.fields(QueryOf(slot));
    char id[kQueryIdSize];
    ComposeQueryId(now, own, id, sizeof id);
    // Stored ahead of the request, so the id is in the record before any result is asked for. The
    // whole array is copied, so the field must hold kQueryIdSize bytes.
    std::memcpy(f.id, id, sizeof id);

    uint8_t payload[kRangeSize + kQueryIdSize];
    PutRange(payload, from, until, r.selector1, r.selector2);
    // The terminating zero is counted and travels with the id.
    size_t id_len = std::strlen(id) + 1;
    std::memcpy(payload + kRangeSize, id, id_len);
    // The start waits for its answer even through a shut-down.
    WaitRules rules;
    rules.watch_shutdown = false;
    if (SendAndWait(slot, k.entry, k.start_cmd, payload, static_cast<uint16_t>(kRangeSize + id_len),
                    rules) != Outcome::kAnswered) {
        to.Post(k.fail);
        return;
    }

    char path[kQueryPathSize];
    // The file is made only after the terminal has accepted the search, so a refused search leaves
    // an earlier result of the same name untouched.
    ResultPath(addr, r.name, path);
    // Emptied: bytes of an earlier, longer result must not trail this one.
    std::unique_ptr<File> file = GetEnv()->Open(path, OpenMode::kCreateAlways);
    if (!file) {
        LogF(kTagNet, "%s: Create File Error! filename = %s\n", k.entry, path);
        to.Post(k.fail);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // The assignment also lets go of a file still held from an earlier search. Raising the
        // count in the same locked section keeps a late stop of that search away from the new
        // file.
        f.file = std::move(file);
        std::memcpy(f.name, path, sizeof path);
        ++f.run;
    }
    f.tick.store(Tick());
    f.pause.store(1);
    f.next.store(1);
    // Raised after the other fields are set, because OnSearchData drops packets while the flag is
    // 0 and needs the file once it is 1.
    f.flag.store(1);
    to.PostText(k.ok, path);
    WakeFileThread();
}

// Takes over the SearchRun that StartSearch released to the thread. The inner block frees it
// before ThreadExit, so nothing is still owned if that call does not return.
void SearchWorker(void *arg) {
    {
        std::unique_ptr<SearchRun> run(static_cast<SearchRun *>(arg));
        RunSearch(*run);
    }
    ThreadExit();
}

void RunStop(const StopRun &r) {
    const SearchKind &k = *r.kind;
    EventTarget to(*r.slot);
    Outcome out = SendAndWait(r.slot, k.stop_entry, k.stop_cmd, nullptr, 0);
    // A shut-down ends the stop without an event, whereas a failure is reported.
    if (out == Outcome::kShutDown) return;
    if (out == Outcome::kFailed) {
        to.Post(k.stop_fail);
        return;
    }
    SearchFields f = k.fields(QueryOf(r.slot));
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // A new search may have started while the answer was awaited, and its file must stay open.
        // If the stop was called in run 3 and the count is now 4, nothing is closed, though the
        // stop is still reported as done.
        if (f.run == r.run) {
            f.file.reset();
            f.flag.store(0);
        }
    }
    to.Post(k.stop_ok);
}

void StopWorker(void *arg) {
    {
        std::unique_ptr<StopRun> run(static_cast<StopRun *>(arg));
        RunStop(*run);
    }
    ThreadExit();
}

// Checks what can be told at once and leaves the rest to the worker; bad dates, for example, are
// not in the return value but come as the fail event.
int32_t StartSearch(const SearchKind &k, char *address, char *start_date, char *start_time,
                    char *end_date, char *end_time, int32_t selector1, int32_t selector2,
                    char *name) {
    // Replaces null by an empty text, as a null argument for %s is undefined.
    auto text = [](const char *s) { return s ? s : ""; };
    LogF(kTagNet, "%s: IP=%s, StartDate=%s, StartTime=%s, EndDate=%s, EndTime=%s\n", k.entry,
         text(address), text(start_date), text(start_time), text(end_date), text(end_time));
    ClientSockInfo *slot = LookUp(k.entry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    const QueryState &q = QueryOf(slot);
    // A catalogue search or a deletion in progress blocks both kinds, while an unanswered-call
    // search blocks only another of its own. The kind is told by address, so callers must pass the
    // constants themselves, not copies.
    bool busy = q.ucQueryFileFlag.load() || q.ucDelSomeFileFlag.load() ||
                (&k == &kNoAnswer && q.ucQueryNoAnsFlag.load());
    if (busy) {
        LogF(kTagNet, "%s: YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE\n", k.entry);
        return YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE;
    }
    auto run = std::make_unique<SearchRun>();
    run->kind = &k;
    run->slot = slot;
    TakeText(run->start_date, kDateTimeChars, start_date);
    TakeText(run->start_time, kDateTimeChars, start_time);
    TakeText(run->end_date, kDateTimeChars, end_date);
    TakeText(run->end_time, kDateTimeChars, end_time);
    // The packet has one byte for each selector, so just the low eight bits are kept: 257 becomes
    // 1.
    run->selector1 = static_cast<uint8_t>(selector1 & 0xFF);
    run->selector2 = static_cast<uint8_t>(selector2 & 0xFF);
    TakeText(run->name, kResultNameChars, name);
    return StartWorker(k.entry, k.worker, SearchWorker, std::move(run));
}

int32_t StopSearch(const SearchKind &k, char *address) {
    LogF(kTagNet, "%s: IP=%s\n", k.stop_entry, address ? address : "");
    ClientSockInfo *slot = LookUp(k.stop_entry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    SearchFields f = k.fields(QueryOf(slot));
    // Result packets from here on are dropped.
    if (k.stop_clears_at_once) f.flag.store(0);
    auto run = std::make_unique<StopRun>();
    run->kind = &k;
    run->slot = slot;
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // Notes which search is meant at the time of the call, for RunStop to compare once the
        // terminal has answered.
        run->run = f.run;
    }
    return StartWorker(k.stop_entry, k.stop_worker, StopWorker, std::move(run));
}

// Appends a result packet to the open file; false when the write failed.
bool Append(File &file, const SockPacket &p) {
    // Writes at most 1024 bytes of a packet; an empty packet counts as written.
    size_t n = p.usPktLen > 1024 ? 1024 : p.usPktLen;
    return n == 0 || file.Write(p.ucData, n) == static_cast<int64_t>(n);
}

// Ends a search under the query lock: its file closed, its flag cleared; the
// result path is copied out for the event.
void EndSearch(SearchFields &f, char *name) {
    // The stored name is left in place, so a second ending of the same search still yields its
    // path. The caller's buffer must hold kQueryPathSize bytes.
    f.file.reset();
    f.flag.store(0);
    f.next.store(0);
    std::memcpy(name, f.name, kQueryPathSize);
}

void PostWithName(const SockPacket &p, uint16_t code, const char *name) {
    EventTarget(*p.pSockInfo).PostText(code, name);
}

// Keeps the transfer going: a stored packet leads to the request for the following one.
// MatchSendPacket comes before the flag test, so it also sees packets that are then dropped.
void OnSearchData(const SearchKind &k, const SockPacket &p) {
    MatchSendPacket(p, 0);
    SearchFields f = k.fields(QueryOf(p.pSockInfo));
    if (!f.flag.load()) return;
    char name[kQueryPathSize];
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // The file is tested again under the lock, because a stop can close it after the flag was
        // read.
        if (f.file && !Append(*f.file, p)) {
            EndSearch(f, name);
            failed = true;
        }
    }
    // The event is posted after the lock has been released, from the copied name, so no other
    // thread waits on the query lock meanwhile.
    if (failed) {
        PostWithName(p, k.abort, name);
        return;
    }
    // Data has arrived, so the next request needs no delay, unlike the first one after the start.
    f.pause.store(0);
    f.next.store(1);
    WakeFileThread();
}

// The last part; it ends the search whether or not it still runs.
void OnSearchEnd(const SearchKind &k, const SockPacket &p) {
    MatchSendPacket(p, 0);
    SearchFields f = k.fields(QueryOf(p.pSockInfo));
    char name[kQueryPathSize];
    bool failed;
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        // Without an open file there is nothing to write and nothing has failed, so the end event
        // is posted and not the abort.
        failed = f.file && !Append(*f.file, p);
        EndSearch(f, name);
    }
    PostWithName(p, failed ? k.abort : k.end, name);
}

void OnSearchError(const SearchKind &k, const SockPacket &p) {
    MatchSendPacket(p, 0);
    SearchFields f = k.fields(QueryOf(p.pSockInfo));
    // An empty packet gives reason 0, which matches none of the codes below and is ignored.
    uint8_t reason = p.usPktLen ? p.ucData[0] : 0;
    if (reason == 9) {  // not ready yet: ask again after the pause
        f.pause.store(1);
        f.next.store(1);
        WakeFileThread();
        return;
    }
    // A break-off of a search already over (stopped meanwhile) changes nothing.
    if ((reason != 10 && reason != 15) || !f.flag.load()) return;
    char name[kQueryPathSize];
    {
        std::lock_guard<std::mutex> lock(QueryLock());
        EndSearch(f, name);
    }
    PostWithName(p, k.abort, name);
    // The terminal is told to stop as well. The request is only queued, with no worker waiting for
    // the answer as RunStop does.
    SockPacket stop;
    PrepareRequest(&stop, p.pSockInfo, k.stop_cmd, kSubNone);
    AddPacketToSendBuf(&stop);
}

}  // namespace

void OnQueryFileNext(const SockPacket &p) {
    OnSearchData(kCatalogue, p);
}
void OnQueryFileEnd(const SockPacket &p) {
    OnSearchEnd(kCatalogue, p);
}
void OnQueryFileError(const SockPacket &p) {
    OnSearchError(kCatalogue, p);
}
void OnQueryNoAnswerNext(const SockPacket &p) {
    OnSearchData(kNoAnswer, p);
}
void OnQueryNoAnswerEnd(const SockPacket &p) {
    OnSearchEnd(kNoAnswer, p);
}
void OnQueryNoAnswerError(const SockPacket &p) {
    OnSearchError(kNoAnswer, p);
}

}  // namespace yr

using namespace yr;

// A successful return means that the worker was started. YR_SOCKET_QUERY_FILE_OK then brings the
// result path, and the END or ABORT event brings it again when the search is over.
extern "C" YR_API int32_t YR_QueryFile(char *address, char *start_date, char *start_time,
                                       char *end_date, char *end_time, int32_t selector1,
                                       int32_t selector2, char *name) {
    return StartSearch(kCatalogue, address, start_date, start_time, end_date, end_time, selector1,
                       selector2, name);
}

// Once the connection is found, results are dropped from this call on, even if the terminal later
// fails to confirm the stop.
extern "C" YR_API int32_t YR_StopQueryFile(char *address) {
    return StopSearch(kCatalogue, address);
}

extern "C" YR_API int32_t YR_QueryNoAnswerRecord(char *address, char *start_date, char *start_time,
                                                 char *end_date, char *end_time, int32_t selector1,
                                                 int32_t selector2, char *name) {
    return StartSearch(kNoAnswer, address, start_date, start_time, end_date, end_time, selector1,
                       selector2, name);
}

// Results are still stored until the terminal confirms, so a stop that fails leaves the search
// running.
extern "C" YR_API int32_t YR_StopQueryNoAnswerRecord(char *address) {
    return StopSearch(kNoAnswer, address);
}

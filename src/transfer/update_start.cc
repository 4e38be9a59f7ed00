// YR_StartUpateFile and its worker: announce the local file to the terminal
// and, once it consents, hand the push to the file thread.
#include <cstring>
#include <memory>

#include "commands/worker_exchange.h"
#include "core/event_queue.h"
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "platform/env.h"
#include "transfer/download.h"
#include "transfer/update_push.h"
#include "transport/connections.h"
#include "transport/file_thread.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr const char *kEntry = "YR_StartUpateFile";
// Bounds how many backslashes Announce turns into slashes; a sixth stays as it is.
constexpr int kMaxSlashes = 5;

// What the worker needs, copied out of the shared slot state, so a later start call that rewrites
// the slot's names cannot change a run under way.
struct UpdateRun {
    ClientSockInfo *slot;
    uint32_t generation;
    char local[kUpdateNameSize];
    char dest[kUpdateNameSize];
};

const char *UpdateStateName(uint8_t state) {
    return state == 5 ? "YR_ERR_FILE_NOT_EXIST" : CommonStateName(state);
}

// Writes the low byte first, so 0x12345678 goes out as 78 56 34 12, and returns the position
// behind it for the next field.
uint8_t *PutU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

// Gives the connection back, unless it was closed and prepared anew.
void Release(const UpdateRun &run) {
    std::lock_guard<std::mutex> lock(DownloadLock(run.slot));
    uint8_t announcing = kUpdateAnnouncing;
    // The generation tells whether the record still belongs to this run. The exchange then changes
    // the flag from announcing to idle and leaves a push that is already running alone.
    if (run.slot->unGeneration.load() == run.generation)
        UpdateOf(run.slot).ucUpdateFileFlag.compare_exchange_strong(announcing, kUpdateIdle);
}

// Steps up to the terminal's consent. Returns the open file on success.
std::unique_ptr<File> Announce(const UpdateRun &run, Outcome *out, int32_t *size_out) {
    *out = Outcome::kFailed;
    // Opened before anything is sent, so a missing local file costs no exchange with the terminal.
    // Each early return below closes it through the unique_ptr and leaves the outcome at kFailed.
    std::unique_ptr<File> file = GetEnv()->Open(run.local, OpenMode::kRead);
    if (!file) {
        LogF(kTagNet, "Open File Error! filename : %s\n", run.local);
        LogF(kTagNet, "%s: YR_ERR_OPEN_FILE_FAILED\n", kEntry);
        return nullptr;
    }
    FileTimes times;
    if (!file->GetTimes(&times)) {
        LogF(kTagNet, "%s: YR_ERR_GET_FILE_INFO_FAILED\n", kEntry);
        return nullptr;
    }
    char path[kUpdateNameSize];
    std::strcpy(path, run.dest);
    int turned = 0;
    // Counts while it converts: "\data\a.bin" turns two and passes the test below, "\a.bin" turns
    // one and is refused.
    for (char *c = path; *c && turned < kMaxSlashes; ++c)
        if (*c == '\\') *c = '/', ++turned;
    if (turned < 2) {
        LogF(kTagNet, "%s: YR_ERR_FILENAME_IS_ERROR\n", kEntry);
        return nullptr;
    }
    // lUpFileSize is a 32-bit count.
    int64_t size = file->Size();
    if (size < 0 || size > INT32_MAX) {
        LogF(kTagNet, "%s: YR_ERR_GET_FILE_SIZE_FAILED\n", kEntry);
        return nullptr;
    }
    // Four bytes of write time, four zero bytes, then the path with its NUL; the array fits the
    // longest path, 255 characters.
    uint8_t payload[8 + kUpdateNameSize];
    uint8_t *p = PutU32(payload, static_cast<uint32_t>(times.write / 1000000000LL));
    p = PutU32(p, 0);
    size_t path_len = std::strlen(path) + 1;
    std::memcpy(p, path, path_len);
    WaitRules rules;
    rules.state_name = UpdateStateName;
    *out = SendAndWait(run.slot, kEntry, YRSOCKET_START_UPDATE_FILE, payload,
                       static_cast<uint16_t>(8 + path_len), rules);
    *size_out = static_cast<int32_t>(size);
    // Without the terminal's consent the file closes here, and the caller sees null.
    return *out == Outcome::kAnswered ? std::move(file) : nullptr;
}

// Runs the announcement without the download lock, since it waits for the terminal, then takes the
// lock to hand the file over. Ownership of the run passes to this thread through arg.
void YrStartUpateFileThread(void *arg) {
    std::unique_ptr<UpdateRun> run(static_cast<UpdateRun *>(arg));
    ClientSockInfo *slot = run->slot;
    EventTarget target(*slot);
    Outcome out;
    int32_t size = 0;
    std::unique_ptr<File> file = Announce(*run, &out, &size);
    bool started = false;
    if (file) {
        UpdateState &u = UpdateOf(slot);
        std::lock_guard<std::mutex> lock(DownloadLock(slot));
        // The connection may have closed or been prepared anew during the wait, so consent alone
        // is not enough: generation, connection state and flag must all still match.
        if (slot->unGeneration.load() == run->generation &&
            slot->ucConnState.load() == kConnConnected &&
            u.ucUpdateFileFlag.load() == kUpdateAnnouncing) {
            u.hUpFile = std::move(file);
            u.lUpdateFileOffset.store(0);
            u.lUpFileSize.store(size);
            u.ucUpdateBlockCmd.store(0);
            u.ucUpdateAbandon.store(kAbandonNone);
            // Marks the first block as due; with the offset at 0, PumpUpdate reads from the start
            // of the file.
            u.ucUpdateFileNext.store(1);
            // Stored last, because PumpUpdate tests this flag before it takes the lock and must
            // find the other fields ready.
            u.ucUpdateFileFlag.store(kUpdateRunning);
            started = true;
        }
    }
    if (started) {
        target.PostText(YR_SOCKET_START_UPATE_FILE_OK, run->dest);
        WakeFileThread();
    } else {
        // Covers a failed announcement as well as a connection that changed meanwhile; the flag is
        // freed before the failure event goes out.
        Release(*run);
        if (out != Outcome::kShutDown)
            target.PostText(YR_SOCKET_START_UPATE_FILE_FAILED, run->dest);
    }
    ThreadExit();
}

}  // namespace

}  // namespace yr

using namespace yr;

// Claims the connection's push and starts the worker. A return of 1 means that the worker started,
// not that the terminal agreed; that result comes later as an event.
extern "C" YR_API int32_t YR_StartUpateFile(char *address, char *local_file, char *device_file) {
    LogF(kTagNet, "%s: IP=%s, FileName=%s\n", kEntry, address ? address : "",
         device_file ? device_file : "");
    uint16_t port = 0;
    uint32_t addr = ParseIpPort(address, &port);
    ClientSockInfo *slot = FindConnection(addr, port);
    if (!slot) {
        LogF(kTagNet, "%s: YR_ERR_SOCKET_NO_CONNECT\n", kEntry);
        return YR_ERR_SOCKET_NO_CONNECT;
    }
    UpdateState &u = UpdateOf(slot);
    {
        // The push takes hUpFile and lUpFileSize, which the fast upload
        // shares: one of them at a time per connection.
        std::lock_guard<std::mutex> lock(DownloadLock(slot));
        uint8_t down = DownloadOf(slot).ucDownFileFlag.load();
        // An announcing push counts as busy too. An in-band download does not stand in the way, as
        // it keeps its file in DownloadState.
        if (u.ucUpdateFileFlag.load() != kUpdateIdle || down == kDownFast || down == kDownFastUp) {
            LogF(kTagNet, "%s: YR_ERR_IN_PROCESS_OF_UPDATEING_FILE\n", kEntry);
            return YR_ERR_IN_PROCESS_OF_UPDATEING_FILE;
        }
        // Set under the same lock as the test, so of two simultaneous calls one gets the
        // connection and the other is refused.
        u.ucUpdateFileFlag.store(kUpdateAnnouncing);
    }
    auto run = std::make_unique<UpdateRun>();
    run->slot = slot;
    run->generation = slot->unGeneration.load();
    TakeText(u.szUpdateFileName, kUpdateNameSize - 1, local_file);
    TakeText(u.szUpdateDestName, kUpdateNameSize - 1, device_file);
    std::memcpy(run->local, u.szUpdateFileName, kUpdateNameSize);
    std::memcpy(run->dest, u.szUpdateDestName, kUpdateNameSize);
    // The run is moved into StartWorker, so its slot and generation are kept here for the release
    // if no worker starts.
    UpdateRun copy = *run;
    int32_t rc =
        StartWorker(kEntry, "YrStartUpateFileThread", YrStartUpateFileThread, std::move(run));
    // No worker will give the claim back in this case, and without the release later calls would
    // find the connection busy.
    if (rc != 1) Release(copy);
    return rc;
}

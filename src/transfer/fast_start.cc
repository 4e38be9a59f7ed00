// YR_DownloadFileFast and YR_UploadFileFast: take the connection for the
// transfer, store its texts, and start the worker that runs the dialogue
// and posts its one outcome event.
#include <cstdio>
#include <cstring>

#include "commands/worker_exchange.h"
#include "core/event_queue.h"
#include "core/globals.h"
#include "core/log.h"
#include "transfer/download.h"
#include "transfer/fast_transfer.h"
#include "transport/connect_wait.h"
#include "transport/connections.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr int kMaxSlashes = 10;

// What a call hands to its worker. The generation is noted at the start, so the worker can tell
// later whether the slot still belongs to the same connection.
struct FastRun {
    ClientSockInfo *slot;
    uint32_t generation;
    bool upload;
};

// Returns how many backslashes were changed, at most ten; a further one stays as it is.
// "\dir\a.bin" becomes "/dir/a.bin" and gives 2, while a path already written with / gives 0.
int TurnSlashes(char *path) {
    int n = 0;
    for (char *c = path; *c && n < kMaxSlashes; ++c)
        if (*c == '\\') *c = '/', ++n;
    return n;
}

// The control connection for this transfer, owned by the worker meanwhile:
// dialled afresh (dialling mode), or the terminal's own, kept open.
int32_t OpenControl(FtpDialogue &d) {
    // The exchange empties the slot's field in the same step, so from here on the worker holds
    // this socket and must close it or put it back.
    d.ctrl = d.slot->skFtpCtrlSock.exchange(net::kInvalidSocket);
    if (d.listen) return 1;
    uint16_t port = static_cast<uint16_t>(d.slot->usPort.load() + 2);
    switch (ConnectWithin(d.ctrl, d.slot->unIpAddr.load(), port, d.timeout_s * 1000,
                          "FtpSockConnect")) {
        case Connected::kYes:
            d.slot->usFtpPort.store(port);
            LogF(kTagConnect, "Connected!\n");
            // Bytes left from an earlier connection would be taken for this one's first reply.
            // Listen mode returned above and keeps them, as its connection goes on.
            d.fast->reply.Clear();
            return 1;
        case Connected::kNoSwitch:
            return -1;
        case Connected::kShutDown:
            return -4;
        case Connected::kFailed:
            break;
    }
    LogF(kTagConnect, "FtpSockConnect: FTP connect fail!\n");
    return -2;
}

// The control connection after the transfer: closed in dialling mode; kept
// for the terminal in listen mode, unless its connection is gone meanwhile.
void CloseControl(FtpDialogue &d) {
    if (d.ctrl == net::kInvalidSocket) return;
    if (d.listen && d.slot->unGeneration.load() == d.generation &&
        d.slot->ucConnState.load() == kConnConnected) {
        net::Socket none = net::kInvalidSocket;
        // Put back only into an empty field: if another socket was stored meanwhile, the exchange
        // fails and this one is closed below.
        if (d.slot->skFtpCtrlSock.compare_exchange_strong(none, d.ctrl)) return;
    }
    net::Close(d.ctrl);
}

// The event text is the local path alone on success, and path, comma, result on failure, such as
// "C:\a.bin,-3". The 16 spare bytes hold the comma, a result of up to 11 characters and the end
// zero, which the length passed on counts too.
void Post(const FtpDialogue &d, uint16_t code, const char *local, int32_t result) {
    char text[kDownFileNameSize + 16];
    if (result >= 1)
        std::snprintf(text, sizeof text, "%s", local);
    else
        std::snprintf(text, sizeof text, "%s,%d", local, result);
    PutSockMsg(code, YR_CHANNEL_TERMINAL, static_cast<uint16_t>(std::strlen(text) + 1), text,
               d.slot->szIpAddr, IdentifyingPort(*d.slot));
}

// Runs one transfer from start to end: opens the control connection, runs the dialogue if that
// gave 1, closes the data connection, gives up the control connection, drops the upload's file,
// releases the slot's flag and posts the outcome. A failure on the way only changes result, so the
// clean-up and the event still follow.
void FastWorker(void *arg) {
    std::unique_ptr<FastRun> run(static_cast<FastRun *>(arg));
    SetCurrentThreadName(run->upload ? "YrFtpPutFile" : "YrFtpFile");
    FtpDialogue d;
    d.slot = run->slot;
    d.generation = run->generation;
    d.listen = gucListenMode.load() != 0;
    d.timeout_s = d.slot->unNetTimeout.load();
    d.fast = &FastOf(d.slot);
    d.name = run->upload ? (d.listen ? "yr_ftp_put1" : "yr_ftp_put")
                         : (d.listen ? "yr_ftp_get1" : "yr_ftp_get");
    int32_t result = OpenControl(d);
    if (result == 1) result = run->upload ? RunPut(d) : RunGet(d);
    d.CloseData();
    CloseControl(d);
    if (run->upload) {
        UpdateState &u = UpdateOf(d.slot);
        std::lock_guard<std::mutex> lock(DownloadLock(d.slot));
        u.hUpFile.reset();
    }
    // Copied out before the flag goes idle, because from then on a new call may claim the
    // connection and write its own names over these.
    char local[kDownFileNameSize];
    std::memcpy(local, run->upload ? d.fast->szUpFileName : DownloadOf(d.slot).szDownFileName,
                sizeof local);
    // A connection closed and prepared anew meanwhile may carry a transfer
    // of its own by now.
    if (d.slot->unGeneration.load() == d.generation)
        DownloadOf(d.slot).ucDownFileFlag.store(kDownIdle);
    if (run->upload) {
        if (result < 1)
            LogF(kTagNet, "YrFtpPutFileThread: yr_ftp_put return failed = %d\n", result);
        // Posted after the flag is released, so a caller that answers this event with a new
        // transfer is not refused because of the old one.
        Post(d, result >= 1 ? YR_SOCKET_UP_FILE_END : YR_SOCKET_UP_FILE_FAILED, local, result);
    } else {
        if (result < 1) LogF(kTagNet, "YrFtpFileThread: yr_ftp_get return failed = %d\n", result);
        Post(d, result >= 1 ? YR_SOCKET_DOWN_FILE_END : YR_SOCKET_DOWN_FILE_FAILED, local, result);
    }
    run.reset();
    ThreadExit();
}

// One call's hold on a connection. Take must come first and moves the flag from kDownIdle to
// kDownStarting; while it stands there the caller fills in the slot's names. After a successful
// Take the call has to end in Start or Fail, or the flag stays taken and later transfers are
// refused.
class FastCall {
  public:
    FastCall(const char *entry, bool upload) : entry_(entry), upload_(upload) {}

    // Takes the connection of the address for a fast transfer; false (with
    // the result) when it is not there or a transfer runs on it.
    bool Take(char *address, int32_t *result) {
        slot_ = LookUp(entry_, address);
        if (!slot_) {
            *result = YR_ERR_SOCKET_NO_CONNECT;
            return false;
        }
        std::lock_guard<std::mutex> lock(DownloadLock(slot_));
        uint8_t idle = kDownIdle;
        // The upload shares the update push's file: not while a push runs.
        bool pushing = upload_ && UpdateOf(slot_).ucUpdateFileFlag.load() != kUpdateIdle;
        if (pushing ||
            !DownloadOf(slot_).ucDownFileFlag.compare_exchange_strong(idle, kDownStarting)) {
            *result = Fail(YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE,
                           "YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE");
            return false;
        }
        return true;
    }

    int32_t Fail(int32_t result, const char *name) {
        LogF(kTagNet, "%s: %s\n", entry_, name);
        if (slot_) {
            uint8_t starting = kDownStarting;
            DownloadOf(slot_).ucDownFileFlag.compare_exchange_strong(starting, kDownIdle);
        }
        return result;
    }

    int32_t Start(char *rate) {
        FtpRateText(rate, FastOf(slot_).szFtpRate);
        // A socket already in the slot is used as it is: in listen mode that is the terminal's
        // open connection.
        if (slot_->skFtpCtrlSock.load() == net::kInvalidSocket) {
            net::Socket s = net::CreateTcp();
            if (s == net::kInvalidSocket) {
                LogF(kTagNet, "YR_Connect: create ftp socket error!\n");
                return Fail(YR_ERR_OTHER_ERROR, "YR_ERR_OTHER_ERROR");
            }
            slot_->skFtpCtrlSock.store(s);
        }
        auto run = std::make_unique<FastRun>(FastRun{slot_, slot_->unGeneration.load(), upload_});
        // Set before the thread starts: a quick worker may finish and store kDownIdle before this
        // method goes on, and a store after that would leave the connection busy with nothing
        // running.
        DownloadOf(slot_).ucDownFileFlag.store(upload_ ? kDownFastUp : kDownFast);
        if (StartLibraryThread(FastWorker, run.get())) {
            run.release();
            return 1;
        }
        LogF(kTagNet, "%s: Create YrFtpFileThread error!\n", entry_);
        DownloadOf(slot_).ucDownFileFlag.store(kDownIdle);
        return YR_ERR_OTHER_ERROR;
    }

    ClientSockInfo *slot() const { return slot_; }

  private:
    const char *entry_;
    bool upload_;
    ClientSockInfo *slot_ = nullptr;
};

// Folders along a local path, for its first ten backslashes.
void CreateFolders(const char *path) {
    std::string p = path ? path : "";
    int made = 0;
    for (size_t i = 0; i < p.size() && made < kMaxSlashes; ++i) {
        if (p[i] != '\\') continue;
        ++made;
        // "C:\a\b.bin" creates "C:" and then "C:\a"; the last part is the file and is left out. A
        // leading backslash counts towards the ten but has no folder before it.
        if (i > 0) GetEnv()->CreateFolder(p.substr(0, i).c_str());
    }
}

}  // namespace

}  // namespace yr

using namespace yr;

extern "C" YR_API int32_t YR_DownloadFileFast(char *address, int32_t, char *device_file, char *rate,
                                              int32_t, char *local_path) {
    LogF(kTagNet, "YR_DownloadFileFast: IP=%s, FileName=%s\n", address ? address : "",
         device_file ? device_file : "");
    FastCall call("YR_DownloadFileFast", false);
    int32_t result = 0;
    if (!call.Take(address, &result)) return result;
    FastState &f = FastOf(call.slot());
    std::snprintf(f.szFtpSrcName, sizeof f.szFtpSrcName, "%s", device_file ? device_file : "");
    // A device path without a backslash is refused, even one written with /.
    if (TurnSlashes(f.szFtpSrcName) == 0)
        return call.Fail(YR_ERR_FILENAME_IS_ERROR, "YR_ERR_FILENAME_IS_ERROR");
    CreateFolders(local_path);
    DownloadState &d = DownloadOf(call.slot());
    {
        std::lock_guard<std::mutex> lock(DownloadLock(call.slot()));
        std::snprintf(d.szDownFileName, sizeof d.szDownFileName, "%s",
                      local_path ? local_path : "");
    }
    return call.Start(rate);
}

extern "C" YR_API int32_t YR_UploadFileFast(char *address, int32_t, char *local_file, char *rate,
                                            int32_t, char *device_file) {
    LogF(kTagNet, "YR_UploadFileFast: IP=%s, SrcFileName=%s, DestFileName=%s\n",
         address ? address : "", local_file ? local_file : "", device_file ? device_file : "");
    FastCall call("YR_UploadFileFast", true);
    int32_t result = 0;
    if (!call.Take(address, &result)) return result;
    // A null local_file leaves file empty and returns just below, so the lines after that can use
    // it unchecked.
    std::unique_ptr<File> file = local_file ? GetEnv()->Open(local_file, OpenMode::kRead) : nullptr;
    if (!file) {
        LogF(kTagNet, "Open File Error! filename : %s\n", local_file ? local_file : "");
        return call.Fail(YR_ERR_OPEN_FILE_FAILED, "YR_ERR_OPEN_FILE_FAILED");
    }
    FileTimes times;
    int64_t size = file->Size();
    if (size < 0 || !file->GetTimes(&times))
        return call.Fail(YR_ERR_GET_FILE_INFO_FAILED, "YR_ERR_GET_FILE_INFO_FAILED");
    // A path of folders: Windows form, or a POSIX path as Linux callers give it.
    if (!std::strchr(local_file, '\\') && !std::strchr(local_file, '/'))
        return call.Fail(YR_ERR_FILENAME_IS_ERROR, "YR_ERR_FILENAME_IS_ERROR");
    FastState &f = FastOf(call.slot());
    UpdateState &u = UpdateOf(call.slot());
    std::snprintf(f.szUpDestName, sizeof f.szUpDestName, "%s", device_file ? device_file : "");
    TurnSlashes(f.szUpDestName);
    std::snprintf(f.szUpFileName, sizeof f.szUpFileName, "%s", local_file);
    f.lUpFileTime.store(static_cast<int32_t>(times.write / 1000000000LL));
    {
        std::lock_guard<std::mutex> lock(DownloadLock(call.slot()));
        u.lUpFileSize.store(static_cast<int32_t>(size));
        // The worker reads the file from here, so it must be in place before Start.
        u.hUpFile = std::move(file);
    }
    int32_t rc = call.Start(rate);
    // No worker runs after a failed Start, so the file is dropped here.
    if (rc != 1) {
        std::lock_guard<std::mutex> lock(DownloadLock(call.slot()));
        u.hUpFile.reset();
    }
    return rc;
}

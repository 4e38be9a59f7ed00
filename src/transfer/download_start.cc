// YR_DownloadFile, YR_DownloadFile2 and YR_DownloadFile3: ask the terminal
// for the file, wait for its time and size, open the local file and the
// progress file, and leave the blocks to the file thread.
#include <cstring>
#include <string>

#include "core/event_queue.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "transfer/download.h"
#include "transport/connections.h"
#include "transport/file_thread.h"
#include "yrsocket.h"

namespace yr {

namespace {

// Only kUnderSavePath builds the local path itself, from the save path, the terminal's address and
// the caller's name. The other two use the caller's path as it stands, and kResume alone opens an
// existing file without starting it afresh and begins at the caller's offset.
enum class Variant { kUnderSavePath, kPath, kResume };

const char *EntryName(Variant v) {
    switch (v) {
        case Variant::kUnderSavePath:
            return "YR_DownloadFile";
        case Variant::kPath:
            return "YR_DownloadFile2";
        case Variant::kResume:
            break;
    }
    return "YR_DownloadFile3";
}

const char *ResultName(int32_t code) {
    switch (code) {
        case YR_ERR_SOCKET_NO_CONNECT:
            return "YR_ERR_SOCKET_NO_CONNECT";
        case YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE:
            return "YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE";
        case YR_ERR_FILENAME_IS_ERROR:
            return "YR_ERR_FILENAME_IS_ERROR";
        case YR_ERR_WAIT_LAST_CMD_TO_COMPLETE:
            return "YR_ERR_WAIT_LAST_CMD_TO_COMPLETE";
        case YR_ERR_ANSWER_FAILED:
            return "YR_ERR_ANSWER_FAILED";
        case YR_ERR_ANSWER_OVERTIME:
            return "YR_ERR_ANSWER_OVERTIME";
        case YR_ERR_FILE_NOT_EXIST:
            return "YR_ERR_FILE_NOT_EXIST";
        case YR_ERR_SOCKET_ABNORMITY:
            return "YR_ERR_SOCKET_ABNORMITY";
        case YR_ERR_CREATE_FILE_FAILED:
            return "YR_ERR_CREATE_FILE_FAILED";
        case YR_ERR_GET_FILE_INFO_FAILED:
            return "YR_ERR_GET_FILE_INFO_FAILED";
    }
    return "YR_ERR_OTHER_ERROR";
}

// The start answer is waited for in the caller's thread, as long as 101
// polls of 6 ms would take.
constexpr uint32_t kStartAnswerMs = 101 * 6;
constexpr int kMaxSlashes = 5;
constexpr int kMaxFolders = 6;

// The connected slot of the address. The port is compared with usPort, as
// the progress files of existing applications name it, and also with the
// identifying port, which is what a listen-mode terminal's events carry.
ClientSockInfo *FindDownloadSlot(uint32_t addr, uint16_t port) {
    for (auto &entry : gtClientSockInfo) {
        ClientSockInfo *s = entry.load(std::memory_order_acquire);
        if (!s || s->unIpAddr.load() != addr || s->ucConnState.load() != kConnConnected) continue;
        if (s->usPort.load() == port || IdentifyingPort(*s) == port) return s;
    }
    return nullptr;
}

// Turns the first backslashes into '/'; returns how many were turned.
int ToTerminalPath(char *path, int most) {
    int n = 0;
    for (char *c = path; *c && n < most; ++c) {
        // A '/' already in the path is left alone and not counted. With most = 5, \a\b.txt becomes
        // /a/b.txt and gives 2, and a sixth backslash would stay as it is.
        if (*c == '\\') {
            *c = '/';
            ++n;
        }
    }
    return n;
}

// Lowest byte first: the hex bytes 10 27 00 00 read as 10000. The casts come before the shifts,
// since a top byte of 0x80 or more shifted by 24 would not fit the signed int it is promoted to.
uint32_t GetU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The answer state of the start request as the call's result.
int32_t StartAnswerResult(uint8_t state, uint16_t len, const uint8_t *answer) {
    switch (state) {
        case 1:
            return 1;
        case 2: {
            // A refusal without data counts as reason 0 and ends as YR_ERR_ANSWER_FAILED, like the
            // reasons other than 2 and 3.
            uint8_t why = len ? answer[0] : 0;
            if (why == 2) return YR_ERR_FILE_NOT_EXIST;
            if (why == 3) return YR_ERR_GET_FILE_INFO_FAILED;
            return YR_ERR_ANSWER_FAILED;
        }
        case 3:
            return YR_ERR_ANSWER_OVERTIME;
        case 4:
            return YR_ERR_SOCKET_ABNORMITY;
        case 5:
            return YR_ERR_FILE_NOT_EXIST;
    }
    return YR_ERR_OTHER_ERROR;
}

// One start call. Run claims the connection and undoes the claim on failure; Start does the work
// between and, on success, hands both files to the slot's DownloadState, from where PumpDownload
// carries on. The caller's strings are not copied, so they have to stay valid until Run returns.
class StartCall {
  public:
    StartCall(Variant v, char *address, char *device, int32_t offset, char *local)
        : v_(v),
          name_(EntryName(v)),
          address_(address),
          device_(device),
          offset_(offset),
          local_(local) {}

    int32_t Run() {
        LogF(kTagNet, "%s: IP=%s, FileName=%s\n", name_, address_ ? address_ : "",
             device_ ? device_ : "");
        uint16_t port = 0;
        uint32_t addr = ParseIpPort(address_, &port);
        slot_ = FindDownloadSlot(addr, port);
        if (!slot_) return Fail(YR_ERR_SOCKET_NO_CONNECT);
        // The connection is taken here, so a second start call or a fast
        // transfer is refused until this one has finished or failed.
        uint8_t idle = kDownIdle;
        if (!DownloadOf(slot_).ucDownFileFlag.compare_exchange_strong(idle, kDownStarting))
            return Fail(YR_ERR_IN_PROCESS_OF_DOWNLOADING_FILE);
        // Release and the last step of Start compare this with the slot's current value, to tell
        // the connection they began with from a later one in the same record.
        generation_ = slot_->unGeneration.load();
        // A shut-down waits for this call before it releases the records.
        ThreadEnter();
        int32_t rc = Start();
        // After a success the flag is already kDownInBand and belongs to the running download, so
        // only a failed start gives it back.
        if (rc != 1) Release();
        ThreadExit();
        return rc;
    }

  private:
    int32_t Fail(int32_t code, const char *status = nullptr) {
        LogF(kTagNet, "%s: %s\n", name_, status ? status : ResultName(code));
        return code;
    }

    // Gives the connection back, unless it was closed and prepared anew.
    void Release() {
        std::lock_guard<std::mutex> lock(DownloadLock(slot_));
        uint8_t starting = kDownStarting;
        if (slot_->unGeneration.load() == generation_)
            DownloadOf(slot_).ucDownFileFlag.compare_exchange_strong(starting, kDownIdle);
    }

    bool FormLocalPath() {
        if (v_ != Variant::kUnderSavePath) {
            if (!local_ || std::strlen(local_) >= kDownFileNameSize) return false;
            std::strcpy(local_path_, local_);
            return true;
        }
        char save[kSavePathSize];
        GetSavePath(save);
        save_ = save;
        // Nothing is put between the address and the local name, so the name has to bring its own
        // leading backslash, as in \a\b.jpg. A null name leaves the address folder itself as the
        // path.
        below_ = std::string("\\") + slot_->szIpAddr + (local_ ? local_ : "");
        std::string full = save_ + below_;
        if (full.size() >= kDownFileNameSize) return false;
        std::strcpy(local_path_, full.c_str());
        return true;
    }

    // Folders along the path below the save path, at most six levels.
    void CreateFolders() {
        Env *env = GetEnv();
        int made = 0;
        // Starts past the leading backslash and creates a folder at each later one: with the name
        // \a\b.jpg that is the address folder, then a inside it. What follows the last backslash
        // is the file name and gets no folder. Results are not looked at; the Open in Start
        // decides the outcome.
        for (size_t i = 1; i < below_.size() && made < kMaxFolders; ++i) {
            if (below_[i] != '\\') continue;
            ++made;
            env->CreateFolder((save_ + below_.substr(0, i)).c_str());
        }
    }

    // Returns 1 with the download running, or an error code with the slot's own file handles
    // unchanged. The local file may already have been created by then.
    int32_t Start() {
        if (!device_ || std::strlen(device_) > kDeviceFileMax)
            return Fail(YR_ERR_FILENAME_IS_ERROR);
        char terminal_path[kDeviceFileMax + 1];
        std::strcpy(terminal_path, device_);
        // At least two backslashes must have been turned, so a bare file name, or a path written
        // with '/' throughout, is refused here.
        if (ToTerminalPath(terminal_path, kMaxSlashes) < 2) return Fail(YR_ERR_FILENAME_IS_ERROR);
        if (!FormLocalPath()) return Fail(YR_ERR_CREATE_FILE_FAILED);

        SockPacket req;
        PrepareRequest(&req, slot_, YRSOCKET_START_DOWN_FILE, kSubNone,
                       static_cast<uint16_t>(std::strlen(terminal_path) + 1), terminal_path);
        // Started before the request is queued, so the time spent queueing counts against the 606
        // ms as well.
        Deadline deadline = Deadline::AfterMs(kStartAnswerMs);
        if (AddPacketToSendBuf(&req) < 0) return Fail(YR_ERR_WAIT_LAST_CMD_TO_COMPLETE);

        Env *env = GetEnv();
        Answer a;
        AwaitRules rules;
        rules.continue_prefix = name_;
        if (AwaitAnswer(req.usPktId, deadline, rules, &a) != Awaited::kAnswer)
            return Fail(YR_ERR_ANSWER_OVERTIME);
        uint8_t state = a.state;
        const uint8_t *answer = a.data;
        int32_t rc = StartAnswerResult(state, a.length, answer);
        if (rc != 1) {
            bool first = v_ == Variant::kUnderSavePath;
            return Fail(rc, state == 3 && first ? "YR_ERR_ANSWER_OVERTIME1" : nullptr);
        }

        // Folders and files are made only after the terminal has agreed, so a refused or
        // unanswered request leaves an existing local file as it was.
        if (v_ == Variant::kUnderSavePath) CreateFolders();
        std::unique_ptr<File> file = env->Open(
            local_path_, v_ == Variant::kResume ? OpenMode::kOpenAlways : OpenMode::kCreateAlways);
        if (!file) {
            LogF(kTagNet, "Create File Error! filename : %s\n", local_path_);
            return Fail(YR_ERR_CREATE_FILE_FAILED);
        }
        // The answer holds the time in its first four bytes and the size in the next four. The
        // time counts seconds, which EndDownload turns into nanoseconds.
        int32_t time = static_cast<int32_t>(GetU32(answer));
        int32_t size = static_cast<int32_t>(GetU32(answer + 4));
        DownloadState &d = DownloadOf(slot_);
        d.lSrcFileTime.store(time);
        d.lSrcFileSize.store(size);
        // A size of 0 never reaches the file thread: the local file is closed, the failure event
        // is posted from here, and the call returns an error too, so the application hears of it
        // both ways.
        if (size == 0) {
            file.reset();
            PutSockMsg(YR_SOCKET_DOWN_FILE_FAILED, YR_CHANNEL_TERMINAL,
                       static_cast<uint16_t>(std::strlen(local_path_) + 1), local_path_,
                       slot_->szIpAddr, IdentifyingPort(*slot_));
            LogF(kTagNet,
                 "%s: YR_SOCKET_DOWN_FILE_FAILED, gtClientSockInfo[i]->lSrcFileSize == 0\n", name_);
            return Fail(YR_ERR_OTHER_ERROR);
        }

        char save[kSavePathSize];
        GetSavePath(save);
        // The progress file lies in the save path for all three variants. Its name holds the
        // address text exactly as the caller passed it, so the same terminal written with and
        // without a port gets two different files.
        std::string info_path = std::string(save) + "\\yrem_info_" + address_ + ".txt";
        int32_t from = v_ == Variant::kResume ? offset_ : 0;
        // Four fields: completion mark, terminal path as the caller wrote it, local path, offset.
        // A resume at 3000 ends in ",3000"; WriteProgress later rewrites that last field, and
        // EndDownload turns the leading 0 into 1.
        std::string line =
            std::string("0,") + device_ + "," + local_path_ + "," + std::to_string(from);
        std::unique_ptr<File> info = env->Open(info_path.c_str(), OpenMode::kCreateAlways);
        if (!info || info->Write(line.data(), line.size()) != static_cast<int64_t>(line.size()))
            return Fail(YR_ERR_CREATE_FILE_FAILED);

        {
            // DownloadSlotReset and DownloadSlotClose take the same lock, so neither can slip in
            // between the check below and the hand-over of the files.
            std::lock_guard<std::mutex> lock(DownloadLock(slot_));
            // Closed (and perhaps prepared for another terminal) meanwhile.
            if (slot_->unGeneration.load() != generation_ ||
                slot_->ucConnState.load() != kConnConnected)
                return Fail(YR_ERR_SOCKET_ABNORMITY);
            d.hDownFile = std::move(file);
            d.hDownFileInfo = std::move(info);
            // Kept up to and including the last comma, the part WriteProgress puts each new offset
            // behind.
            d.progress_text = line.substr(0, line.rfind(',') + 1);
            std::strcpy(d.szDownFileName, local_path_);
            slot_->dwDownCheckTick.store(static_cast<uint32_t>(env->TickMs()));
            d.lFileSize.store(0);
            d.lDownCheckSize.store(0);
            d.lFileOffset.store(from);
            d.ucDownFileNext.store(1);
            // Set last: PumpDownload tests this flag without the lock, and once it reads
            // kDownInBand the offset, the source size and the due mark must already be in place.
            d.ucDownFileFlag.store(kDownInBand);
        }
        WakeFileThread();
        return 1;
    }

    const Variant v_;
    const char *const name_;
    char *address_;
    char *device_;
    const int32_t offset_;
    char *local_;
    ClientSockInfo *slot_ = nullptr;
    uint32_t generation_ = 0;
    char local_path_[kDownFileNameSize] = {};
    std::string save_, below_;
};

}  // namespace

}  // namespace yr

using yr::StartCall;
using yr::Variant;

// A result of 1 means that the download has started; its end is reported later by an event.
extern "C" YR_API int32_t YR_DownloadFile(char *address, char *device_file, char *local_name) {
    return StartCall(Variant::kUnderSavePath, address, device_file, 0, local_name).Run();
}

extern "C" YR_API int32_t YR_DownloadFile2(char *address, char *device_file, char *local_path) {
    return StartCall(Variant::kPath, address, device_file, 0, local_path).Run();
}

// The first block is both requested from and written at the offset, so the local file is expected
// to hold that many bytes already.
extern "C" YR_API int32_t YR_DownloadFile3(char *address, char *device_file, int32_t offset,
                                           char *local_path) {
    return StartCall(Variant::kResume, address, device_file, offset, local_path).Run();
}

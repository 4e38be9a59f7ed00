// YR_StartPlaySound2 and its worker: ask the terminal for the file's time and
// size, open the listen file for writing and for playing, and leave the
// blocks to the pump. YR_StopPlaySound2 ends a listen in the caller's thread.
#include <cstdio>
#include <cstring>

#include "commands/worker_exchange.h"
#include "core/globals.h"
#include "live/listen.h"
#include "live/live_state.h"
#include "live/playback.h"
#include "transport/command_bytes.h"
#include "transport/file_thread.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr const char *kEntry = "YR_StartPlaySound2";
constexpr int kMaxSlashes = 8;

// State 5 gets its own text here because Start reports it as a missing file; other states keep the
// shared names.
const char *ListenStateName(uint8_t state) {
    return state == 5 ? "YR_ERR_FILE_NOT_EXIST" : CommonStateName(state);
}

// Reads four bytes lowest first, so 10 27 00 00 gives 0x2710, which is 10000.
uint32_t GetU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One start attempt, run on its own thread. Start checks the name and asks the terminal, and
// Opened prepares both file handles and sets the stream running. A code other than 0 unwinds to
// Run, which gives the flag back and posts the event.
class ListenStart {
  public:
    explicit ListenStart(ClientSockInfo *slot) : slot_(slot), l_(ListenOf(slot)) {}

    void Run() {
        uint16_t code = Start();
        if (code == 0) return;
        // The flag held while starting goes back.
        uint8_t starting = kLiveStarting;
        // An exchange, not a store: a flag that no longer reads kLiveStarting is left as it is.
        ucListenFileFlag.compare_exchange_strong(starting, kLiveNone);
        if (code != kShutDown) Post(code);
    }

  private:
    // Internal code for ending without an event, used at shut-down and when a stop overtook the
    // start.
    static constexpr uint16_t kShutDown = 1;

    void Post(uint16_t code) {
        PutSockMsg(code, YR_CHANNEL_TERMINAL,
                   static_cast<uint16_t>(std::strlen(l_.szListenLocalName) + 1),
                   l_.szListenLocalName, slot_->szIpAddr, IdentifyingPort(*slot_));
    }

    uint16_t Fail(const char *status, uint16_t code = YR_SOCKET_LISTEN_FILE_FAILED) {
        LogF(kTagNet, "%s: %s\n", kEntry, status);
        return code;
    }

    // 0 once the listen runs, else the event to post (or kShutDown).
    uint16_t Start() {
        char path[kListenNameSize];
        // Only this copy gets forward slashes. The stored name keeps its backslashes, because
        // Opened looks for the last one and the pump sends requests for the stored name's file.
        std::memcpy(path, l_.szListenFileName, sizeof path);
        int turned = 0;
        for (char *c = path; *c && turned < kMaxSlashes; ++c)
            if (*c == '\\') *c = '/', ++turned;
        // At least two backslashes are required: "\a\b.wav" becomes "/a/b.wav" and passes, while
        // "\b.wav" turns only one and fails before anything is sent.
        if (turned < 2) return Fail("YR_ERR_FILENAME_IS_ERROR");

        WaitRules rules;
        rules.sub = kSubNone;
        rules.state_name = ListenStateName;
        Answer a;
        Outcome out = SendAndWait(slot_, kEntry, YRSOCKET_START_LISTEN_FILE, path,
                                  static_cast<uint16_t>(std::strlen(path) + 1), rules, &a);
        if (out == Outcome::kShutDown) return kShutDown;
        if (out == Outcome::kFailed) {
            // A missing file is reported either as state 5 or as state 2 whose first data byte is
            // 2; other failures post the general code.
            bool missing = a.state == 5 || (a.state == 2 && a.length && a.data[0] == 2);
            return missing ? YR_SOCKET_LISTEN_FILE_NOT_EXIST : YR_SOCKET_LISTEN_FILE_FAILED;
        }
        return Opened(a);
    }

    uint16_t Opened(const Answer &a) {
        char save[kSavePathSize];
        GetSavePath(save);
        // The name is taken from the last backslash onwards and keeps it, so "\a\b.wav" adds
        // "\b.wav" to the save path.
        const char *name = std::strrchr(l_.szListenFileName, '\\');
        std::snprintf(l_.szListenLocalName, sizeof l_.szListenLocalName, "%s%s", save,
                      name ? name : "");
        PlayState &p = Playback();
        {
            std::lock_guard<std::mutex> lock(SoundLock());
            l_.hListenFile = GetEnv()->Open(l_.szListenLocalName, OpenMode::kCreateAlways);
            if (!l_.hListenFile) return Fail("YR_ERR_CREATE_FILE_FAILED");
            std::memcpy(p.szListenTempName, l_.szListenLocalName, sizeof p.szListenTempName);
        }
        // Zero-filled, so a short answer reads as zeros instead of stray memory. With four bytes
        // or fewer the size is 0, and a start offset of 0 is then refused below.
        uint8_t answer[8] = {};
        std::memcpy(answer, a.data, a.length < 8 ? a.length : 8);
        int32_t start = l_.lListenStart.load(), length = l_.lListenLen.load();
        int32_t size = static_cast<int32_t>(GetU32(answer + 4));
        l_.lListenSrcTime.store(GetU32(answer));
        l_.lListenSrcSize.store(size);
        l_.lListenOffset.store(start);
        if (start >= size) {
            std::lock_guard<std::mutex> lock(SoundLock());
            l_.hListenFile.reset();
            return Fail("YR_ERR_OFFSET_BIG_THAN_FILE_SIZE");
        }
        // With start 500, length 1000 and size 1200, the sum 1500 passes the end and the play
        // length becomes 700. Adding as unsigned keeps a length of 2147483647 from overflowing the
        // signed type.
        bool past_end = static_cast<uint32_t>(start) + static_cast<uint32_t>(length) >
                        static_cast<uint32_t>(size);
        l_.lListenPlayLen.store(past_end ? size - start : length);
        l_.lListenRecv.store(0);
        {
            std::lock_guard<std::mutex> lock(SoundLock());
            // A second handle on the same file: playback reads through this one while arriving
            // blocks are written through hListenFile.
            p.hPlayFile = GetEnv()->Open(l_.szListenLocalName, OpenMode::kRead);
            if (!p.hPlayFile) {
                LogF(kTagCore, "%s: open file %s error", kEntry, l_.szListenLocalName);
                l_.hListenFile.reset();
                return YR_SOCKET_LISTEN_FILE_FAILED;
            }
            // YR_StopPlaySound2 came while the worker waited: nothing runs.
            uint8_t starting = kLiveStarting;
            // The stop call clears the flag under this same sound lock. It therefore either comes
            // first and makes this exchange fail, or comes later and finds both handles and the
            // stream in place to take down.
            if (!ucListenFileFlag.compare_exchange_strong(starting, kLiveRunning)) {
                p.hPlayFile.reset();
                l_.hListenFile.reset();
                return kShutDown;
            }
            p.ucListenRecv.store(1);
            l_.ucListenNext.store(1);
            // Set last: the pump tests streaming before it takes the due mark, so by then the
            // file, the offsets and the mark are ready.
            l_.streaming.store(true);
        }
        // The 16 extra bytes hold the comma, a size of up to 11 characters and the NUL.
        char text[kListenNameSize + 16];
        std::snprintf(text, sizeof text, "%s,%d", l_.szListenLocalName, size);
        PutSockMsg(YR_SOCKET_LISTEN_FILE_START, YR_CHANNEL_TERMINAL,
                   static_cast<uint16_t>(std::strlen(text) + 1), text, slot_->szIpAddr,
                   IdentifyingPort(*slot_));
        WriteSockLog(kTagCore, "YR_StartPlaySound2 ok");
        // The due mark is already set, so the file thread's pump can ask for the first block
        // without waiting out its pause.
        WakeFileThread();
        return 0;
    }

    ClientSockInfo *slot_;
    ListenState &l_;
};

void ListenWorker(void *arg) {
    ListenStart(static_cast<ClientSockInfo *>(arg)).Run();
    ThreadExit();
}

}  // namespace

}  // namespace yr

using namespace yr;

// Returns 1 once the worker is started; whether the listen itself succeeds is told later by an
// event. The checks before the lookup turn away the plain conflicts, but only the exchange further
// down claims the flag.
extern "C" YR_API int16_t YR_StartPlaySound2(char *address, char *device_file, int32_t offset,
                                             int32_t length, int32_t) {
    LogF(kTagNet, "%s: IP=%s, FileName=%s\n", kEntry, address ? address : "",
         device_file ? device_file : "");
    if (ucListenFileFlag.load() != kLiveNone) {
        LogF(kTagNet, "%s: YR_ERR_IN_PROCESS_OF_LISTEN_FILE\n", kEntry);
        return YR_ERR_IN_PROCESS_OF_LISTEN_FILE;
    }
    if (ucMonitorFlag.load() != kLiveNone) {
        LogF(kTagNet, "%s: YR_ERR_IN_PROCESS_OF_LISTENING\n", kEntry);
        return YR_ERR_IN_PROCESS_OF_LISTENING;
    }
    if (SoundBusy()) {
        WriteSockLog(kTagCore, "YR_StartPlaySound2: already play or listen");
        return -23;
    }
    ClientSockInfo *slot = LookUp(kEntry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    uint8_t none = kLiveNone;
    // Two callers can both have seen kLiveNone above; just one of them wins this exchange. The
    // slot's fields are written after it, so the losing call does not touch them.
    if (!ucListenFileFlag.compare_exchange_strong(none, kLiveStarting)) {
        LogF(kTagNet, "%s: YR_ERR_IN_PROCESS_OF_LISTEN_FILE\n", kEntry);
        return YR_ERR_IN_PROCESS_OF_LISTEN_FILE;
    }
    ListenState &l = ListenOf(slot);
    TakeText(l.szListenFileName, kListenNameSize - 1, device_file);
    l.lListenStart.store(offset);
    l.lListenLen.store(length);
    if (StartLibraryThread(ListenWorker, slot)) return 1;
    // No worker exists to give the flag back, and left at kLiveStarting it would refuse later
    // starts.
    ucListenFileFlag.store(kLiveNone);
    LogF(kTagNet, "%s: Create YrStartPlaySound2Thread error!\n", kEntry);
    return YR_ERR_OTHER_ERROR;
}

// Sends nothing to the terminal. A block still on its way is dropped on arrival, because the flag
// no longer reads kLiveRunning.
extern "C" YR_API int16_t YR_StopPlaySound2(char *address) {
    LogF(kTagNet, "YR_StopPlaySound2: IP=%s\n", address ? address : "");
    ClientSockInfo *slot = LookUp("YR_StopPlaySound2", address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    ListenState &l = ListenOf(slot);
    std::lock_guard<std::mutex> lock(SoundLock());
    ucListenFileFlag.store(kLiveNone);
    l.streaming.store(false);
    l.hListenFile.reset();
    l.ucListenNext.store(0);
    l.usListenPktId.store(0);
    PlayState &p = Playback();
    StopFileLocked();
    p.ucListenRecv.store(0);
    p.ucListenPlay.store(0);
    // Opened copied the local name here. The writing handle is closed before the file is deleted.
    GetEnv()->Delete(p.szListenTempName);
    return 1;
}

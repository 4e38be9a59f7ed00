// YR_InitializeSystem and YR_CloseSystem: start-up and shut-down in their
// order, over every module; the features plugged into the connection.
#include "library.h"

#include <mutex>

#include "audio/channel_gain.h"
#include "audio/prompts.h"
#include "commands/query_features.h"
#include "core/event_queue.h"
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "legacy/legacy.h"
#include "live/live_features.h"
#include "live/live_ring.h"
#include "live/monitor.h"
#include "live/playback.h"
#include "platform/net.h"
#include "platform/path.h"
#include "transfer/transfer_features.h"
#include "transport/accept.h"
#include "transport/answers.h"
#include "transport/connections.h"
#include "transport/feature.h"
#include "transport/file_thread.h"
#include "transport/receive.h"
#include "transport/send_queue.h"
#include "yrsocket.h"

namespace yr {

namespace {

// The long-lived threads in the order they start; the first runs at a higher
// priority.
const StartupThread kStartupThreads[] = {
    {"YrPlaySoundThread", YrPlaySoundThread, "YR_InitializeSystem thread error"},
    {"RcvSockDataThread", RcvSockDataThread, "YR_InitializeSystem RcvSockDataThread error"},
    {"YrRcvSockThread", YrRcvSockThread, "YR_InitializeSystem YrRcvSockThread error"},
    {"YrSendSockThread", YrSendSockThread, "YR_InitializeSystem: YrSendSockThread error"},
    {"YrFileSockThread", YrFileSockThread, "YR_InitializeSystem: YrFileSockThread error"},
    {"YrRTVoiceSockThread", YrRTVoiceSockThread, "YR_InitializeSystem: YrRTVoiceSockThread error"},
    {"YrAcceptSockThread", YrAcceptSockThread, "YR_InitializeSystem: YrAcceptSockThread error"},
};

const StartupThread *g_rows = kStartupThreads;
int g_row_count = static_cast<int>(std::size(kStartupThreads));

// Start-up and shut-down never overlap.
std::mutex g_lifecycle_mu;

// Everything the start-up empties: queues, counters, per-run state.
void ResetTables() {
    ResetEventQueue();
    ResetReceivePath();
    ResetSendQueue();
    ResetFileThread();
    ResetChannelGains();
    ResetLegacyChannels();
    ResetPlayback();
    ResetLiveRing();
    ResetLiveState();
}

// Every waiting library thread looks at the flags at once.
void WakeEveryThread() {
    WakeAnswerWaiters();
    WakeSendThread();
    WakeReceivers();
    WakeFileThread();
    WakePlayThread();
    WakeLiveThread();
    WakeAcceptThread();
}

// Both flags down, every thread gone.
void StopThreads() {
    gnSysRunning.store(0);
    gnSockExit.store(1);
    WakeEveryThread();
    StopWorkerPool();
    WaitForLibraryThreads();
}

}  // namespace

void InstallFeatures() {
    RegisterFeature(DownloadFeature());
    RegisterFeature(UpdateFeature());
    RegisterFeature(CatalogueFeature());
    RegisterFeature(UserDbFeature());
    RegisterFeature(MonitorFeature());
    RegisterFeature(ListenFeature());
}

void SetStartupThreadsForTesting(const StartupThread *rows, int count) {
    if (rows) {
        g_rows = rows;
        g_row_count = count;
    } else {
        g_rows = kStartupThreads;
        g_row_count = static_cast<int>(std::size(kStartupThreads));
    }
}

}  // namespace yr

using namespace yr;

extern "C" YR_API uint32_t YR_InitializeSystem(void) {
    std::lock_guard<std::mutex> lock(g_lifecycle_mu);
    WriteSockLog(kTagCore, "YR_InitializeSystem");
    if (LibraryIsStarted()) {
        WriteSockLog(kTagCore, "YR_InitializeSystem already started");
        return YR_INIT_FAILED;
    }
    Env *env = GetEnv();
    // Made here rather than by the first thread that uses it: a library
    // thread that allocates nothing gets no heap of its own.
    net::GetNet();
    gnSockExit.store(0);

    EnsureSystemFolders();
    env->CreateFolder("c:\\yrtemp");
    // The default save path exists, so a download works before any
    // YR_SetSavePath.
    char save[kSavePathSize];
    GetSavePath(save);
    env->CreateFolder(save);
    WritePromptFiles();
    InstallFeatures();

    gsInitFlag.store(0);
    env->SetSharedOpen(1);
    ResetTables();
    StartWorkerPool();
    gnSysRunning.store(1);

    for (int i = 0; i < g_row_count; ++i) {
        const StartupThread &row = g_rows[i];
        if (!row.fn) continue;
        if (!StartLibraryThread(row.fn, nullptr, i == 0)) {
            // Leave nothing behind: the threads already running see the flags
            // and end, and the library can be started again.
            gsInitFlag.store(-1);
            WriteSockLog(kTagCore, row.error_text);
            StopThreads();
            env->SetSharedOpen(0);
            return YR_INIT_FAILED;
        }
    }
    WriteSockLog(kTagCore, "YR_InitializeSystem ok");
    return 0;
}

extern "C" YR_API int16_t YR_CloseSystem(void) {
    std::lock_guard<std::mutex> lock(g_lifecycle_mu);
    WriteSockLog(kTagCore, "YR_CloseSystem");
    // Opened by YR_InitializeSystem, or by YR_InitializeWrite (no threads).
    if (!LibraryIsOpen()) {
        WriteSockLog(kTagCore, "YR_CloseSystem device no open");
        return -1;
    }
    if (LibraryIsStarted()) StopThreads();
    CloseLegacyChannels();
    gsInitFlag.store(-1);
    GetEnv()->SetSharedOpen(0);
    // Every socket, the listening ones too, then the records.
    ReleaseConnections();
    ClosePlayback();
    WriteSockLog(kTagCore, "YR_CloseSystem ok");
    // Nothing of the library stays open in the host.
    CloseLogFiles();
    return 0;
}

// YR_StartMonitor and YR_StopMonitor with their workers, the live request
// pump and the live packets as they arrive.
#include "live/monitor.h"

#include <chrono>
#include <mutex>

#include "audio/voice_format.h"
#include "commands/worker_exchange.h"
#include "core/wakeup.h"
#include "live/live_ring.h"
#include "live/live_state.h"
#include "live/playback.h"
#include "transport/command_bytes.h"
#include "transport/send_queue.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr size_t kMaxLiveBytes = 1000;
// Live packets queue the next request themselves; the passes retry what the
// send queue refused, refused requests and requests it gave up on.
constexpr std::chrono::milliseconds kPassInterval{10};
// With no monitor running the thread has nothing to retry, so it sleeps longer; WakeLiveThread
// cuts the wait short.
constexpr std::chrono::milliseconds kIdleInterval{1000};

Wakeup g_wake;

// The worker's own copy of the channel, since a later start or stop call may overwrite the one
// kept in the slot.
struct MonitorRun {
    ClientSockInfo *slot;
    uint8_t channel;
};

void PostMonitor(ClientSockInfo *slot, uint16_t code) {
    PutSockMsg(code, MonitorOf(slot).ucMonitorChannel.load(), 0, nullptr, slot->szIpAddr,
               IdentifyingPort(*slot));
}

const char *StartStateName(uint8_t state) {
    return state == 3 ? "YR_ERR_ANSWER_OVERTIME1" : "YR_ERR_ANSWER_FAILED";
}

// A sound monitor gives back the flag it held while starting.
void ReleaseStart(uint8_t channel) {
    // A data-only start never took the flag, so it has nothing to return.
    if (channel & kDataOnly) return;
    uint8_t starting = kLiveStarting;
    ucMonitorFlag.compare_exchange_strong(starting, kLiveNone);
}

// Asks the terminal to start and, once it has answered, marks the slot and then the library as
// running. A failure posts an event; a shut-down ends quietly.
void RunStart(const MonitorRun &r) {
    WaitRules rules;
    // The top bit is the local data-only mark and is not sent: channel 0x83 asks for 3.
    rules.sub = r.channel & 0x7F;
    rules.state_name = StartStateName;
    Outcome out = SendAndWait(r.slot, "YR_StartMonitor", YRSOCKET_START_MONITOR, nullptr, 0, rules);
    if (out != Outcome::kAnswered) {
        ReleaseStart(r.channel);
        if (out == Outcome::kFailed) PostMonitor(r.slot, YR_SOCKET_START_MONITOR_FAILED);
        return;
    }
    {
        // LiveChunkStep decodes under this lock, so the decoder is not reset in the middle of a
        // chunk.
        std::lock_guard<std::mutex> lock(SoundLock());
        Playback().decoder.ResetForLive(VoiceCompress.load());
    }
    MonitorState &m = MonitorOf(r.slot);
    m.running.store(true);
    m.ucMonitorNext.store(1);
    // Stored after the slot's own fields, so a thread that sees the flag running also finds this
    // slot ready. It is a plain store because a data-only start arrives here without having held
    // kLiveStarting.
    ucMonitorFlag.store(kLiveRunning);
    if (!(r.channel & kDataOnly)) YR_StartMonitorSound(r.channel);
    PostMonitor(r.slot, YR_SOCKET_START_MONITOR_OK);
    // The live thread may be in its one-second idle wait; waking it gets the first request out
    // now.
    WakeLiveThread();
}

// The local state is cleared only after the terminal has agreed. When the command fails, the
// monitor goes on running and can be stopped again.
void RunStop(const MonitorRun &r) {
    WaitRules rules;
    rules.sub = r.channel & 0x7F;
    rules.refused_name = "YR_ERR_NOT_IN_PROCESS_OF_LISTEN";
    Outcome out = SendAndWait(r.slot, "YR_StopMonitor", YRSOCKET_STOP_MONITOR, nullptr, 0, rules);
    if (out == Outcome::kShutDown) return;
    if (out == Outcome::kFailed) {
        PostMonitor(r.slot, YR_SOCKET_STOP_MONITOR_FAILED);
        return;
    }
    // A live step under way finishes first.
    { std::lock_guard<std::mutex> lock(LiveVoiceLock()); }
    MonitorState &m = MonitorOf(r.slot);
    m.ucMonitorNext.store(0);
    m.running.store(false);
    // LiveChunkStep checks this flag under the sound lock, so chunks still in the ring are
    // consumed without being played.
    ucMonitorFlag.store(kLiveNone);
    YR_StopMonitorSound();
    PostMonitor(r.slot, YR_SOCKET_STOP_MONITOR_OK);
}

// The step to run is a template argument, which leaves a plain function of one void pointer for
// the thread to start. The worker owns the MonitorRun behind that pointer, and the inner scope
// frees it before ThreadExit.
template <void (*Run)(const MonitorRun &)>
void Worker(void *arg) {
    {
        std::unique_ptr<MonitorRun> run(static_cast<MonitorRun *>(arg));
        Run(*run);
    }
    ThreadExit();
}

// Whoever takes the due mark queues the request: the pump thread and the
// receive thread may both look.
void PumpMonitor(ClientSockInfo *slot) {
    MonitorState &m = MonitorOf(slot);
    if (m.ucMonitorNext.exchange(0) == 1) {
        uint8_t sub = m.ucMonitorChannel.load() & 0x7F;
        SockPacket req;
        PrepareRequest(&req, slot, YRSOCKET_RT_VOICE, sub);
        // Stored before queueing. The answer may come back at once, and the receive thread then
        // stores the id of the next request; a late store here would put the older id over it.
        m.usMonitorPktId.store(req.usPktId);
        if (AddPacketToSendBuf(&req) < 0) {
            DropPendingRequest(slot, YRSOCKET_RT_VOICE, sub);
            // The mark goes back so that a later pass, about 10 ms on, tries again.
            m.ucMonitorNext.store(1);
        }
        return;
    }
    uint16_t id = m.usMonitorPktId.load();
    // Zero means no request has been made since the slot was reset or closed.
    if (!id) return;
    uint8_t state = 0;
    uint16_t len = 0;
    uint8_t answer[kMaxRcvPayload];
    if (GetSendPacketStatusMsg(id, &state, &len, answer) != 1) return;
    // The send queue gave the request up: ask again rather than let the
    // stream stop while the monitor still counts as running.
    if ((state == RCV_ANSWER_STATUS_OVERTIME || state == RCV_ANSWER_STATUS_SOCK_ERR) &&
        m.running.load() && m.usMonitorPktId.load() == id)
        m.ucMonitorNext.store(1);
}

// The monitor of the packet's connection runs; a live packet may go on.
MonitorState *RunningMonitor(const SockPacket &p) {
    // Matched before the checks, so an answer that arrives after the monitor has ended still
    // settles its request.
    MatchSendPacket(p, 0);
    if (ucMonitorFlag.load() != kLiveRunning) return nullptr;
    MonitorState &m = MonitorOf(p.pSockInfo);
    return m.running.load() ? &m : nullptr;
}

}  // namespace

void WakeLiveThread() {
    g_wake.Notify();
}

// Runs until gnSockExit is set, pumping each connected slot while the flag reads kLiveRunning.
// Slots without a monitor have neither a due mark nor a request id, so PumpMonitor does nothing
// for them.
void YrRTVoiceSockThread(void *) {
    SetCurrentThreadName("YrRTVoiceSock");
    while (!gnSockExit.load()) {
        bool running = ucMonitorFlag.load() == kLiveRunning;
        if (running) {
            for (auto &entry : gtClientSockInfo) {
                ClientSockInfo *s = entry.load(std::memory_order_acquire);
                if (s && s->ucConnState.load() >= kConnConnected) PumpMonitor(s);
            }
        }
        g_wake.Wait(running ? kPassInterval : kIdleInterval);
    }
    ThreadExit();
}

// Hands the audio to the host as an event and, unless the channel is data-only, to the ring for
// playback. It then asks for the next packet on the receive thread, so the stream is paced by its
// own answers and not by the 10 ms passes.
void LivePacketArrived(const SockPacket &p) {
    MonitorState *m = RunningMonitor(p);
    if (!m) return;
    const ClientSockInfo &s = *p.pSockInfo;
    uint8_t channel = m->ucMonitorChannel.load();
    // A packet of 1400 bytes is cut to 1000 for both the event and the ring.
    uint16_t n = p.usPktLen > kMaxLiveBytes ? kMaxLiveBytes : p.usPktLen;
    PutSockMsg(YR_SOCKET_ON_MONITOR_VOICE, channel, n, p.ucData, s.szIpAddr, IdentifyingPort(s));
    if (!(channel & kDataOnly)) AppendLive(p.ucData, n);
    // The answer wakes the stream: the next request goes out from here.
    m->ucMonitorNext.store(1);
    PumpMonitor(p.pSockInfo);
}

void LivePacketRefused(const SockPacket &p) {
    // Asked again by the pump's next pass, not at once: a terminal that
    // refuses every request is not flooded.
    if (MonitorState *m = RunningMonitor(p)) m->ucMonitorNext.store(1);
}

void MonitorSlotReset(ClientSockInfo *slot) {
    MonitorState &m = MonitorOf(slot);
    m.ucMonitorNext.store(0);
    m.usMonitorPktId.store(0);
    m.running.store(false);
}

void MonitorSlotClose(ClientSockInfo *slot) {
    MonitorState &m = MonitorOf(slot);
    // Taken and cleared in one step, so only one caller goes on to end the monitor, and the scan
    // below no longer counts this slot.
    bool was_running = m.running.exchange(false);
    m.ucMonitorNext.store(0);
    m.usMonitorPktId.store(0);
    if (!was_running) return;
    // The monitor ends with its connection; another connection's monitor
    // keeps the flag.
    for (auto &entry : gtClientSockInfo) {
        ClientSockInfo *s = entry.load(std::memory_order_acquire);
        if (s && MonitorOf(s).running.load()) return;
    }
    uint8_t running = kLiveRunning;
    // Only a running flag is cleared; a start that holds kLiveStarting for another connection
    // keeps its claim.
    if (ucMonitorFlag.compare_exchange_strong(running, kLiveNone) &&
        (Playback().usPlayState.load() & kPlayingMonitor))
        YR_StopMonitorSound();
}

}  // namespace yr

using namespace yr;

// Returns 1 once the worker is started, and the outcome follows as an event. A data-only channel
// such as 0x83 skips the busy checks and the flag, since it does not use the sound output.
extern "C" YR_API int32_t YR_StartMonitor(char *address, int32_t channel) {
    LogF(kTagNet, "YR_StartMonitor: IP=%s, Channel=%d\n", address ? address : "", channel);
    uint8_t ch = static_cast<uint8_t>(channel & 0xFF);
    if (!(ch & kDataOnly)) {
        if (ucMonitorFlag.load() != kLiveNone) {
            LogF(kTagNet, "YR_StartMonitor: YR_ERR_IN_PROCESS_OF_LISTENING\n");
            return YR_ERR_IN_PROCESS_OF_LISTENING;
        }
        if (ucListenFileFlag.load() != kLiveNone) {
            LogF(kTagNet, "YR_StartMonitor: YR_ERR_IN_PROCESS_OF_LISTEN_FILE\n");
            return YR_ERR_IN_PROCESS_OF_LISTEN_FILE;
        }
        if (SoundBusy()) {
            WriteSockLog(kTagCore, "YR_StartMonitor: already play or listen");
            return -23;
        }
    }
    ClientSockInfo *slot = LookUp("YR_StartMonitor", address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    if (!(ch & kDataOnly)) {
        uint8_t none = kLiveNone;
        // The load above can be passed by two callers at once; this exchange lets one through.
        if (!ucMonitorFlag.compare_exchange_strong(none, kLiveStarting)) {
            LogF(kTagNet, "YR_StartMonitor: YR_ERR_IN_PROCESS_OF_LISTENING\n");
            return YR_ERR_IN_PROCESS_OF_LISTENING;
        }
    }
    // Audio left from an earlier monitor would otherwise be heard at the start of this one.
    DropUnplayedLive();
    MonitorOf(slot).ucMonitorChannel.store(ch);
    auto run = std::make_unique<MonitorRun>(MonitorRun{slot, ch});
    int32_t rc =
        StartWorker("YR_StartMonitor", "YrStartMonitorThread", Worker<RunStart>, std::move(run));
    // Without a worker nobody else would return the flag, and later sound starts would be refused.
    if (rc != 1) ReleaseStart(ch);
    return rc;
}

extern "C" YR_API int32_t YR_StopMonitor(char *address, int32_t channel) {
    uint8_t ch = static_cast<uint8_t>(channel & 0xFF);
    LogF(kTagNet, "YR_StopMonitor: IP=%s, Channel=%d\n", address ? address : "", ch);
    // A monitor that is still starting is turned away too, as its flag reads kLiveStarting.
    if (ucMonitorFlag.load() != kLiveRunning) {
        LogF(kTagNet, "YR_StopMonitor: YR_ERR_NOT_IN_PROCESS_OF_LISTEN\n");
        return YR_ERR_IN_PROCESS_OF_LISTENING;
    }
    ClientSockInfo *slot = LookUp("YR_StopMonitor", address, false);
    if (!slot) {
        LogF(kTagNet, "YR_StopMonitor: YR_ERR_NOT_IN_PROCESS_OF_LISTEN\n");
        return YR_ERR_SOCKET_NO_CONNECT;
    }
    MonitorOf(slot).ucMonitorChannel.store(ch);
    auto run = std::make_unique<MonitorRun>(MonitorRun{slot, ch});
    return StartWorker("YR_StopMonitor", "YrStopMonitorThread", Worker<RunStop>, std::move(run));
}

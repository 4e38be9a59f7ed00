// The running listen: block requests, block arrivals and the stream's end.
#include <algorithm>
#include <cstring>

#include "core/event_queue.h"
#include "core/globals.h"
#include "core/log.h"
#include "live/listen.h"
#include "live/live_state.h"
#include "live/playback.h"
#include "transport/block_request.h"
#include "transport/command_bytes.h"
#include "transport/connections.h"
#include "transport/send_queue.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr int32_t kListenBlockMax = 1000;
// Playback starts once this much has arrived.
constexpr int32_t kPlayFrom = 3000;

// The block asked for is outstanding on this connection's running stream.
ListenState *OutstandingBlock(const SockPacket &p) {
    MatchSendPacket(p, 0);
    if (ucListenFileFlag.load() != kLiveRunning) return nullptr;
    ListenState &l = ListenOf(p.pSockInfo);
    if (!l.streaming.load() || l.ucListenNext.load() != 0 || l.usListenPktId.load() == 0)
        return nullptr;
    return &l;
}

void PostListen(ClientSockInfo *slot, uint16_t code) {
    const ListenState &l = ListenOf(slot);
    PutSockMsg(code, YR_CHANNEL_TERMINAL,
               static_cast<uint16_t>(std::strlen(l.szListenLocalName) + 1), l.szListenLocalName,
               slot->szIpAddr, IdentifyingPort(*slot));
}

// Sound lock held: the stream ends; what arrived is played when playback
// had not started yet. False when it had already ended.
bool EndStreamLocked(ClientSockInfo *slot, bool may_play) {
    ListenState &l = ListenOf(slot);
    if (!l.streaming.exchange(false)) return false;
    l.hListenFile.reset();
    l.usListenPktId.store(0);
    l.ucListenNext.store(0);
    PlayState &p = Playback();
    p.ucListenRecv.store(0);
    if (may_play && p.ucListenPlay.load() == 0)
        StartListenPlaybackLocked(static_cast<uint32_t>(l.lListenPlayLen.load()));
    return true;
}

}  // namespace

void EndListenStream(ClientSockInfo *slot, uint16_t code) {
    bool ended;
    {
        std::lock_guard<std::mutex> lock(SoundLock());
        ended = EndStreamLocked(slot, true);
    }
    if (ended && code) PostListen(slot, code);
}

bool PumpListen(ClientSockInfo *slot) {
    if (ucListenFileFlag.load() != kLiveRunning) return false;
    ListenState &l = ListenOf(slot);
    if (!l.streaming.load()) return false;
    if (l.ucListenNext.exchange(0) == 1) {
        // Taken while the listen is still this one: once it ends, below or by
        // its block's answer, a new listen may write the name at once.
        char name[kListenNameSize];
        std::memcpy(name, l.szListenFileName, sizeof name);
        name[sizeof name - 1] = 0;
        int32_t offset = l.lListenOffset.load();
        int64_t remaining = static_cast<int64_t>(l.lListenSrcSize.load()) - offset;
        uint16_t length = 0;
        if (remaining <= 0) {
            EndListenStream(slot, 0);
        } else {
            length = static_cast<uint16_t>(std::min<int64_t>(remaining, kListenBlockMax));
            uint8_t payload[kBlockRequestSize];
            PutBlockRequest(payload, static_cast<uint32_t>(offset), length);
            SockPacket req;
            PrepareRequest(&req, slot, YRSOCKET_LISTEN_FILE, kSubNone, sizeof payload, payload);
            // Outstanding before it is queued: the block can be back first.
            l.usListenPktId.store(req.usPktId);
            if (AddPacketToSendBuf(&req) < 0) {
                DropPendingRequest(slot, YRSOCKET_LISTEN_FILE);
                l.ucListenNext.store(1);
                return true;
            }
        }
        LogExF(kTagNet, "listen_file",
               "YrFileSockThread: YRSOCKET_LISTEN_FILE, %s, lFileOffset = %d, usLen = %d.\n", name,
               offset, length);
        return false;
    }
    uint16_t id = l.usListenPktId.load();
    if (!id) return false;
    uint8_t state = 0;
    uint16_t len = 0;
    uint8_t answer[kMaxRcvPayload];
    if (GetSendPacketStatusMsg(id, &state, &len, answer) != 1) return false;
    if (state == RCV_ANSWER_STATUS_OVERTIME || state == RCV_ANSWER_STATUS_SOCK_ERR)
        EndListenStream(slot, YR_SOCKET_LISTEN_FILE_FAILED);
    return false;
}

void ListenBlockArrived(const SockPacket &p) {
    ListenState *l = OutstandingBlock(p);
    if (!l) return;
    bool written;
    {
        std::lock_guard<std::mutex> lock(SoundLock());
        written = l->hListenFile && l->hListenFile->Write(p.ucData, p.usPktLen) == p.usPktLen;
        if (written) {
            l->lListenOffset.fetch_add(p.usPktLen);
            int32_t received = l->lListenRecv.fetch_add(p.usPktLen) + p.usPktLen;
            if (received >= kPlayFrom && Playback().ucListenPlay.load() == 0)
                StartListenPlaybackLocked(static_cast<uint32_t>(l->lListenPlayLen.load()));
        }
    }
    if (!written) {
        EndListenStream(p.pSockInfo, YR_SOCKET_LISTEN_FILE_FAILED);
        LogF(kTagNet, "DoSockDataFunc: YR_SOCKET_LISTEN_FILE_FAILED, WriteFile == 0.\n");
        return;
    }
    // The answer wakes the stream: the next block goes out from here.
    l->ucListenNext.store(1);
    PumpListen(p.pSockInfo);
}

void ListenBlockRefused(const SockPacket &p) {
    if (!OutstandingBlock(p)) return;
    if (p.usPktLen && p.ucData[0] == 2) {
        EndListenStream(p.pSockInfo, YR_SOCKET_LISTEN_FILE_NOT_EXIST);
        LogF(kTagNet, "DoSockDataFunc: YR_SOCKET_DOWN_FILE_NOT_EXIST\n");
    } else {
        EndListenStream(p.pSockInfo, YR_SOCKET_LISTEN_FILE_FAILED);
        LogF(kTagNet, "DoSockDataFunc: YR_SOCKET_LISTEN_FILE_FAILED\n");
    }
}

void ListenSlotReset(ClientSockInfo *slot) {
    ListenState &l = ListenOf(slot);
    std::lock_guard<std::mutex> lock(SoundLock());
    l.streaming.store(false);
    l.hListenFile.reset();
    l.ucListenNext.store(0);
    l.usListenPktId.store(0);
}

void ListenSlotClose(ClientSockInfo *slot) {
    // A stream cut by its connection ends as a failed one would, without an
    // event: what arrived plays and the listen is then over. At shut-down
    // nothing starts playing.
    std::lock_guard<std::mutex> lock(SoundLock());
    EndStreamLocked(slot, gnSysRunning.load() == 1);
    ListenOf(slot).hListenFile.reset();
}

}  // namespace yr

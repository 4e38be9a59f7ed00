// The running update push: one block out at a time, advanced by the count
// the terminal keeps, sent again when refused, abandoned when unanswered.
#include <cstring>

#include "core/event_queue.h"
#include "core/log.h"
#include "transfer/download.h"
#include "transfer/update_push.h"
#include "transport/connections.h"
#include "transport/file_thread.h"
#include "yrsocket.h"

namespace yr {

namespace {

void Post(ClientSockInfo *slot, uint16_t code, const char *name) {
    PutSockMsg(code, YR_CHANNEL_TERMINAL, static_cast<uint16_t>(std::strlen(name) + 1), name,
               slot->szIpAddr, IdentifyingPort(*slot));
}

// Ends the push without an event. Download lock held.
void Clear(UpdateState &u) {
    u.hUpFile.reset();
    u.ucUpdateFileFlag.store(kUpdateIdle);
    u.ucUpdateFileNext.store(0);
    u.usUpdateFilePktId.store(0);
    u.ucUpdateAbandon.store(kAbandonNone);
}

void EndSilently(ClientSockInfo *slot) {
    std::lock_guard<std::mutex> lock(DownloadLock(slot));
    if (UpdateOf(slot).ucUpdateFileFlag.load() == kUpdateRunning) Clear(UpdateOf(slot));
}

// Queues the abandon; the push ends when the terminal answers it or when
// the send queue gives it up.
void SendAbandon(ClientSockInfo *slot) {
    UpdateState &u = UpdateOf(slot);
    SockPacket req;
    PrepareRequest(&req, slot, YRSOCKET_STOP_UPDATE_FILE, kSubNone);
    u.usUpdateFilePktId.store(req.usPktId);
    u.ucUpdateAbandon.store(kAbandonSent);
    if (AddPacketToSendBuf(&req) < 0) {
        DropPendingRequest(slot, YRSOCKET_STOP_UPDATE_FILE);
        u.ucUpdateAbandon.store(kAbandonDue);
    }
}

// The answer is for the block that is out: the push runs, is not being
// abandoned, and its outstanding block has this command byte.
bool BlockOut(const UpdateState &u, uint8_t cmd) {
    return u.ucUpdateFileFlag.load() == kUpdateRunning &&
           u.ucUpdateAbandon.load() == kAbandonNone && u.ucUpdateFileNext.load() == 0 &&
           u.ucUpdateBlockCmd.load() == cmd;
}

enum class BlockRead { kGone, kFailed, kRead };

}  // namespace

bool PumpUpdate(ClientSockInfo *slot) {
    UpdateState &u = UpdateOf(slot);
    if (u.ucUpdateFileFlag.load() != kUpdateRunning) return false;
    uint8_t abandon = u.ucUpdateAbandon.load();
    if (abandon == kAbandonDue) {
        SendAbandon(slot);
        return u.ucUpdateAbandon.load() == kAbandonDue;
    }
    uint8_t state = 0;
    uint16_t len = 0;
    uint8_t answer[1024];
    if (abandon == kAbandonSent) {
        // A terminal that never answers the abandon does not keep the
        // connection's push taken for ever.
        if (GetSendPacketStatusMsg(u.usUpdateFilePktId.load(), &state, &len, answer) == 1 &&
            (state == RCV_ANSWER_STATUS_OVERTIME || state == RCV_ANSWER_STATUS_SOCK_ERR))
            EndSilently(slot);
        return false;
    }
    if (u.ucUpdateFileNext.load() == 1) {
        uint8_t block[kUpdateBlockMax];
        int64_t n = -1;
        int32_t offset = 0;
        BlockRead read = BlockRead::kGone;
        char name[kUpdateNameSize];
        {
            std::lock_guard<std::mutex> lock(DownloadLock(slot));
            if (u.ucUpdateFileFlag.load() == kUpdateRunning && u.hUpFile) {
                offset = u.lUpdateFileOffset.load();
                if (u.hUpFile->Seek(offset)) n = u.hUpFile->Read(block, sizeof block);
                read = n >= 0 ? BlockRead::kRead : BlockRead::kFailed;
                if (read == BlockRead::kFailed) {
                    std::memcpy(name, u.szUpdateDestName, sizeof name);
                    Clear(u);
                }
            }
        }
        if (read == BlockRead::kGone) return false;
        if (read == BlockRead::kFailed) {
            SockPacket stop;
            PrepareRequest(&stop, slot, YRSOCKET_STOP_UPDATE_FILE, kSubNone);
            AddPacketToSendBuf(&stop);
            Post(slot, YR_SOCKET_UPDATE_FILE_FAILED, name);
            return false;
        }
        int64_t remaining = static_cast<int64_t>(u.lUpFileSize.load()) - offset;
        uint8_t cmd =
            remaining <= kUpdateBlockMax ? YRSOCKET_UPDATE_FILE_END : YRSOCKET_UPDATE_FILE;
        SockPacket req;
        PrepareRequest(&req, slot, cmd, kSubNone, static_cast<uint16_t>(n), block);
        // Outstanding before it is queued: the answer can be back first.
        u.usUpdateFilePktId.store(req.usPktId);
        u.ucUpdateBlockCmd.store(cmd);
        u.ucUpdateFileNext.store(0);
        if (AddPacketToSendBuf(&req) < 0) {
            DropPendingRequest(slot, cmd);
            u.ucUpdateFileNext.store(1);
            return true;
        }
        return false;
    }
    if (GetSendPacketStatusMsg(u.usUpdateFilePktId.load(), &state, &len, answer) != 1) return false;
    if (state == RCV_ANSWER_STATUS_OVERTIME) {
        char name[kUpdateNameSize];
        std::memcpy(name, u.szUpdateDestName, sizeof name);
        SendAbandon(slot);
        Post(slot, YR_SOCKET_UPDATE_FILE_FAILED, name);
    } else if (state == RCV_ANSWER_STATUS_SOCK_ERR) {
        EndSilently(slot);
    }
    return false;
}

void UpdateBlockAccepted(const SockPacket &p) {
    MatchSendPacket(p, 0);
    UpdateState &u = UpdateOf(p.pSockInfo);
    if (!BlockOut(u, YRSOCKET_UPDATE_FILE)) return;
    uint16_t kept = p.usPktLen >= 2 ? static_cast<uint16_t>(p.ucData[0] | (p.ucData[1] << 8)) : 0;
    u.lUpdateFileOffset.fetch_add(kept);
    u.ucUpdateFileNext.store(1);
    WakeFileThread();
}

void UpdateBlockRefused(const SockPacket &p) {
    MatchSendPacket(p, 0);
    UpdateState &u = UpdateOf(p.pSockInfo);
    if (!BlockOut(u, static_cast<uint8_t>(p.ucCmd & 0x7F))) return;
    u.ucUpdateFileNext.store(1);
    WakeFileThread();
}

void UpdateLastBlockAccepted(const SockPacket &p) {
    MatchSendPacket(p, 0);
    ClientSockInfo *slot = p.pSockInfo;
    UpdateState &u = UpdateOf(slot);
    if (!BlockOut(u, YRSOCKET_UPDATE_FILE_END)) return;
    char name[kUpdateNameSize];
    {
        std::lock_guard<std::mutex> lock(DownloadLock(slot));
        if (!BlockOut(u, YRSOCKET_UPDATE_FILE_END)) return;
        std::memcpy(name, u.szUpdateDestName, sizeof name);
        Clear(u);
    }
    Post(slot, YR_SOCKET_ON_UPDATE_FILE_END, name);
}

void UpdateAbandoned(const SockPacket &p) {
    MatchSendPacket(p, 1);
    UpdateState &u = UpdateOf(p.pSockInfo);
    std::lock_guard<std::mutex> lock(DownloadLock(p.pSockInfo));
    if (u.ucUpdateFileFlag.load() == kUpdateRunning && u.ucUpdateAbandon.load() == kAbandonSent)
        Clear(u);
}

void UpdateStartRefused(const SockPacket &p) {
    // The worker holds the file until the terminal consents, and closes it.
    MatchSendPacket(p, 1);
}

void UpdateSlotReset(ClientSockInfo *slot) {
    std::lock_guard<std::mutex> lock(DownloadLock(slot));
    Clear(UpdateOf(slot));
}

void UpdateSlotClose(ClientSockInfo *slot) {
    // An announcing worker sees its request fail and gives the slot back.
    EndSilently(slot);
}

}  // namespace yr

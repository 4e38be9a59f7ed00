// The running download: block requests, block arrivals, the end routine,
// the stall check, and what a closing connection leaves.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/event_queue.h"
#include "core/log.h"
#include "platform/env.h"
#include "transfer/download.h"
#include "transport/block_request.h"
#include "transport/connections.h"
#include "transport/file_thread.h"
#include "yrsocket.h"

namespace yr {

namespace {

uint32_t Now() {
    return static_cast<uint32_t>(GetEnv()->TickMs());
}

// Rewrites the last field of the progress file with the offset: the text up
// to its last comma stays. The offset only grows, so the text never gets
// shorter and needs no truncation. Download lock held; false without a file.
bool WriteProgress(DownloadState &d, int32_t offset) {
    File *f = d.hDownFileInfo.get();
    if (!f) return false;
    char number[16];
    int len = std::snprintf(number, sizeof number, "%d", offset);
    size_t keep = d.progress_text.size();
    d.progress_text.append(number, static_cast<size_t>(len));
    f->WriteAt(0, d.progress_text.data(), d.progress_text.size());
    d.progress_text.resize(keep);
    return true;
}

bool BlockOutstanding(const DownloadState &d) {
    return d.ucDownFileFlag.load() == kDownInBand && d.ucDownFileNext.load() == 0;
}

}  // namespace

bool EndDownload(ClientSockInfo *slot, uint16_t code) {
    DownloadState &d = DownloadOf(slot);
    char name[kDownFileNameSize];
    {
        std::lock_guard<std::mutex> lock(DownloadLock(slot));
        // Whoever ends the download first posts the one event.
        uint8_t running = kDownInBand;
        if (!d.ucDownFileFlag.compare_exchange_strong(running, kDownIdle)) return false;
        d.ucDownFileNext.store(0);
        d.usDownFilePktId.store(0);
        if (d.hDownFile) {
            int64_t ns = static_cast<int64_t>(d.lSrcFileTime.load()) * 1000000000LL;
            d.hDownFile->SetTimes(FileTimes{ns, ns, ns});
        }
        d.hDownFile.reset();
        if (code == YR_SOCKET_DOWN_FILE_END && d.hDownFileInfo && d.hDownFileInfo->Seek(0))
            d.hDownFileInfo->Write("1", 1);
        d.hDownFileInfo.reset();
        std::memcpy(name, d.szDownFileName, sizeof name);
    }
    PutSockMsg(code, YR_CHANNEL_TERMINAL, static_cast<uint16_t>(std::strlen(name) + 1), name,
               slot->szIpAddr, IdentifyingPort(*slot));
    return true;
}

bool PumpDownload(ClientSockInfo *slot) {
    DownloadState &d = DownloadOf(slot);
    if (d.ucDownFileFlag.load() != kDownInBand) return false;
    // Whoever takes the due mark queues the block: the file thread and the
    // receive thread may both look.
    if (d.ucDownFileNext.exchange(0) == 1) {
        int32_t offset = d.lFileOffset.load();
        int64_t remaining = static_cast<int64_t>(d.lSrcFileSize.load()) - offset;
        if (remaining <= 0) {
            EndDownload(slot, YR_SOCKET_DOWN_FILE_END);
            return false;
        }
        uint16_t length = static_cast<uint16_t>(std::min<int64_t>(remaining, kDownBlockMax));
        uint8_t payload[kBlockRequestSize];
        PutBlockRequest(payload, static_cast<uint32_t>(offset), length);
        SockPacket req;
        PrepareRequest(&req, slot, YRSOCKET_DOWN_FILE, kSubNone, sizeof payload, payload);
        // Outstanding before it is queued: the block can be back before
        // AddPacketToSendBuf returns.
        d.usDownFilePktId.store(req.usPktId);
        if (AddPacketToSendBuf(&req) < 0) {
            DropPendingRequest(slot, YRSOCKET_DOWN_FILE);
            d.ucDownFileNext.store(1);
            return true;
        }
        return false;
    }
    uint8_t state = 0;
    uint16_t len = 0;
    uint8_t answer[1024];
    if (GetSendPacketStatusMsg(d.usDownFilePktId.load(), &state, &len, answer) != 1) return false;
    if (state == RCV_ANSWER_STATUS_OVERTIME) {
        if (EndDownload(slot, YR_SOCKET_DOWN_FILE_FAILED))
            LogF(kTagNet,
                 "YrFileSockThread: YR_SOCKET_DOWN_FILE_FAILED, RCV_ANSWER_STATUS_OVERTIME\n");
    } else if (state == RCV_ANSWER_STATUS_SOCK_ERR) {
        if (EndDownload(slot, YR_SOCKET_DOWN_FILE_FAILED))
            LogF(kTagNet,
                 "YrFileSockThread: YR_SOCKET_DOWN_FILE_FAILED, RCV_ANSWER_STATUS_SOCK_ERR\n");
    }
    return false;
}

void DownloadBlockArrived(const SockPacket &p) {
    MatchSendPacket(p, 0);
    ClientSockInfo *slot = p.pSockInfo;
    DownloadState &d = DownloadOf(slot);
    // Only the block asked for is written: a stray one would land at the
    // offset of the next.
    if (!BlockOutstanding(d)) return;
    bool written = false, progress = true;
    int32_t offset = 0, received = 0;
    {
        std::lock_guard<std::mutex> lock(DownloadLock(slot));
        if (d.ucDownFileFlag.load() != kDownInBand) return;
        offset = d.lFileOffset.load();
        written = d.hDownFile && d.hDownFile->WriteAt(offset, p.ucData, p.usPktLen) == p.usPktLen;
        if (written) {
            offset += p.usPktLen;
            d.lFileOffset.store(offset);
            received = d.lFileSize.fetch_add(p.usPktLen) + p.usPktLen;
            // Before the next block is due, so the end routine's completion
            // mark can never be overwritten by this update.
            progress = WriteProgress(d, offset);
        }
    }
    if (!written) {
        if (EndDownload(slot, YR_SOCKET_DOWN_FILE_FAILED))
            LogF(kTagNet, "DoSockDataFunc: YR_SOCKET_DOWN_FILE_FAILED, WriteFile == 0.\n");
        return;
    }
    if (!progress)
        LogF(kTagNet, "DoSockDataFunc: YRSOCKET_DOWN_FILE, read hDownFileInfo failed.\n");
    LogExF(kTagNet, "DownFile",
           "DoSockDataFunc: YRSOCKET_DOWN_FILE, lFileOffset=%d, lFileSize=%d.\n", offset, received);
    // The answer wakes its worker: the next block goes out from here.
    d.ucDownFileNext.store(1);
    PumpDownload(slot);
}

void DownloadBlockRefused(const SockPacket &p) {
    MatchSendPacket(p, 0);
    ClientSockInfo *slot = p.pSockInfo;
    // A refusal that comes after a stop or an end concerns no running download.
    if (!BlockOutstanding(DownloadOf(slot))) return;
    uint8_t code = p.usPktLen ? p.ucData[0] : 0;
    if (code == 2) {
        if (EndDownload(slot, YR_SOCKET_DOWN_FILE_NOT_EXIST))
            LogF(kTagNet, "DoSockDataFunc: YR_SOCKET_DOWN_FILE_NOT_EXIST\n");
    } else if (code == 6) {
        if (EndDownload(slot, YR_SOCKET_DOWN_FILE_FAILED))
            LogF(kTagNet,
                 "DoSockDataFunc: YR_SOCKET_DOWN_FILE_FAILED, SK_ANSWER_DOWN_FILE_SEEK_ERR\n");
    } else {
        if (EndDownload(slot, YR_SOCKET_DOWN_FILE_FAILED))
            LogF(kTagNet, "DoSockDataFunc: YR_SOCKET_DOWN_FILE_FAILED, other error\n");
    }
}

void CheckDownloadStall(ClientSockInfo *slot) {
    DownloadState &d = DownloadOf(slot);
    if (d.ucDownFileFlag.load() != kDownInBand) return;
    uint32_t now = Now();
    if (now - slot->dwDownCheckTick.load() <= kDownStallMs) return;
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lock(DownloadLock(slot));
        if (d.ucDownFileFlag.load() != kDownInBand || !d.hDownFile) return;
        if (now - slot->dwDownCheckTick.load() <= kDownStallMs) return;
        slot->dwDownCheckTick.store(now);
        uint32_t size = static_cast<uint32_t>(d.hDownFile->Size());
        if (size == d.lDownCheckSize.load())
            stalled = true;
        else
            d.lDownCheckSize.store(size);
    }
    if (stalled)
        PutSockMsg(YR_SOCKET_ON_UP_FILE_ABNORMITY, YR_CHANNEL_TERMINAL, 0, nullptr, slot->szIpAddr,
                   IdentifyingPort(*slot));
}

void DownloadSlotReset(ClientSockInfo *slot) {
    DownloadState &d = DownloadOf(slot);
    std::lock_guard<std::mutex> lock(DownloadLock(slot));
    // The fast transfer's control connection starts without old replies.
    FastOf(slot).reply.Clear();
    d.hDownFile.reset();
    d.hDownFileInfo.reset();
    d.ucDownFileFlag.store(kDownIdle);
    d.ucDownFileNext.store(0);
    d.usDownFilePktId.store(0);
    d.lFileSize.store(0);
    d.lDownCheckSize.store(0);
}

void DownloadSlotClose(ClientSockInfo *slot) {
    DownloadState &d = DownloadOf(slot);
    std::lock_guard<std::mutex> lock(DownloadLock(slot));
    // A start call in progress sees the closed connection and cleans up
    // itself; a fast transfer's worker clears its own flag.
    uint8_t running = kDownInBand;
    if (d.ucDownFileFlag.compare_exchange_strong(running, kDownIdle)) {
        d.ucDownFileNext.store(0);
        d.usDownFilePktId.store(0);
    }
    d.hDownFile.reset();
    d.hDownFileInfo.reset();
}

}  // namespace yr

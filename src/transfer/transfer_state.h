// Per-connection state of the file transfers: the in-band download and the
// update push, in tables of their own beside the connection table.
//
// Flags and counters are single words shared by the start calls, the file
// thread and the receive thread; the file handles and the local path are
// guarded by the download lock (transfer/download.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "transfer/fast_reply.h"

namespace yr {

// Values of ucDownFileFlag.
enum DownFlag : uint8_t {
    kDownIdle = 0,
    kDownInBand = 1,
    kDownFast = 2,
    kDownFastUp = 3,
    // A start call holds the connection between its checks and its files,
    // so two start calls, or a start call and a fast transfer, never both run.
    kDownStarting = 4,
};

inline constexpr size_t kDownFileNameSize = 255;  // 254 characters and a NUL
inline constexpr size_t kDeviceFileMax = 255;     // characters of a terminal path

struct DownloadState {
    std::atomic<uint8_t> ucDownFileFlag{kDownIdle};
    std::atomic<uint8_t> ucDownFileNext{0};  // 1 next block due, 0 one outstanding
    std::atomic<uint16_t> usDownFilePktId{0};
    std::unique_ptr<File> hDownFile;
    std::unique_ptr<File> hDownFileInfo;  // the progress file
    // Ours: the progress file's text up to its last comma, as the start call
    // wrote it, so a block rewrites the offset without reading the file.
    std::string progress_text;
    char szDownFileName[kDownFileNameSize] = {};
    std::atomic<int32_t> lSrcFileTime{0};
    std::atomic<int32_t> lSrcFileSize{0};
    std::atomic<int32_t> lFileOffset{0};
    std::atomic<int32_t> lFileSize{0};  // bytes received since the start call
    std::atomic<uint32_t> lDownCheckSize{0};
    // dwDownCheckTick is a field of the connection record itself.
};

// Values of ucUpdateFileFlag.
enum UpdateFlag : uint8_t {
    kUpdateIdle = 0,
    kUpdateRunning = 1,
    // The worker announces the file: the connection is taken, no block goes yet.
    kUpdateAnnouncing = 2,
};

// The abandon of a push (0x1D) that the file thread owes or awaits.
enum UpdateAbandon : uint8_t { kAbandonNone = 0, kAbandonDue = 1, kAbandonSent = 2 };

inline constexpr size_t kUpdateNameSize = 256;  // 255 characters and a NUL

struct UpdateState {
    std::atomic<uint8_t> ucUpdateFileFlag{kUpdateIdle};
    std::atomic<uint8_t> ucUpdateFileNext{0};
    std::atomic<uint16_t> usUpdateFilePktId{0};
    std::atomic<int32_t> lUpdateFileOffset{0};  // bytes the terminal accepted
    // Shared with the fast upload, which is refused while a push holds them.
    std::atomic<int32_t> lUpFileSize{0};
    std::unique_ptr<File> hUpFile;
    char szUpdateFileName[kUpdateNameSize] = {};
    char szUpdateDestName[kUpdateNameSize] = {};
    // The command byte of the outstanding block (0x1C or 0x2D), so an answer
    // is taken only for the block that is out.
    std::atomic<uint8_t> ucUpdateBlockCmd{0};
    std::atomic<uint8_t> ucUpdateAbandon{kAbandonNone};
};

inline constexpr size_t kFtpRateSize = 16;

// The fast transfer's texts of the transfer in progress, and what the
// terminal sent on its control connection (kept between transfers where
// that connection stays open).
struct FastState {
    char szFtpSrcName[kDeviceFileMax + 1] = {};
    char szFtpRate[kFtpRateSize] = {};
    char szUpFileName[kDownFileNameSize] = {};
    char szUpDestName[kUpdateNameSize] = {};
    std::atomic<int32_t> lUpFileTime{0};
    FtpReplyReader reply;
};

struct ClientSockInfo;

// A connection's transfer state, by the record's index in the connection table.
DownloadState &DownloadOf(const ClientSockInfo *slot);
UpdateState &UpdateOf(const ClientSockInfo *slot);
FastState &FastOf(const ClientSockInfo *slot);

}  // namespace yr

// What a simulated terminal knows and how it answers commands when no test
// has scripted something else: its identity and records, its files, the
// catalogue it searches, and the progress of multi-step transfers.
//
// The record layouts (hardware record, channel status, configuration...) are
// the terminal's own business; the library passes them through. The
// simulator fills them with plausible, deterministic bytes (see model.cc).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/live_audio.h"
#include "sim/wire.h"

namespace yrsim {

inline constexpr size_t kIdentitySize = 20;  // 19 characters and a NUL
inline constexpr size_t kHardwareRecordSize = 168;
inline constexpr size_t kChnlStatusSize = 16;
inline constexpr size_t kChnlStatus2Size = 116;
inline constexpr size_t kDiskFreeSize = 8;
inline constexpr size_t kLineVolSize = 32;
inline constexpr size_t kTerminalTimeSize = 20;
inline constexpr size_t kGlobalCfgSize = 374;
inline constexpr size_t kGlobalCfgTimeoutOffset = 242;
inline constexpr size_t kChannelCfgSize = 1006;
inline constexpr size_t kBlockMax = 1000;

// Reason bytes of error answers that the simulator sends on its own.
namespace reason {
inline constexpr uint8_t kFailed = 2;
inline constexpr uint8_t kNoBlockFile = 2;  // block request for a file that is not there
inline constexpr uint8_t kNotFound = 5;
inline constexpr uint8_t kSeek = 6;
inline constexpr uint8_t kNotReady = 9;
inline constexpr uint8_t kBrokenOff = 10;
inline constexpr uint8_t kDeleteDone = 13;
inline constexpr uint8_t kDeleteBusy = 14;
}  // namespace reason

// Line state per channel, as the channel status answer reports it.
enum class LineState : uint8_t { kIdle = 0, kRinging = 1, kOffHook = 2, kRecording = 3 };

struct StoredFile {
    uint32_t time = 0;  // seconds since 1970
    Bytes data;
};

// A result that the terminal hands out part by part on request.
struct PulledResult {
    Bytes data;
    size_t part_size = kBlockMax;
    int not_ready_polls = 0;  // "not ready" answers before the first part
    // Breaks the pull off after this many parts (-1: never), answering with
    // `break_reason` (10 or 15) from then on.
    int break_after_parts = -1;
    uint8_t break_reason = 10;
    // The last part comes empty after all the data (else it carries the rest).
    bool empty_end = false;
    // Progress of the running pull.
    bool running = false;
    size_t offset = 0;
    int not_ready_left = 0;
    int parts_sent = 0;
};

class Model {
  public:
    Model();

    // Identity text: 19 characters; longer texts are cut, shorter padded with '0'.
    void SetIdentity(const std::string &id);
    const std::string &identity() const { return identity_; }

    // Files keyed by terminal path with '/' separators ('\' is turned into '/').
    void AddFile(const std::string &path, Bytes data, uint32_t time = 1400000000);
    void RemoveFile(const std::string &path);
    bool HasFile(const std::string &path) const;
    std::optional<StoredFile> File(const std::string &path) const;
    static std::string NormalPath(const std::string &path);

    // The default answers to one request.
    struct Answers {
        std::vector<wire::Packet> packets;  // none: the terminal stays silent
        std::optional<LiveChunk> live;  // an audio answer to RT_VOICE, for pacing and the record
    };
    Answers Answer(const wire::Packet &req);

    static constexpr int kChannels = 16;
    std::vector<LineState> lines;
    Bytes hardware;                  // 168 bytes
    Bytes global_cfg;                // 374 bytes
    std::vector<Bytes> channel_cfg;  // 16 x 1006 bytes
    std::string app_version = "YRSIM 1.0.0";
    std::string new2_device_id = "YRSIM-NEW2";
    uint32_t disk_total_mb = 65536, disk_free_mb = 40960;
    uint32_t bak_disk_total_mb = 32768, bak_disk_free_mb = 30000;

    // Last values the library set, for tests to look at.
    std::string date_time, net_cfg, new2_net_cfg, admin_password;
    uint16_t hookon_time = 0, hookoff_time = 0;
    int saves = 0, reboots = 0;
    std::vector<Bytes> notes, op_records, phone_book_ops, user_info_ops;
    std::string open_db;

    PulledResult catalogue;     // 0x26 / 0x27 / 0x29
    PulledResult no_answer;     // 0x3B / 0x3D / 0x3E
    PulledResult user_db;       // 0x52 / 0x54 / 0x53
    int delete_busy_polls = 2;  // "still deleting" answers to 0x2C before "done"
    int delete_busy_left = 0;
    bool deleting = false;

    // Update push: keeps at most this many bytes of each 0x1C block and
    // answers with that count, so the library must send the rest again (0: all).
    size_t update_keep = 0;

    // Monitoring: START_MONITOR (0x24) starts a channel's stream, STOP_MONITOR
    // (0x19) ends it, and each RT_VOICE (0x06) of a running channel gets its
    // next packet; of any other channel, 0x86 with reason 2. Channels are the
    // sub byte's low 7 bits, 0 to kChannels - 1. A fixed payload instead:
    // Terminal::SetReply(0x06, Reply::Plain(bytes)).
    LiveAudio live;

    // Listening (0x34 / 0x35) serves the files above: the start answer is the
    // file time and size, blocks come from the asked offset. A file that is
    // not there gets 0xB4 reason 5 at the start and 0xB5 reason 2 for blocks
    // (so RemoveFile after the start is the file vanishing mid-listen); a
    // block at or past the end, 0xB5 reason 6. With listen_fault set, blocks
    // of a file that is there from that offset on are refused with its reason.
    struct BlockFault {
        uint32_t from_offset = 0;
        uint8_t reason = 3;  // 2 would read as "no such file"
    };
    std::optional<BlockFault> listen_fault;

  private:
    std::optional<wire::Packet> Dispatch(const wire::Packet &req);
    wire::Packet StartPull(PulledResult &r, const wire::Packet &req, size_t min_payload);
    wire::Packet NextPart(PulledResult &r, const wire::Packet &req, uint8_t end_cmd);
    wire::Packet FileBlock(const std::string &path, const wire::Packet &req, uint8_t missing,
                           const std::optional<BlockFault> &fault = std::nullopt);
    wire::Packet FileStart(std::string &current, const wire::Packet &req);

    std::string identity_;
    std::map<std::string, StoredFile> files_;
    std::string download_path_, listen_path_;
    // Update push in progress.
    bool updating_ = false;
    std::string update_path_;
    StoredFile update_file_;
};

}  // namespace yrsim

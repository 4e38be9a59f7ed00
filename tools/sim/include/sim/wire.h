// Framing of the terminal control protocol as a terminal sees it: the magic,
// the 12-byte data layout used after login, the 11-byte login layout, the
// event report payload, and an incremental cutter for received bytes.
//
// Written for the simulator on its own; it shares no code with the library so
// that a framing mistake on one side shows up as a failure on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yrsim {

using Bytes = std::vector<uint8_t>;

namespace wire {

inline constexpr uint8_t kMagic[8] = {0x5F, 0x79, 0x72, 0x73, 0x63, 0x6B, 0x74, 0x00};
inline constexpr size_t kMagicSize = sizeof kMagic;
inline constexpr size_t kDataHeaderSize = 12;
inline constexpr size_t kLoginHeaderSize = 11;
inline constexpr size_t kMaxPayload = 0xFFFF;

// Sub byte of everything that concerns the terminal as a whole.
inline constexpr uint8_t kWholeTerminal = 0xFF;

// Command bytes the simulator itself acts on.
namespace cmd {
inline constexpr uint8_t kDownFile = 0x03;
inline constexpr uint8_t kRtVoice = 0x06;
inline constexpr uint8_t kDelFile = 0x07;
inline constexpr uint8_t kEvent = 0x08;
inline constexpr uint8_t kHardInfo = 0x0E;
inline constexpr uint8_t kUser = 0x0F;
inline constexpr uint8_t kPassword = 0x10;
inline constexpr uint8_t kStopMonitor = 0x19;
inline constexpr uint8_t kHeart = 0x1A;
inline constexpr uint8_t kStartUpdateFile = 0x1B;
inline constexpr uint8_t kUpdateFile = 0x1C;
inline constexpr uint8_t kStopUpdateFile = 0x1D;
inline constexpr uint8_t kReboot = 0x1E;
inline constexpr uint8_t kSetDateTime = 0x1F;
inline constexpr uint8_t kSetNetCfg = 0x20;
inline constexpr uint8_t kGetChnlStatus = 0x21;
inline constexpr uint8_t kStopDownFile = 0x22;
inline constexpr uint8_t kStartMonitor = 0x24;
inline constexpr uint8_t kStartDownFile = 0x25;
inline constexpr uint8_t kQueryFile = 0x26;
inline constexpr uint8_t kQueryFileNext = 0x27;
inline constexpr uint8_t kStopQueryFile = 0x28;
inline constexpr uint8_t kQueryFileEnd = 0x29;
inline constexpr uint8_t kDelSomeFile = 0x2A;
inline constexpr uint8_t kStopDelSomeFile = 0x2B;
inline constexpr uint8_t kDelSomeFileNext = 0x2C;
inline constexpr uint8_t kUpdateFileEnd = 0x2D;
inline constexpr uint8_t kGetDiskFree = 0x2E;
inline constexpr uint8_t kClose = 0x2F;
inline constexpr uint8_t kGetChnlStatus2 = 0x30;
inline constexpr uint8_t kGetAppVersion = 0x31;
inline constexpr uint8_t kSetHookonTime = 0x32;
inline constexpr uint8_t kSetHookoffTime = 0x33;
inline constexpr uint8_t kStartListenFile = 0x34;
inline constexpr uint8_t kListenFile = 0x35;
inline constexpr uint8_t kGetGlobalCfg = 0x36;
inline constexpr uint8_t kSetGlobalCfg = 0x37;
inline constexpr uint8_t kGetChannelCfg = 0x38;
inline constexpr uint8_t kSetChannelCfg = 0x39;
inline constexpr uint8_t kSaveIni = 0x3A;
inline constexpr uint8_t kQueryNoAnswer = 0x3B;
inline constexpr uint8_t kStopQueryNoAnswer = 0x3C;
inline constexpr uint8_t kQueryNoAnswerNext = 0x3D;
inline constexpr uint8_t kQueryNoAnswerEnd = 0x3E;
inline constexpr uint8_t kGetLineVol = 0x41;
inline constexpr uint8_t kInsertNote = 0x42;
inline constexpr uint8_t kGetTerminalTime = 0x43;
inline constexpr uint8_t kGetTerminalId = 0x44;  // also the file-transfer login
inline constexpr uint8_t kFtpLogin = 0x44;
inline constexpr uint8_t kGetBakDiskFree = 0x45;
inline constexpr uint8_t kAddOpRecord = 0x46;
inline constexpr uint8_t kAddPhoneBook = 0x47;
inline constexpr uint8_t kDelPhoneBook = 0x48;
inline constexpr uint8_t kUpdatePhoneBook = 0x49;
inline constexpr uint8_t kAddUserInfo = 0x4A;
inline constexpr uint8_t kDelUserInfo = 0x4B;
inline constexpr uint8_t kUpdateUserInfo = 0x4C;
inline constexpr uint8_t kOpenDb = 0x4D;
inline constexpr uint8_t kCloseDb = 0x4F;
inline constexpr uint8_t kSetAdminPassword = 0x51;
inline constexpr uint8_t kQueryUserDb = 0x52;
inline constexpr uint8_t kQueryUserDbEnd = 0x53;
inline constexpr uint8_t kQueryUserDbNext = 0x54;
inline constexpr uint8_t kStopQueryUserDb = 0x55;
inline constexpr uint8_t kSetNew2NetCfg = 0x60;
inline constexpr uint8_t kWriteNew2DeviceId = 0x61;
inline constexpr uint8_t kReadNew2DeviceId = 0x62;
}  // namespace cmd

// Event codes a terminal reports in 0x08 packets (the library's
// YR_SOCKET_ON_* line events).
namespace event {
inline constexpr uint16_t kCallIn = 0x4003;
inline constexpr uint16_t kCallOut = 0x4004;
inline constexpr uint16_t kRecFile = 0x4005;
inline constexpr uint16_t kCallInNoAnswer = 0x4006;
inline constexpr uint16_t kHookOff = 0x4008;
inline constexpr uint16_t kHookOn = 0x4009;
inline constexpr uint16_t kRing = 0x400A;
inline constexpr uint16_t kDtmf = 0x400D;
inline constexpr uint16_t kCidFsk = 0x400E;
inline constexpr uint16_t kRecording = 0x4011;
inline constexpr uint16_t kRecordIdle = 0x4012;
inline constexpr uint16_t kCidDtmf = 0x4013;
inline constexpr uint16_t kDiskWillFull = 0x4014;
}  // namespace event

// Error form of a command byte; its first payload byte is the reason.
constexpr uint8_t ErrorForm(uint8_t c) {
    return static_cast<uint8_t>(c | 0x80);
}
// Answers of the login exchange.
constexpr uint8_t LoginAccepted(uint8_t c) {
    return static_cast<uint8_t>(c | 0x40);
}
constexpr uint8_t LoginRefused(uint8_t c) {
    return static_cast<uint8_t>(c | 0x80);
}

enum class Layout { kLogin, kData };

struct Packet {
    Layout layout = Layout::kData;
    uint8_t cmd = 0;
    uint8_t sub = kWholeTerminal;  // always 0xFF for the login layout, which has none
    Bytes payload;
};

// Whole packets. Payloads longer than kMaxPayload are cut to it.
Bytes EncodeData(uint8_t cmd, uint8_t sub, const Bytes &payload = {});
Bytes EncodeLogin(uint8_t cmd, const Bytes &payload = {});
Bytes Encode(const Packet &p);

// A bare 12-byte header that announces `length` payload bytes, for streams
// that lie about their length.
Bytes DataHeader(uint8_t cmd, uint8_t sub, uint16_t length);

// Payload of a terminal event report (0x08): u16 code, u16 channel, u8 data
// length, data. Data beyond 255 bytes does not fit the length byte; the length
// byte then says 255 and all the data still follows.
Bytes EventPayload(uint16_t code, uint16_t channel, const Bytes &data = {});

// Text with its NUL, as login and name payloads carry it.
Bytes TextZ(std::string_view text);
// The text up to the first NUL (or the whole payload when there is none).
std::string TextUntilNul(const Bytes &payload, size_t from = 0);

void PutU16(Bytes &out, uint16_t v);
void PutU32(Bytes &out, uint32_t v);
uint16_t GetU16(const Bytes &in, size_t at);  // 0 when out of range
uint32_t GetU32(const Bytes &in, size_t at);

// Cuts packets from a byte stream. The caller says which layout the next
// packet has, because a connection switches layouts after the login.
class Cutter {
  public:
    void Feed(const uint8_t *data, size_t size);
    // The next complete packet, or nothing until more bytes arrive. Bytes
    // before a magic are skipped and counted.
    std::optional<Packet> Next(Layout layout);
    // Bytes skipped while looking for a magic.
    uint64_t skipped() const { return skipped_; }
    // Bytes fed but not yet part of a returned packet.
    size_t pending() const { return buf_.size() - start_; }

  private:
    void Compact();

    Bytes buf_;
    size_t start_ = 0;  // first byte not consumed
    uint64_t skipped_ = 0;
};

}  // namespace wire
}  // namespace yrsim

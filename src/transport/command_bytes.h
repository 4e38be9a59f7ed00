// The command bytes of the control connection. A terminal answers a request
// with the same byte, or refuses it with the byte | 0x80 (AsRefusal).
#pragma once

#include <cstdint>

namespace yr {

// The commands here all lie below 0x80 and leave this bit free, so a refusal cannot be mistaken
// for one of them. The highest, 0x62, is refused as 0xE2. A new command byte has to stay below
// 0x80 for the same reason.
inline constexpr uint8_t kRefusalBit = 0x80;
// ORs the bit in instead of adding it, so a byte that already is a refusal comes back unchanged:
// 0x26 gives 0xA6, and 0xA6 gives 0xA6 again. The OR works in int, hence the cast back to one
// byte.
constexpr uint8_t AsRefusal(uint8_t cmd) {
    return static_cast<uint8_t>(cmd | kRefusalBit);
}

// No channel: the sub byte of requests that concern the terminal as a whole.
inline constexpr uint8_t kSubNone = 0xFF;

// Transport.
inline constexpr uint8_t YRSOCKET_USER = 0x0F;
// The two login replies do not repeat the request byte: SockConnect expects it | 0x40, so 0x4F for
// the user name and 0x50 for the password. 0x4F is also YRSOCKET_CLOSE_DB, so that byte has a
// meaning only together with the stage the connection is in.
inline constexpr uint8_t YRSOCKET_PASSWORD = 0x10;
inline constexpr uint8_t YRSOCKET_HEART = 0x1A;
inline constexpr uint8_t YRSOCKET_CLOSE = 0x2F;
// Shares 0x44 with YRSOCKET_GET_TERMINAL_ID, the one value used twice in this file. One switch
// cannot have cases for both, and a handler has to know from its context which of them it holds.
inline constexpr uint8_t YRSOCKET_FTP_LOGIN = 0x44;
inline constexpr uint8_t YRSOCKET_EVENT = 0x08;
inline constexpr uint8_t YRSOCKET_HARD_INFO = 0x0E;

// Status and information queries.
inline constexpr uint8_t YRSOCKET_GET_CHNL_STATUS = 0x21;
inline constexpr uint8_t YRSOCKET_GET_DISK_FREE_SPACE = 0x2E;
inline constexpr uint8_t YRSOCKET_GET_CHNL_STATUS2 = 0x30;
inline constexpr uint8_t YRSOCKET_GET_LINUX_APP_VERSION = 0x31;
inline constexpr uint8_t YRSOCKET_GET_GLOBAL_CFG0 = 0x36;
inline constexpr uint8_t YRSOCKET_GET_CHANNEL_CFG0 = 0x38;
inline constexpr uint8_t YRSOCKET_GET_LINE_VOL = 0x41;
inline constexpr uint8_t YRSOCKET_GET_TERMINAL_TIME = 0x43;
inline constexpr uint8_t YRSOCKET_GET_TERMINAL_ID = 0x44;
inline constexpr uint8_t YRSOCKET_GET_BAK_DISK_FREE_SPACE = 0x45;
inline constexpr uint8_t YRSOCKET_READ_NEW2_DEVICE_ID = 0x62;

// Settings and maintenance.
inline constexpr uint8_t YRSOCKET_REBOOT_DEVICE = 0x1E;
inline constexpr uint8_t YRSOCKET_SET_DATE_TIME = 0x1F;
inline constexpr uint8_t YRSOCKET_SET_NET_CFG = 0x20;
inline constexpr uint8_t YRSOCKET_SET_HOOKON_TIME = 0x32;
inline constexpr uint8_t YRSOCKET_SET_HOOKOFF_TIME = 0x33;
inline constexpr uint8_t YRSOCKET_SET_GLOBAL_CFG0 = 0x37;
inline constexpr uint8_t YRSOCKET_SET_CHANNEL_CFG0 = 0x39;
inline constexpr uint8_t YRSOCKET_SAVE_INI_FILE = 0x3A;
inline constexpr uint8_t YRSOCKET_SET_ADMIN_PASSWORD = 0x51;
inline constexpr uint8_t YRSOCKET_SET_NEW2_NET_CFG = 0x60;
inline constexpr uint8_t YRSOCKET_WRITE_NEW2_DEVICE_ID = 0x61;

// Recordings: catalogue, deletion, notes, operation log.
inline constexpr uint8_t YRSOCKET_DEL_FILE = 0x07;
inline constexpr uint8_t YRSOCKET_QUERY_FILE = 0x26;
// The follow-up bytes have no common order: next, stop and end are +1, +2, +3 from the query here,
// +2, +1, +3 for the no-answer query and +2, +3, +1 for the user database. Use the names, not an
// offset from the first byte.
inline constexpr uint8_t YRSOCKET_QUERY_FILE_NEXT = 0x27;
inline constexpr uint8_t YRSOCKET_STOP_QUERY_FILE = 0x28;
inline constexpr uint8_t YRSOCKET_QUERY_FILE_END = 0x29;
inline constexpr uint8_t YRSOCKET_DEL_SOME_FILE = 0x2A;
inline constexpr uint8_t YRSOCKET_STOP_DEL_SOME_FILE = 0x2B;
inline constexpr uint8_t YRSOCKET_DEL_SOME_FILE_NEXT = 0x2C;
inline constexpr uint8_t YRSOCKET_QUERY_NO_ANSWER_RECORD = 0x3B;
inline constexpr uint8_t YRSOCKET_STOP_QUERY_NO_ANSWER_RECORD = 0x3C;
inline constexpr uint8_t YRSOCKET_QUERY_NO_ANSWER_NEXT = 0x3D;
inline constexpr uint8_t YRSOCKET_QUERY_NO_ANSWER_END = 0x3E;
inline constexpr uint8_t YRSOCKET_INSERT_NOTE = 0x42;
inline constexpr uint8_t YRSOCKET_ADD_OP_RECORD = 0x46;

// Phone book and user database.
inline constexpr uint8_t YRSOCKET_ADD_PHONE_BOOK_RECORD = 0x47;
inline constexpr uint8_t YRSOCKET_DEL_PHONE_BOOK_RECORD = 0x48;
inline constexpr uint8_t YRSOCKET_UPDATE_PHONE_BOOK_RECORD = 0x49;
inline constexpr uint8_t YRSOCKET_ADD_USER_INFO_RECORD = 0x4A;
inline constexpr uint8_t YRSOCKET_DEL_USER_INFO_RECORD = 0x4B;
inline constexpr uint8_t YRSOCKET_UPDATE_USER_INFO_RECORD = 0x4C;
inline constexpr uint8_t YRSOCKET_OPEN_DB = 0x4D;
inline constexpr uint8_t YRSOCKET_CLOSE_DB = 0x4F;
inline constexpr uint8_t YRSOCKET_QUERY_USER_DB = 0x52;
inline constexpr uint8_t YRSOCKET_QUERY_USER_DB_END = 0x53;
inline constexpr uint8_t YRSOCKET_QUERY_USER_DB_NEXT = 0x54;
inline constexpr uint8_t YRSOCKET_STOP_QUERY_USER_DB = 0x55;

// In-band download and update push.
inline constexpr uint8_t YRSOCKET_DOWN_FILE = 0x03;
inline constexpr uint8_t YRSOCKET_STOP_DOWN_FILE = 0x22;
inline constexpr uint8_t YRSOCKET_START_DOWN_FILE = 0x25;
inline constexpr uint8_t YRSOCKET_START_UPDATE_FILE = 0x1B;
inline constexpr uint8_t YRSOCKET_UPDATE_FILE = 0x1C;
inline constexpr uint8_t YRSOCKET_STOP_UPDATE_FILE = 0x1D;
// Lies apart from the run 0x1B to 0x1D of the other update bytes, so a range test over that run
// misses it.
inline constexpr uint8_t YRSOCKET_UPDATE_FILE_END = 0x2D;

// Live audio and remote listening.
inline constexpr uint8_t YRSOCKET_RT_VOICE = 0x06;
inline constexpr uint8_t YRSOCKET_STOP_MONITOR = 0x19;
inline constexpr uint8_t YRSOCKET_START_MONITOR = 0x24;
inline constexpr uint8_t YRSOCKET_START_LISTEN_FILE = 0x34;
inline constexpr uint8_t YRSOCKET_LISTEN_FILE = 0x35;

}  // namespace yr

// Names of the event codes and of the legacy channel messages, for the log.
#include <cstdio>

#include "core/event_queue.h"

namespace yr {

namespace {

// One row of the table EventName searches. The name serves as a printf format only for 0x2000 and
// 0x3003; the texts for 3 and 17 come from literals in EventName, and the others are printed as
// they stand.
struct NamedCode {
    uint16_t code;
    const char *name;  // may hold one placeholder, filled from data byte 0
};

// Searched from the top, so the order of rows would matter only if a code appeared twice, when the
// first row would win. A number without a row, such as 29, has no name. PutSockMsg accepts only
// 0x4000 to 0x4200, so events from the ring can match only the first group.
constexpr NamedCode kNames[] = {
    {0x4001, "YR_SOCKET_ON_CONNECT"},
    {0x4002, "YR_SOCKET_DIS_CONNECT"},
    {0x4003, "YR_SOCKET_ON_CALL_IN"},
    {0x4004, "YR_SOCKET_ON_CALL_OUT"},
    {0x4005, "YR_SOCKET_ON_REC_FILE"},
    {0x4006, "YR_SOCKET_CALL_IN_NO_ANSWER"},
    {0x4007, "YR_SOCKET_PLAY_FILE_END"},
    {0x4008, "YR_SOCKET_ON_HOOK_OFF"},
    {0x4009, "YR_SOCKET_ON_HOOK_ON"},
    {0x400A, "YR_SOCKET_ON_RING"},
    {0x400B, "YR_SOCKET_ON_FLASH_TRANS_OUT"},
    {0x400C, "YR_SOCKET_ON_HISTORY_FILE_NAME"},
    {0x400D, "YR_SOCKET_ON_DTMF"},
    {0x400E, "YR_SOCKET_ON_CID_FSK"},
    {0x400F, "YR_SOCKET_ON_RECORD_OPEN_CIRCLE"},
    {0x4010, "YR_SOCKET_ON_RECORD_NO_OPEN_CIRCLE"},
    {0x4011, "YR_SOCKET_ON_RECORDING"},
    {0x4012, "YR_SOCKET_ON_RECORD_IDLE"},
    {0x4013, "YR_SOCKET_ON_CID_DTMF"},
    {0x4014, "YR_SOCKET_ON_DISK_WILL_FULL"},
    {0x4015, "YR_SOCKET_ON_UPDATE_FILE_END"},
    {0x4016, "YR_SOCKET_ON_UP_FILE_ABNORMITY"},
    {0x406D, "YR_SOCKET_ON_DIGITAL_EXTENSION"},
    // Legacy channel messages.
    {0, "MESSAGE_HAVE_CID_FSK"},
    {1, "MESSAGE_HAVE_CID_DTMF"},
    {2, "MESSAGE_HAVE_CID_ERROR"},
    {3, "MESSAGE_HAVE_DTMF %C"},
    {4, "MESSAGE_PLAY_VOICE_END"},
    {5, "MESSAGE_PLAY_VOICE_EXIT"},
    {6, "MESSAGE_RECORD_VOICE_END"},
    {7, "MESSAGE_RECORD_VOICE_EXIT"},
    {8, "MESSAGE_GENERATE_SIGNAL_END"},
    {9, "MESSAGE_GENERATE_SIGNAL_EXIT"},
    {10, "MESSAGE_GENERATE_DTMF_END"},
    {11, "MESSAGE_SEND_FSK_END"},
    {12, "MESSAGE_HAVE_DIAL_TONE"},
    {13, "MESSAGE_HAVE_BUSY_TONE"},
    {14, "MESSAGE_HAVE_BACK_TONE"},
    {15, "MESSAGE_HAVE_TONE_DATA"},
    {16, "MESSAGE_HAVE_HELLO_VOICE"},
    {17, "MESSAGE_HAVE_SILENCE_DATA %04X"},
    {18, "MESSAGE_HAVE_TIME_OUT"},
    {19, "MESSAGE_HAVE_FSK_DATA"},
    {20, "MESSAGE_PLAY_CIRCLE_FIRST_END"},
    {21, "MESSAGE_PLAY_CIRCLE_SECOND_END"},
    {22, "MESSAGE_RECORD_CIRCLE_FIRST_END"},
    {23, "MESSAGE_RECORD_CIRCLE_SECOND_END"},
    {24, "MESSAGE_AUTO_DIAL_NO_DIAL_TONE"},
    {25, "MESSAGE_AUTO_DIAL_NONE_LISTEN"},
    {26, "MESSAGE_AUTO_DIAL_HAVE_BUSY"},
    {27, "MESSAGE_AUTO_DIAL_HOOK_OFF"},
    {28, "MESSAGE_HAVE_SPECIAL_SIGNAL"},
    {30, "MESSAGE_HAVE_BACK_TONE_HALT"},
    {0x1000, "MESSAGE_USER_HOOK"},
    {0x1001, "MESSAGE_USER_HOOK_OFF"},
    {0x1002, "MESSAGE_USER_HOOK_ON"},
    {0x1003, "MESSAGE_USER_PICK_UP"},
    {0x1004, "MESSAGE_USER_RING_END"},
    {0x2000, "MESSAGE_TRUNK_RING %d"},
    {0x2001, "MESSAGE_TRUNK_POLE"},
    {0x2002, "MESSAGE_TRUNK_PICK_UP_END"},
    {0x3000, "MESSAGE_RECORD_HOOK"},
    {0x3001, "MESSAGE_RECORD_HOOK_OFF"},
    {0x3002, "MESSAGE_RECORD_HOOK_ON"},
    {0x3003, "MESSAGE_RECORD_RING %d"},
    {0x3004, "MESSAGE_RECORD_OPEN_CIRCLE"},
    {0x3005, "MESSAGE_RECORD_NO_OPEN_CIRCLE"},
    {0x5000, "MESSAGE_PLAY_VOICE_DATA"},
    {0x5001, "MESSAGE_RECORD_VOICE_DATA"},
    {0x6000, "MESSAGE_SEND_FAX_OK"},
    {0x6001, "MESSAGE_SEND_FAX_ERROR"},
    {0x6002, "MESSAGE_RECEIVE_FAX_OK"},
    {0x6003, "MESSAGE_RECEIVE_FAX_ERROR"},
    {0x6004, "MESSAGE_FAX_HAVE_REMOTE_TEL_NO"},
    {0x6005, "MESSAGE_FAX_HAVE_INFORMATION"},
    {0x6006, "MESSAGE_SEND_FAX_DATA"},
    {0x6007, "MESSAGE_RECEIVE_FAX_DATA"},
    {0x6008, "MESSAGE_RECEIVE_FAX_NEXT_PAGE"},
    {0x7000, "MESSAGE_SENDED_FAX_PAGE"},
    {0x7001, "MESSAGE_RECEIVED_FAX_PAGE"},
    {0x7031, "MESSAGE_PLAY_SOUND_END"},
    {0x7032, "MESSAGE_PLAY_SOUND_EXIT"},
};

}  // namespace

// Finds the row by linear search and formats it into out; snprintf cuts a name that does not fit
// and still ends it with a NUL. GetSockMsg calls it for the records it logs.
void EventName(uint16_t code, uint8_t data0, char *out, size_t size) {
    // With no room, even the NUL written next would fall outside out.
    if (size == 0) return;
    // Stays the result when no row matches.
    out[0] = '\0';
    for (const NamedCode &n : kNames) {
        if (n.code != code) continue;
        switch (code) {
            // In printf, %C expects a wide character, so the row's name cannot serve as the
            // format; a data byte of 0x35 gives "MESSAGE_HAVE_DTMF 5".
            case 3:  // "%C": the key as a character
                std::snprintf(out, size, "MESSAGE_HAVE_DTMF %c", static_cast<char>(data0));
                break;
            // One byte fills only the last two of the four digits: 0x1F prints as 001F.
            case 17:
                std::snprintf(out, size, "MESSAGE_HAVE_SILENCE_DATA %04X", data0);
                break;
            case 0x2000:
            case 0x3003:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                // Both rows hold exactly one %d, matched by the single int argument; a data byte
                // of 3 gives "MESSAGE_TRUNK_RING 3". Another code may join them only if its name
                // keeps that shape.
                std::snprintf(out, size, n.name, static_cast<int>(data0));
#pragma GCC diagnostic pop
                break;
            default:
                // Passing the name through %s keeps a percent sign in it literal, so a new row
                // with a placeholder needs its own case above.
                std::snprintf(out, size, "%s", n.name);
        }
        return;
    }
}

}  // namespace yr

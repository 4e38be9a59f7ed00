// Entry points of the status, settings and maintenance commands. Each hands
// its arguments to the row of the command table that bears its name.
#include "commands/command_table.h"
#include "yrsocket.h"

using yr::CommandId;
using yr::CommandInput;
using yr::RunEntryPoint;

// The name is pasted into both the exported function and the enumerator: GetLineVol gives
// YR_GetLineVol and CommandId::kGetLineVol. A new query therefore needs an enumerator of exactly
// that spelling, or it does not compile.
#define YR_QUERY(name)                                                         \
    extern "C" YR_API int32_t YR_##name(char *address, int32_t /*reserved*/) { \
        return RunEntryPoint(CommandId::k##name, address, CommandInput{});     \
    }
// The channel is passed on unchecked; the row's channel rule judges it in RunEntryPoint, so 16 is
// refused there before any connection is looked up.
#define YR_CHANNEL_QUERY(name)                                                                  \
    extern "C" YR_API int32_t YR_##name(char *address, int32_t channel, int32_t /*reserved*/) { \
        return RunEntryPoint(CommandId::k##name, address, yr::InputNumber(channel));            \
    }

// Each line expands to a whole function definition, so no semicolon follows. The functions return
// before the terminal answers; its data comes with the success event.
YR_QUERY(GetHardwareInfo0)
YR_QUERY(GetChnlStatus)
YR_CHANNEL_QUERY(GetChnlStatus2)
YR_QUERY(GetDiskFreeSpace)
YR_QUERY(GetBakDiskFreeSpace)
YR_QUERY(GetLinuxAppVersion)
YR_QUERY(GetGlobalCfg0)
YR_CHANNEL_QUERY(GetChannelCfg0)
YR_QUERY(GetLineVol)
YR_QUERY(GetTerminalTime)
YR_QUERY(GetTerminalID)
YR_QUERY(ReadNew2DeviceID)

extern "C" YR_API int32_t YR_RebootDevice(char *address) {
    return RunEntryPoint(CommandId::kRebootDevice, address, CommandInput{});
}

extern "C" YR_API int32_t YR_SaveIniFile(char *address) {
    return RunEntryPoint(CommandId::kSaveIniFile, address, CommandInput{});
}

// The text is sent with this PC's UTC offset added behind it, and is cut in place if longer than
// 1000 characters.
extern "C" YR_API int32_t YR_SetDateTime(char *address, char *date_time) {
    return RunEntryPoint(CommandId::kSetDateTime, address, yr::InputText(date_time));
}

// Only the low 16 bits travel: 65537 is sent as 1.
extern "C" YR_API int32_t YR_SetHookoffTime(char *address, int32_t time) {
    return RunEntryPoint(CommandId::kSetHookoffTime, address, yr::InputNumber(time));
}

extern "C" YR_API int32_t YR_SetHookonTime(char *address, int32_t time) {
    return RunEntryPoint(CommandId::kSetHookonTime, address, yr::InputNumber(time));
}

// A null record is sent as a full record of zeros, not refused.
extern "C" YR_API int32_t YR_SetGlobalCfg0(char *address, uint8_t *record) {
    CommandInput in;
    in.record = record;
    return RunEntryPoint(CommandId::kSetGlobalCfg0, address, in);
}

// The channel goes in the request's sub byte, not in the payload, which holds the record alone.
// Its low byte must be 0 to 15.
extern "C" YR_API int32_t YR_SetChannelCfg0(char *address, int32_t channel, uint8_t *record) {
    CommandInput in = yr::InputNumber(channel);
    in.record = record;
    return RunEntryPoint(CommandId::kSetChannelCfg0, address, in);
}

// A 0 is taken as 1 second. The connection's time-out and the default both change before the
// terminal is asked and stay changed if it fails; without a connection neither does.
extern "C" YR_API int32_t YR_SetNetTimeout(char *address, uint32_t seconds) {
    return RunEntryPoint(CommandId::kSetNetTimeout, address,
                         yr::InputNumber(static_cast<int32_t>(seconds)));
}

extern "C" YR_API int32_t YR_SetNew2NetCfg(char *address, char *text) {
    return RunEntryPoint(CommandId::kSetNew2NetCfg, address, yr::InputText(text));
}

extern "C" YR_API int32_t YR_WriteNew2DeviceID(char *address, char *text) {
    return RunEntryPoint(CommandId::kWriteNew2DeviceID, address, yr::InputText(text));
}

// Expects five parts, each closed by a comma, the last one too.
extern "C" YR_API int32_t YR_SetNetCfg(char *address, char *text) {
    return RunEntryPoint(CommandId::kSetNetCfg, address, yr::InputText(text));
}

// Both texts are cut in place to 32 characters, then joined by a comma into one payload.
extern "C" YR_API int32_t YR_SetAdminPassword(char *address, char *first, char *second) {
    CommandInput in = yr::InputText(first);
    in.text2 = second;
    return RunEntryPoint(CommandId::kSetAdminPassword, address, in);
}

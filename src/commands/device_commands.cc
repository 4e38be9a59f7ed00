// Entry points of the status, settings and maintenance commands. Each hands
// its arguments to the row of the command table that bears its name.
#include "commands/command_table.h"
#include "yrsocket.h"

using yr::CommandInput;
using yr::RunEntryPoint;

#define YR_QUERY(name)                                                    \
    extern "C" YR_API int32_t name(char *address, int32_t /*reserved*/) { \
        return RunEntryPoint(#name, address, CommandInput{});             \
    }
#define YR_CHANNEL_QUERY(name)                                                             \
    extern "C" YR_API int32_t name(char *address, int32_t channel, int32_t /*reserved*/) { \
        return RunEntryPoint(#name, address, yr::InputNumber(channel));                    \
    }

YR_QUERY(YR_GetHardwareInfo0)
YR_QUERY(YR_GetChnlStatus)
YR_CHANNEL_QUERY(YR_GetChnlStatus2)
YR_QUERY(YR_GetDiskFreeSpace)
YR_QUERY(YR_GetBakDiskFreeSpace)
YR_QUERY(YR_GetLinuxAppVersion)
YR_QUERY(YR_GetGlobalCfg0)
YR_CHANNEL_QUERY(YR_GetChannelCfg0)
YR_QUERY(YR_GetLineVol)
YR_QUERY(YR_GetTerminalTime)
YR_QUERY(YR_GetTerminalID)
YR_QUERY(YR_ReadNew2DeviceID)

extern "C" YR_API int32_t YR_RebootDevice(char *address) {
    return RunEntryPoint("YR_RebootDevice", address, CommandInput{});
}

extern "C" YR_API int32_t YR_SaveIniFile(char *address) {
    return RunEntryPoint("YR_SaveIniFile", address, CommandInput{});
}

extern "C" YR_API int32_t YR_SetDateTime(char *address, char *date_time) {
    return RunEntryPoint("YR_SetDateTime", address, yr::InputText(date_time));
}

extern "C" YR_API int32_t YR_SetHookoffTime(char *address, int32_t time) {
    return RunEntryPoint("YR_SetHookoffTime", address, yr::InputNumber(time));
}

extern "C" YR_API int32_t YR_SetHookonTime(char *address, int32_t time) {
    return RunEntryPoint("YR_SetHookonTime", address, yr::InputNumber(time));
}

extern "C" YR_API int32_t YR_SetGlobalCfg0(char *address, uint8_t *record) {
    CommandInput in;
    in.record = record;
    return RunEntryPoint("YR_SetGlobalCfg0", address, in);
}

extern "C" YR_API int32_t YR_SetChannelCfg0(char *address, int32_t channel, uint8_t *record) {
    CommandInput in = yr::InputNumber(channel);
    in.record = record;
    return RunEntryPoint("YR_SetChannelCfg0", address, in);
}

extern "C" YR_API int32_t YR_SetNetTimeout(char *address, uint32_t seconds) {
    return RunEntryPoint("YR_SetNetTimeout", address,
                         yr::InputNumber(static_cast<int32_t>(seconds)));
}

extern "C" YR_API int32_t YR_SetNew2NetCfg(char *address, char *text) {
    return RunEntryPoint("YR_SetNew2NetCfg", address, yr::InputText(text));
}

extern "C" YR_API int32_t YR_WriteNew2DeviceID(char *address, char *text) {
    return RunEntryPoint("YR_WriteNew2DeviceID", address, yr::InputText(text));
}

extern "C" YR_API int32_t YR_SetNetCfg(char *address, char *text) {
    return RunEntryPoint("YR_SetNetCfg", address, yr::InputText(text));
}

extern "C" YR_API int32_t YR_SetAdminPassword(char *address, char *first, char *second) {
    CommandInput in = yr::InputText(first);
    in.text2 = second;
    return RunEntryPoint("YR_SetAdminPassword", address, in);
}

// The table of terminal commands. One row says everything about a command:
// its wire bytes, its payload, what of the answer it reports, its events and
// the name its log lines begin with.
#include "commands/command_table.h"

#include <cstring>

#include "commands/payloads.h"
#include "commands/query_commands.h"
#include "transfer/download.h"

namespace yr {

namespace {

using A = AnswerUse;
using C = ChannelRule;
using W = WorkerKind;

// The worker reads the length column only for kFixed rows, hence the 0 beside kWhole and kNone. A
// 12-byte answer to YR_GetTerminalTime is still reported as 20 bytes, the last eight zero.
// YR_SetNetTimeout carries the command byte and log prefix of YR_GetGlobalCfg0 because its first
// request reads that record; the worker then changes it and writes it back. Members left off the
// end of a row keep their defaults, so only the rows of YR_StopDownFile and YR_StopDelSomeFile run
// a hook on the answer. Running workers hold a pointer to their row, so rows must outlive them, as
// this static array does.
constexpr CommandDesc kCommands[] = {
    // entry, worker, cmd, channel, payload, answer, len, fail, ok, log prefix, kind, tick
    // Status and information queries.
    {"YR_GetHardwareInfo0", "YrGetHardwareInfo0Thread", 0x0E, C::kNone, nullptr, A::kFixed, 168,
     0x4029, 0x402A, "YR_GetHardwareInfo0", W::kSingle, true},
    {"YR_GetChnlStatus", "YrGetChnlStatusThread", 0x21, C::kNone, nullptr, A::kFixed, 16, 0x4031,
     0x4032, "YR_GetChnlStatus", W::kSingle, false},
    {"YR_GetChnlStatus2", "YrGetChnlStatus2Thread", 0x30, C::kBelow16, nullptr, A::kFixed, 116,
     0x4033, 0x4034, "YR_GetChnlStatus2", W::kSingle, false},
    {"YR_GetDiskFreeSpace", "YrGetDiskFreeSpaceThread", 0x2E, C::kNone, nullptr, A::kFixed, 8,
     0x4043, 0x4044, "YR_GetDiskFreeSpace", W::kSingle, false},
    {"YR_GetBakDiskFreeSpace", "YrGetBakDiskFreeSpaceThread", 0x45, C::kNone, nullptr, A::kFixed, 8,
     0x4045, 0x4046, "YR_GetBakDiskFreeSpace", W::kSingle, false},
    {"YR_GetLinuxAppVersion", "YrGetLinuxAppVersionThread", 0x31, C::kNone, nullptr, A::kWhole, 0,
     0x4047, 0x4048, "YR_GetLinuxAppVersion", W::kSingle, false},
    {"YR_GetGlobalCfg0", "YrGetGlobalCfg0Thread", 0x36, C::kNone, nullptr, A::kWhole, 0, 0x404D,
     0x404E, "YR_GetGlobalCfg0", W::kSingle, false},
    {"YR_GetChannelCfg0", "YrGetChannelCfg0Thread", 0x38, C::kBelow16, nullptr, A::kWhole, 0,
     0x404F, 0x4050, "YR_GetChannelCfg0", W::kSingle, false},
    {"YR_GetLineVol", "YrGetLineVolThread", 0x41, C::kNone, nullptr, A::kFixed, 32, 0x4057, 0x4058,
     "YR_GetLineVol", W::kSingle, false},
    {"YR_GetTerminalTime", "YrGetTerminalTimeThread", 0x43, C::kNone, nullptr, A::kFixed, 20,
     0x405B, 0x405C, "YR_GetTerminalTime", W::kSingle, false},
    {"YR_GetTerminalID", "YrGetTerminalIDThread", 0x44, C::kNone, nullptr, A::kFixed, 20, 0x405D,
     0x405E, "YR_GetTerminalID", W::kSingle, false},
    // Settings and maintenance.
    {"YR_RebootDevice", "YrRebootDeviceThread", 0x1E, C::kNone, nullptr, A::kNone, 0, 0x402D,
     0x402E, "YR_RebootDevice", W::kSingle, false},
    {"YR_SetDateTime", "YrSetDateTimeThread", 0x1F, C::kNone, BuildDateTime, A::kNone, 0, 0x402F,
     0x4030, "YR_SetDateTime", W::kSingle, false},
    {"YR_SetHookoffTime", "YrSetHookoffTimeThread", 0x33, C::kNone, BuildU16, A::kNone, 0, 0x4049,
     0x404A, "YR_SetHookoffTime", W::kSingle, false},
    {"YR_SetHookonTime", "YrSetHookonTimeThread", 0x32, C::kNone, BuildU16, A::kNone, 0, 0x404B,
     0x404C, "YR_SetHookonTime", W::kSingle, false},
    {"YR_SetGlobalCfg0", "YrSetGlobalCfg0Thread", 0x37, C::kNone, BuildGlobalCfg, A::kNone, 0,
     0x4051, 0x4052, "YR_SetGlobalCfg0", W::kSingle, false},
    {"YR_SetChannelCfg0", "YrSetChannelCfg0Thread", 0x39, C::kZeroTo15, BuildChannelCfg, A::kNone,
     0, 0x4053, 0x4054, "YR_SetChannelCfg0", W::kSingle, false},
    {"YR_SaveIniFile", "YrSaveIniFileThread", 0x3A, C::kNone, nullptr, A::kNone, 0, 0x4055, 0x4056,
     "YR_SaveIniFile", W::kSingle, false},
    {"YR_SetNetTimeout", "YrSetNetTimeoutThread", 0x36, C::kNone, nullptr, A::kNone, 0, 0x4061,
     0x4062, "YR_GetGlobalCfg0", W::kSetNetTimeout, false},
    {"YR_SetNew2NetCfg", "YrSetNew2NetCfgThread", 0x60, C::kNone, BuildText120, A::kNone, 0, 0x4067,
     0x4068, "YrSetNew2NetCfgThread", W::kSingle, false},
    {"YR_WriteNew2DeviceID", "YrWriteNew2DeviceIDThread", 0x61, C::kNone, BuildText64, A::kNone, 0,
     0x4069, 0x4069, "YrWriteNew2DeviceIDThread", W::kSingle, false},
    {"YR_ReadNew2DeviceID", "YrReadNew2DeviceIDThread", 0x62, C::kNone, nullptr, A::kWhole, 0,
     0x406B, 0x406C, "YrReadNew2DeviceIDThread", W::kSingle, false},
    {"YR_SetNetCfg", "YrSetNetCfgThread", 0x20, C::kNone, BuildNetCfg, A::kNone, 0, 0x407E, 0x407F,
     "YrSetNetCfgThread", W::kSingle, false},
    {"YR_SetAdminPassword", "YrSetAdminPasswordThread", 0x51, C::kNone, BuildAdminPassword,
     A::kNone, 0, 0x4080, 0x4081, "YrSetAdminPasswordThread", W::kSingle, false},
    // The in-band download's stop: on the terminal's consent the files close.
    {"YR_StopDownFile", "YrStopDownFileThread", 0x22, C::kNone, nullptr, A::kNone, 0, 0x4035,
     0x4036, "YR_StopDownFile", W::kSingle, false, DownloadStopped, true},
    // Recordings: operation log and the stops of the multi-step commands.
    {"YR_AddOpRecord", "YrAddOpRecordThread", 0x46, C::kNone, BuildOpRecord, A::kNone, 0, 0x405F,
     0x4060, "YR_AddOpRecord", W::kSingle, false},
    {"YR_StopDelSomeFile", "YrStopDelSomeFileThread", 0x2B, C::kNone, nullptr, A::kNone, 0, 0x4041,
     0x4042, "YR_StopDelSomeFile", W::kSingle, false, DelSomeFileStopped},
    {"YR_StopQueryUserDB", "YrStopQueryUserDBThread", 0x55, C::kNone, nullptr, A::kNone, 0, 0x4087,
     0x4088, "YrStopQueryUserDBThread", W::kSingle, false},
    // Phone book and user database.
    {"YR_AddPhoneBookRecord", "YrAddPhoneBookRecordThread", 0x47, C::kNone, BuildPhoneBookRecord,
     A::kNone, 0, 0x406E, 0x406F, "YrAddPhoneBookRecordThread", W::kSingle, false},
    {"YR_DelPhoneBookRecord", "YrDelPhoneBookRecordThread", 0x48, C::kNone, BuildText20, A::kNone,
     0, 0x4072, 0x4073, "YrDelPhoneBookRecordThread", W::kSingle, false},
    {"YR_UpdatePhoneBookRecord", "YrUpdatePhoneBookRecordThread", 0x49, C::kNone,
     BuildPhoneBookRecord, A::kNone, 0, 0x4076, 0x4077, "YrUpdatePhoneBookRecordThread", W::kSingle,
     false},
    {"YR_AddUserInfoRecord", "YrAddUserInfoRecordThread", 0x4A, C::kNone, BuildUserInfoRecord,
     A::kNone, 0, 0x4070, 0x4071, "YrAddUserInfoRecordThread", W::kSingle, false},
    {"YR_DelUserInfoRecord", "YrDelUserInfoRecordThread", 0x4B, C::kNone, BuildText30, A::kNone, 0,
     0x4074, 0x4075, "YrDelUserInfoRecordThread", W::kSingle, false},
    {"YR_UpdateUserInfoRecord", "YrUpdateUserInfoRecordThread", 0x4C, C::kNone, BuildUserInfoRecord,
     A::kNone, 0, 0x4078, 0x4079, "YrUpdateUserInfoRecordThread", W::kSingle, false},
    {"YR_OpenDB", "YrOpenDBThread", 0x4D, C::kNone, BuildText255, A::kNone, 0, 0x407A, 0x407B,
     "YrOpenDBThread", W::kSingle, false},
    {"YR_CloseDB", "YrCloseDBThread", 0x4F, C::kNone, BuildText255, A::kNone, 0, 0x407C, 0x407D,
     "YrCloseDBThread", W::kSingle, false},
};

}  // namespace

// Looks a row up by its exported name, such as "YR_OpenDB", not by its thread name or log prefix.
// The comparison is exact and case-sensitive, and entry must not be null because strcmp reads it
// at once. The row returned belongs to the table: the caller neither frees nor changes it, and may
// keep the pointer for as long as the library is loaded.
const CommandDesc *FindCommand(const char *entry) {
    // A linear scan that stops at the first match, so the order of the rows does not matter as
    // long as the names differ. If two rows bore the same name, the later one could never be found
    // here.
    for (const CommandDesc &d : kCommands)
        if (std::strcmp(d.entry, entry) == 0) return &d;
    // An unknown name is not logged; the null result is its only sign, so callers must test it
    // before using the row.
    return nullptr;
}

// Hands out the first row and, through count, the number of rows. The count must not be null, as
// it is written unconditionally. Valid indexes run from 0 to *count - 1, and no end marker follows
// the last row, so a loop has to go by the count.
const CommandDesc *CommandTable(size_t *count) {
    *count = sizeof kCommands / sizeof kCommands[0];
    // The size is taken from the array itself, so added or removed rows are counted without a
    // second number to maintain. That works only in this file, where kCommands is still an array;
    // the caller gets a plain pointer.
    return kCommands;
}

}  // namespace yr

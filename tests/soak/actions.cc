/*
 * Describes the YR_ calls of the soak run as data: how to make each call, which lane it belongs to
 * and which event codes can answer it. Table() builds the list, Actions() holds the single copy,
 * and LaneOf() turns it round, from event code to lane, so an event can be placed without knowing
 * the call behind it. List and map are built on first use and only read afterwards. Since the
 * lookup goes by code alone, actions that share a code have to share a lane.
 */
#include "actions.h"

#include <map>

#include "yrsocket.h"

namespace soak {

namespace {

// Gives the calls a writable char pointer into the caller's CallArgs, so it is good only while
// that object lives and its address is left alone.
char *A(CallArgs &c) {
    return c.address.data();
}

// A phone-book or user record: passed through unchanged, so any bytes do.
template <size_t N>
uint8_t *Record() {
    // There is one buffer per size, zero-filled after the four letters, so Record<976>() ends in
    // 972 zeros. Being static, it outlives the call, and later calls get the same bytes.
    static uint8_t r[N] = {'s', 'o', 'a', 'k'};
    return r;
}

std::vector<Action> Table() {
    using V = std::vector<uint16_t>;
    // Simple commands: one request, one event of a pair.
    auto pair = [](const char *name, int lane, uint16_t ok, int32_t (*call)(CallArgs &)) {
        // The failure code is taken to sit just below the success code: an ok of 0x400A gives
        // finals 0x400A and 0x4009. Commands numbered otherwise need their finals written out. The
        // cast is needed because ok - 1 is an int, which braces refuse to narrow.
        return Action{name, lane, ok, V{ok, static_cast<uint16_t>(ok - 1)}, 0, {}, {}, call};
    };
    std::vector<Action> t = {
        pair("GetTerminalID", kLaneId, YR_SOCKET_GET_TERMINAL_ID_OK,
             [](CallArgs &c) { return YR_GetTerminalID(A(c), 0); }),
        pair("GetChnlStatus", kLaneChannels, YR_SOCKET_GET_CHNL_STATUS_OK,
             [](CallArgs &c) { return YR_GetChnlStatus(A(c), 0); }),
        pair("GetDiskFreeSpace", kLaneDisk, YR_SOCKET_GET_DISK_FREE_SPACE_OK,
             [](CallArgs &c) { return YR_GetDiskFreeSpace(A(c), 0); }),
        pair("GetHardwareInfo0", kLaneHardware, YR_SOCKET_GET_HARDWARE_INFO_OK,
             [](CallArgs &c) { return YR_GetHardwareInfo0(A(c), 0); }),
        pair("GetTerminalTime", kLaneTime, YR_SOCKET_GET_TERMINAL_TIME_OK,
             [](CallArgs &c) { return YR_GetTerminalTime(A(c), 0); }),
        pair("SetDateTime", kLaneSetTime, YR_SOCKET_SET_DATE_TIME_OK,
             [](CallArgs &c) {
                 // A local array, because a string literal does not convert to a writable char
                 // pointer. It is gone once the lambda returns.
                 char text[] = "2026-12-24 04:00:00";
                 return YR_SetDateTime(A(c), text);
             }),
        pair("SetHookonTime", kLaneHookOn, YR_SOCKET_SET_HOOKON_TIME_OK,
             [](CallArgs &c) { return YR_SetHookonTime(A(c), 300 + c.number % 400); }),
        pair("GetLinuxAppVersion", kLaneVersion, YR_SOCKET_GET_LINUX_APP_VERSION_OK,
             [](CallArgs &c) { return YR_GetLinuxAppVersion(A(c), 0); }),
        pair("AddOpRecord", kLaneOpRecord, YR_SOCKET_ADD_OP_RECORD_OK,
             [](CallArgs &c) {
                 char a[] = "soak", b[] = "operator", x[] = "a soak test was here";
                 return YR_AddOpRecord(A(c), a, b, x);
             }),
        pair("AddPhoneBookRecord", kLanePhoneBook, YR_SOCKET_ADD_PHONE_BOOK_RECORD_OK,
             [](CallArgs &c) { return YR_AddPhoneBookRecord(A(c), Record<976>()); }),
        pair("AddUserInfoRecord", kLaneUserInfo, YR_SOCKET_ADD_USER_INFO_RECORD_OK,
             [](CallArgs &c) { return YR_AddUserInfoRecord(A(c), Record<260>()); }),
    };
    t.push_back(
        {"DownloadFile2 (in-band)",
         kLaneDownload,
         YR_SOCKET_DOWN_FILE_END,
         V{YR_SOCKET_DOWN_FILE_END, YR_SOCKET_DOWN_FILE_NOT_EXIST, YR_SOCKET_DOWN_FILE_FAILED},
         0,
         {},
         {},
         [](CallArgs &c) { return YR_DownloadFile2(A(c), c.device.data(), c.local.data()); },
         1.5});
    // Shares its lane and its END code with the in-band download above. Moved to a lane of its
    // own, it would take over END in LaneOf for both, as the later entry wins.
    t.push_back({"DownloadFileFast",
                 kLaneDownload,
                 YR_SOCKET_DOWN_FILE_END,
                 V{YR_SOCKET_DOWN_FILE_END, YR_SOCKET_DOWN_FILE_FAILED},
                 0,
                 {},
                 {},
                 [](CallArgs &c) {
                     char rate[] = "2048k";
                     return YR_DownloadFileFast(A(c), 0, c.device.data(), rate, 0, c.local.data());
                 },
                 1.5});
    // Answers in two stages: FAILED ends it at once, while OK only opens the second stage, which
    // END or ABORT closes.
    t.push_back({"QueryFile",
                 kLaneQuery,
                 YR_SOCKET_QUERY_FILE_END,
                 V{YR_SOCKET_QUERY_FILE_FAILED},
                 YR_SOCKET_QUERY_FILE_OK,
                 V{YR_SOCKET_QUERY_FILE_END, YR_SOCKET_QUERY_FILE_ABORT},
                 {},
                 [](CallArgs &c) {
                     char d0[] = "2010-01-01", t0[] = "00:00:00", d1[] = "2030-12-31",
                          t1[] = "23:59:59";
                     return YR_QueryFile(A(c), d0, t0, d1, t1, 0, 0, c.local.data());
                 }});
    // Two stages again, with DATA listed as progress: it ends nothing, but has to be listed for
    // LaneOf to know its lane.
    t.push_back({"StartQueryUserDB", kLaneUserDb, YR_SOCKET_QUERY_USER_DB_END,
                 V{YR_SOCKET_QUERY_USER_DB_FAILED}, YR_SOCKET_QUERY_USER_DB_OK,
                 V{YR_SOCKET_QUERY_USER_DB_END, YR_SOCKET_QUERY_USER_DB_ABORT},
                 V{YR_SOCKET_QUERY_USER_DB_DATA}, [](CallArgs &c) {
                     char q[] = "select * from users";
                     return YR_StartQueryUserDB(A(c), q);
                 }});
    // The local path comes first here and the device path second, the reverse of DownloadFile2.
    t.push_back(
        {"StartUpateFile",
         kLaneUpdate,
         YR_SOCKET_ON_UPDATE_FILE_END,
         V{YR_SOCKET_START_UPATE_FILE_FAILED},
         YR_SOCKET_START_UPATE_FILE_OK,
         V{YR_SOCKET_ON_UPDATE_FILE_END, YR_SOCKET_UPDATE_FILE_FAILED},
         {},
         [](CallArgs &c) { return YR_StartUpateFile(A(c), c.local.data(), c.device.data()); },
         0.5});
    // Sets bit 0x80 on top of the number, so 3 becomes 0x83. StopMonitor builds its value the same
    // way, so equal numbers name the same value in both.
    t.push_back(pair("StartMonitor", kLaneMonitorStart, YR_SOCKET_START_MONITOR_OK,
                     [](CallArgs &c) { return YR_StartMonitor(A(c), 0x80 | c.number); }));
    t.push_back(pair("StopMonitor", kLaneMonitorStop, YR_SOCKET_STOP_MONITOR_OK,
                     [](CallArgs &c) { return YR_StopMonitor(A(c), 0x80 | c.number); }));
    return t;
}

}  // namespace

const std::vector<Action> &Actions() {
    static const std::vector<Action> t = Table();
    return t;
}

int LaneOf(uint16_t code) {
    static const std::map<uint16_t, int> lanes = [] {
        std::map<uint16_t, int> m;
        for (const Action &a : Actions()) {
            // The success code is not read on its own, since each entry repeats it in finals or
            // finals2. A new entry that left it out would get -1 for it.
            for (uint16_t c : a.finals) m[c] = a.lane;
            for (uint16_t c : a.finals2) m[c] = a.lane;
            for (uint16_t c : a.progress) m[c] = a.lane;
            // Zero means there is no second stage. Stored, it would give event code 0 a lane
            // instead of -1.
            if (a.go_on) m[a.go_on] = a.lane;
        }
        return m;
    }();
    auto it = lanes.find(code);
    return it == lanes.end() ? -1 : it->second;
}

}  // namespace soak

// Entry points of the phone book and user database records and of the
// terminal's database itself. Each hands its argument to its table row.
#include "commands/command_table.h"
#include "yrsocket.h"

using yr::CommandInput;
using yr::RunEntryPoint;

// Returns 1 when the worker has started; the terminal's verdict follows as an event. A null record
// is not refused but sent as all zeros.
extern "C" YR_API int32_t YR_AddPhoneBookRecord(char *address, uint8_t *record976) {
    return RunEntryPoint(yr::CommandId::kAddPhoneBookRecord, address, yr::InputRecord(record976));
}

// The key is cut to 20 characters in the caller's own buffer, so it must be writable, not a string
// literal.
extern "C" YR_API int32_t YR_DelPhoneBookRecord(char *address, char *key) {
    return RunEntryPoint(yr::CommandId::kDelPhoneBookRecord, address, yr::InputText(key));
}

extern "C" YR_API int32_t YR_UpdatePhoneBookRecord(char *address, uint8_t *record976) {
    return RunEntryPoint(yr::CommandId::kUpdatePhoneBookRecord, address,
                         yr::InputRecord(record976));
}

extern "C" YR_API int32_t YR_AddUserInfoRecord(char *address, uint8_t *record260) {
    return RunEntryPoint(yr::CommandId::kAddUserInfoRecord, address, yr::InputRecord(record260));
}

// Works like the phone book deletion, but this key may have 30 characters.
extern "C" YR_API int32_t YR_DelUserInfoRecord(char *address, char *key) {
    return RunEntryPoint(yr::CommandId::kDelUserInfoRecord, address, yr::InputText(key));
}

extern "C" YR_API int32_t YR_UpdateUserInfoRecord(char *address, uint8_t *record260) {
    return RunEntryPoint(yr::CommandId::kUpdateUserInfoRecord, address, yr::InputRecord(record260));
}

// The name is cut in place at 255 characters. A null name goes out as an empty string, a single
// NUL byte.
extern "C" YR_API int32_t YR_OpenDB(char *address, char *name) {
    return RunEntryPoint(yr::CommandId::kOpenDB, address, yr::InputText(name));
}

// Takes the name under the same limit as YR_OpenDB; nothing here remembers which database was
// opened.
extern "C" YR_API int32_t YR_CloseDB(char *address, char *name) {
    return RunEntryPoint(yr::CommandId::kCloseDB, address, yr::InputText(name));
}

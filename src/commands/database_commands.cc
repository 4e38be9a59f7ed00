// Entry points of the phone book and user database records and of the
// terminal's database itself. Each hands its argument to its table row.
#include "commands/command_table.h"
#include "yrsocket.h"

using yr::CommandInput;
using yr::RunEntryPoint;

extern "C" YR_API int32_t YR_AddPhoneBookRecord(char *address, uint8_t *record976) {
    return RunEntryPoint("YR_AddPhoneBookRecord", address, yr::InputRecord(record976));
}

extern "C" YR_API int32_t YR_DelPhoneBookRecord(char *address, char *key) {
    return RunEntryPoint("YR_DelPhoneBookRecord", address, yr::InputText(key));
}

extern "C" YR_API int32_t YR_UpdatePhoneBookRecord(char *address, uint8_t *record976) {
    return RunEntryPoint("YR_UpdatePhoneBookRecord", address, yr::InputRecord(record976));
}

extern "C" YR_API int32_t YR_AddUserInfoRecord(char *address, uint8_t *record260) {
    return RunEntryPoint("YR_AddUserInfoRecord", address, yr::InputRecord(record260));
}

extern "C" YR_API int32_t YR_DelUserInfoRecord(char *address, char *key) {
    return RunEntryPoint("YR_DelUserInfoRecord", address, yr::InputText(key));
}

extern "C" YR_API int32_t YR_UpdateUserInfoRecord(char *address, uint8_t *record260) {
    return RunEntryPoint("YR_UpdateUserInfoRecord", address, yr::InputRecord(record260));
}

extern "C" YR_API int32_t YR_OpenDB(char *address, char *name) {
    return RunEntryPoint("YR_OpenDB", address, yr::InputText(name));
}

extern "C" YR_API int32_t YR_CloseDB(char *address, char *name) {
    return RunEntryPoint("YR_CloseDB", address, yr::InputText(name));
}

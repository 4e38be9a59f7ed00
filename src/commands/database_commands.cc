// Entry points of the phone book and user database records and of the
// terminal's database itself. Each hands its argument to its table row.
#include "commands/command_table.h"
#include "yrsocket.h"

using yr::CommandInput;
using yr::RunEntryPoint;

namespace {

CommandInput Record(const uint8_t *record) {
    CommandInput in;
    in.record = record;
    return in;
}
CommandInput Text(char *text) {
    CommandInput in;
    in.text = text;
    return in;
}

}  // namespace

extern "C" YR_API int32_t YR_AddPhoneBookRecord(char *address, uint8_t *record976) {
    return RunEntryPoint("YR_AddPhoneBookRecord", address, Record(record976));
}

extern "C" YR_API int32_t YR_DelPhoneBookRecord(char *address, char *key) {
    return RunEntryPoint("YR_DelPhoneBookRecord", address, Text(key));
}

extern "C" YR_API int32_t YR_UpdatePhoneBookRecord(char *address, uint8_t *record976) {
    return RunEntryPoint("YR_UpdatePhoneBookRecord", address, Record(record976));
}

extern "C" YR_API int32_t YR_AddUserInfoRecord(char *address, uint8_t *record260) {
    return RunEntryPoint("YR_AddUserInfoRecord", address, Record(record260));
}

extern "C" YR_API int32_t YR_DelUserInfoRecord(char *address, char *key) {
    return RunEntryPoint("YR_DelUserInfoRecord", address, Text(key));
}

extern "C" YR_API int32_t YR_UpdateUserInfoRecord(char *address, uint8_t *record260) {
    return RunEntryPoint("YR_UpdateUserInfoRecord", address, Record(record260));
}

extern "C" YR_API int32_t YR_OpenDB(char *address, char *name) {
    return RunEntryPoint("YR_OpenDB", address, Text(name));
}

extern "C" YR_API int32_t YR_CloseDB(char *address, char *name) {
    return RunEntryPoint("YR_CloseDB", address, Text(name));
}

// Library threads, the version calls and the save path.
#include "core/lifecycle.h"

#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "yrsocket.h"

namespace yr {

bool StartLibraryThread(ThreadFn fn, void *arg, bool high_priority) {
    ThreadEnter();
    if (GetEnv()->StartThread(fn, arg, high_priority)) return true;
    ThreadExit();
    return false;
}

void WaitForLibraryThreads() {
    while (LiveThreadCount() > 0) GetEnv()->SleepMs(2);
}

}  // namespace yr

using namespace yr;

extern "C" YR_API int16_t YR_GetVer(char *buffer) {
    if (buffer) std::memcpy(buffer, "V02C01C02", 10);
    return 0;
}

extern "C" YR_API int16_t YR_GetDriverVer(char *buffer) {
    if (!LibraryIsStarted()) return -1;
    if (buffer) std::sprintf(buffer, "V02C01C%2d.%2d", 1, 1);
    return 0;
}

extern "C" YR_API int32_t YR_GetYrSocketDllVersion(char *buffer) {
    if (buffer) std::memcpy(buffer, "3.10.0.9", 9);
    return 1;
}

extern "C" YR_API int32_t YR_SetSavePath(char *path) {
    if (!path) return 1;
    if (std::strlen(path) > kSavePathSize - 1) path[kSavePathSize - 1] = '\0';
    SetSavePathText(path);
    GetEnv()->CreateFolder(path);
    return 1;
}

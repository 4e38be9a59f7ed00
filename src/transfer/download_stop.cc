// YR_StopDownFile: a row of the command table (YrStopDownFileThread); when
// the terminal consents, the download's files are closed as they are.
#include "commands/command_table.h"
#include "transfer/download.h"
#include "yrsocket.h"

namespace yr {

void DownloadStopped(ClientSockInfo *slot) {
    DownloadState &d = slot->down;
    std::lock_guard<std::mutex> lock(DownloadLock());
    // Only an in-band download is this stop's to end: a start call in
    // progress or a fast transfer keeps the connection.
    uint8_t running = kDownInBand;
    if (!d.ucDownFileFlag.compare_exchange_strong(running, kDownIdle)) return;
    d.ucDownFileNext.store(0);
    d.usDownFilePktId.store(0);
    d.hDownFile.reset();
    d.hDownFileInfo.reset();
}

}  // namespace yr

extern "C" YR_API int32_t YR_StopDownFile(char *address) {
    return yr::RunEntryPoint("YR_StopDownFile", address, yr::CommandInput{});
}

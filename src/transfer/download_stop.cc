// YR_StopDownFile: a command-table row of its own (YrStopDownFileThread);
// when the terminal consents, the download's files are closed as they are.
#include "commands/command_table.h"
#include "transfer/download.h"
#include "yrsocket.h"

namespace yr {

void DownloadStopped(ClientSockInfo *slot) {
    DownloadState &d = DownloadOf(slot);
    std::lock_guard<std::mutex> lock(DownloadLock(slot));
    // Only an in-band download is this stop's to end: a start call in
    // progress or a fast transfer keeps the connection.
    uint8_t running = kDownInBand;
    if (!d.ucDownFileFlag.compare_exchange_strong(running, kDownIdle)) return;
    d.ucDownFileNext.store(0);
    d.usDownFilePktId.store(0);
    d.hDownFile.reset();
    d.hDownFileInfo.reset();
}

namespace {

constexpr CommandDesc kStopDownFile = {
    .entry = "YR_StopDownFile",
    .worker = "YrStopDownFileThread",
    .cmd = YRSOCKET_STOP_DOWN_FILE,
    .fail_event = YR_SOCKET_STOP_DOWN_FILE_FAILED,
    .ok_event = YR_SOCKET_STOP_DOWN_FILE_OK,
    .log_prefix = "YR_StopDownFile",
    .on_answer = DownloadStopped,
    .sock_err_as_refusal = true,
};

}  // namespace

}  // namespace yr

extern "C" YR_API int32_t YR_StopDownFile(char *address) {
    return yr::RunEntryPoint(yr::kStopDownFile, address, yr::CommandInput{});
}

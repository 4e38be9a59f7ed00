// YR_Disconnect: tell the terminal, wait a bounded time, close.
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "transport/connections.h"
#include "transport/send_queue.h"
#include "transport/wire.h"
#include "yrsocket.h"

namespace yr {

namespace {

void YrDisConnectThread(void *arg) {
    auto *slot = static_cast<ClientSockInfo *>(arg);
    SockPacket req;
    PrepareRequest(&req, slot, YRSOCKET_CLOSE, kSubNone);
    Deadline deadline = Deadline::AfterSeconds(&slot->unNetTimeout);
    AddPacketToSendBuf(&req);
    Answer answer;
    // Answered (in any state but 0) or not, the connection closes; only a
    // shut-down leaves it to YR_CloseSystem.
    if (AwaitAnswer(req.usPktId, deadline, AwaitRules{}, &answer) != Awaited::kShutDown) {
        slot->ucConnState.store(kConnClosed);
        YR_CloseSocket1(slot);
        LogF(kTagNet, "YrDisConnectThread: YR_CloseSocket1\n");
    }
    ThreadExit();
}

}  // namespace

}  // namespace yr

using namespace yr;

extern "C" YR_API int32_t YR_Disconnect(char *address) {
    LogF(kTagNet, "YR_Disconnect: IP=%s\n", address ? address : "");
    uint16_t port = 0;
    uint32_t addr = ParseIpPort(address, &port);
    if (addr == 0xFFFFFFFFu) {
        gucAcceptOn.store(0);
        return 1;
    }
    ClientSockInfo *slot = FindConnection(addr, port);
    if (!slot) return 1;
    if (!StartLibraryThread(YrDisConnectThread, slot)) {
        LogF(kTagNet, "YR_Disconnect: Create YrDisConnectThread error!\n");
        return YR_ERR_OTHER_ERROR;
    }
    return 1;
}

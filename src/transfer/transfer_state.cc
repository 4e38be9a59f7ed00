#include "transfer/transfer_state.h"

#include "transport/sock_info.h"

namespace yr {

namespace {

DownloadState g_download[kMaxConnections];
UpdateState g_update[kMaxConnections];

}  // namespace

DownloadState &DownloadOf(const ClientSockInfo *slot) {
    return g_download[slot->unSockIndex % kMaxConnections];
}

UpdateState &UpdateOf(const ClientSockInfo *slot) {
    return g_update[slot->unSockIndex % kMaxConnections];
}

}  // namespace yr

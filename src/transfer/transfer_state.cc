/*
 * Holds the transfer state of each connection in tables beside the connection table, found by the
 * record's index, with the modulo keeping every index in range.
 */
#include "transfer/transfer_state.h"

#include <mutex>

#include "core/lazy_table.h"
#include "transfer/download.h"
#include "transport/sock_info.h"

namespace yr {

namespace {

// Written only for the connections that use them.
constinit LazyTable<DownloadState, kMaxConnections> g_download;
constinit UpdateState g_update[kMaxConnections];
constinit FastState g_fast[kMaxConnections];
// One lock per connection serves both download and update, so holding it for one transfer holds
// off the other.
constinit std::mutex g_transfer_lock[kMaxConnections];

}  // namespace

DownloadState &DownloadOf(const ClientSockInfo *slot) {
    return g_download[slot->unSockIndex % kMaxConnections];
}

std::mutex &DownloadLock(const ClientSockInfo *slot) {
    return g_transfer_lock[slot->unSockIndex % kMaxConnections];
}

FastState &FastOf(const ClientSockInfo *slot) {
    return g_fast[slot->unSockIndex % kMaxConnections];
}

UpdateState &UpdateOf(const ClientSockInfo *slot) {
    return g_update[slot->unSockIndex % kMaxConnections];
}

}  // namespace yr

// Entry points of the terminal commands: find the connection, check the
// arguments, hand the row of the command table to the worker.
#include "commands/command_table.h"
#include "core/log.h"
#include "transport/connections.h"
#include "yrsocket.h"

namespace yr {

namespace {

// The common start of every entry point: log, look the terminal up.
ClientSockInfo *Lookup(const char *entry, char *address) {
    LogF(kTagNet, "%s: IP=%s\n", entry, address ? address : "");
    uint16_t port = 0;
    uint32_t addr = ParseIpPort(address, &port);
    ClientSockInfo *slot = FindConnection(addr, port);
    if (!slot) LogF(kTagNet, "%s: YR_ERR_SOCKET_NO_CONNECT\n", entry);
    return slot;
}

int32_t Simple(const char *entry, char *address) {
    ClientSockInfo *slot = Lookup(entry, address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    return StartCommand(*FindCommand(entry), slot, CommandArgs{});
}

}  // namespace

}  // namespace yr

extern "C" YR_API int32_t YR_GetTerminalID(char *address, int32_t /*reserved*/) {
    return yr::Simple("YR_GetTerminalID", address);
}

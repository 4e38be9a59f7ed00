// The one connection the receive-path targets feed: a connected record of
// terminal 10.0.0.1 (default port) in the first entry of the table, so that
// lookups by address text find it too. Each target's run bumps its
// generation, which starts the cutter afresh.
#pragma once

#include <arpa/inet.h>

#include <cstring>

#include "core/globals.h"
#include "library.h"
#include "transport/connections.h"
#include "transport/sock_info.h"

namespace fuzz {

inline constexpr const char *kTerminal = "10.0.0.1";

inline yr::ClientSockInfo *Connection() {
    static auto *slot = [] {
        yr::InstallFeatures();
        auto *s = new yr::ClientSockInfo();
        yr::InitSockInfo(s);
        std::strcpy(s->szIpAddr, kTerminal);
        s->unIpAddr.store(inet_addr(kTerminal));
        s->usPort.store(yr::gusDefPort.load());
        s->ucConnState = yr::kConnConnected;
        yr::gtClientSockInfo[0].store(s);
        return s;
    }();
    return slot;
}

}  // namespace fuzz

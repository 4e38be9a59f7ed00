// Listen mode is chosen once per process, so it is tried in a process of its
// own. Prints one line per check and exits 0 when all held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>

#include "core/globals.h"
#include "transport/connections.h"
#include "yrsocket.h"

namespace {

bool CanConnect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Connects over loopback, so the answer does not depend on the machine's outside network.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

int failures = 0;
void Check(bool ok, const char *what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    failures += !ok;
}

}  // namespace

int main(int argc, char **argv) {
    uint16_t port = static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 23450);
    YR_SetBugMsg(0);
    // A status of 2 keeps a failed start-up apart from failed checks, which give 1.
    if (YR_InitializeSystem() != 0) return 2;
    // Writable arrays, because the library shortens the name in place; a string literal must not
    // be written to.
    char user[] = "listenuser-with-a-name-longer-than-32", pass[] = "secret", empty[] = "";
    Check(YR_Connect(user, pass, empty, port) == 1, "an empty address opens listen mode");
    Check(yr::gucListenMode.load() == 1 && yr::gucAcceptOn.load() == 1, "listen mode with accepting on");
    Check(CanConnect(port), "the control port listens");
    Check(CanConnect(static_cast<uint16_t>(port + 2)), "the file-transfer port (P + 2) listens");
    Check(std::string(user).size() == 32, "the user name was cut to 32 characters in place");
    char abc[] = "abc";
    Check(YR_Disconnect(abc) == 1 && yr::gucAcceptOn.load() == 0, "a non-address turns accepting off");
    char ip[] = "10.0.0.1";
    // Once in listen mode, the address and port 1 given here are not used: the call returns 1, and
    // the check below still finds the first port as the default.
    Check(YR_Connect(user, pass, ip, 1) == 1 && yr::gucAcceptOn.load() == 1,
          "any later call just turns accepting on again");
    Check(yr::gusDefPort.load() == port, "the default port is the listening port");
    YR_CloseSystem();
    // Tests the effect from outside: with the listening socket closed, a new connection to the
    // port has to be refused.
    Check(!CanConnect(port), "shut-down closes the listening sockets");
    return failures ? 1 : 0;
}

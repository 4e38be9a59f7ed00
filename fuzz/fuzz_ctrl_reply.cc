// Arbitrary bytes from a peer through the login-answer reader.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "transport/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 60000) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    int buf = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    if (size && write(sv[1], data, size) < 0) {
        // The reader then sees a closed peer.
    }
    close(sv[1]);
    uint8_t reply[3 + 64];
    while (yr::RcvCtrlReply(sv[0], reply, sizeof reply, 100) > 0) {
    }
    close(sv[0]);
    return 0;
}

/*
 * Starts a TCP connect on a non-blocking socket and polls it in short steps until it succeeds,
 * fails, runs out of steps or the library shuts down. ConnectWithin switches the socket's mode
 * around the wait, and WaitConnect does the polling.
 */
#include "transport/connect_wait.h"

#include "core/globals.h"
#include "core/log.h"

namespace yr {

namespace {

// The wait for the connect under way: kYes, kFailed or kShutDown.
Connected WaitConnect(net::Socket s, uint32_t steps, const char *prefix) {
    // The shut-down flag is read before each step, so a shut-down is noticed within about one
    // step. With steps == 0 a connect still under way fails at once.
    for (uint32_t i = 0; i < steps; ++i) {
        if (gnSockExit.load() > 0) return Connected::kShutDown;
        bool err = false;
        int w = net::WaitWritable(s, 1000, &err);
        if (w < 0) {
            int pending = net::PendingError(s);
            if (pending == 0) return Connected::kYes;
            if (pending == net::kErrTimedOut) continue;
            LogF(kTagConnect, "%s: getsockopt have error=%d\n", prefix, pending);
            return Connected::kFailed;
        }
        if (w == 1 && !err) {
            // Writable: connected, unless the socket carries an error.
            if (net::PendingError(s) == 0) return Connected::kYes;
            err = true;
        }
        if (err) {
            int pending = net::PendingError(s);
            LogF(kTagConnect, "%s: getsockopt2 have error=%d\n", prefix, pending);
            if (pending == net::kErrTimedOut) continue;
            // Refused at once: wait out the steps no longer.
            return Connected::kFailed;
        }
    }
    LogF(kTagConnect, "%s: select timeout\n", prefix);
    return Connected::kFailed;
}

}  // namespace

Connected ConnectWithin(net::Socket s, uint32_t addr, uint16_t port, uint32_t steps,
                        const char *prefix) {
    if (!net::SetNonBlocking(s, true)) return Connected::kNoSwitch;
    int rc = net::StartConnect(s, addr, port);
    Connected out = Connected::kYes;
    if (rc < 0) {
        LogF(kTagConnect, "%s: getsockopt have error=%d\n", prefix, net::LastError());
        out = Connected::kFailed;
    } else if (rc == 0) {
        out = WaitConnect(s, steps, prefix);
    }
    // Reached on success and failure alike, so the caller gets a blocking socket back in each case
    // but kNoSwitch.
    net::SetNonBlocking(s, false);
    return out;
}

}  // namespace yr

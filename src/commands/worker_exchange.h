// The request-and-answer step of every command worker: the command table's
// worker, the searches, deletions, notes, the user-database query and the
// update push's announcement, with the few rules in which they differ.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/event_queue.h"
#include "core/globals.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "transport/answers.h"
#include "transport/connections.h"

namespace yr {

enum class Outcome { kAnswered, kFailed, kShutDown };

// The log status of a failed answer state.
using StateNameFn = const char *(*)(uint8_t state);
const char *CommonStateName(uint8_t state);

// The common names, but a reset connection (4) logged as a refusal.
const char *ResetAsRefusalStateName(uint8_t state);

struct WaitRules {
    bool watch_shutdown = true;  // end silently once the library shuts down
    bool log_failures = true;    // false: only the worker's own time-out is logged
    bool log_tick = false;       // logs "<prefix>: AddPacketToSendBuf() Tick=" after queueing
    // States above this one are neither logged nor final: the worker waits on.
    uint8_t last_final_state = 0xFF;
    StateNameFn state_name = CommonStateName;
    uint8_t sub = 0xFF;
    // Logged when the request cannot be queued.
    const char *refused_name = "YR_ERR_WAIT_LAST_CMD_TO_COMPLETE";
};

// Queues one request and sleeps until its answer, the connection's time-out
// or the shut-down. On kAnswered, *answer (when given) holds the payload.
Outcome SendAndWait(ClientSockInfo *slot, const char *prefix, uint8_t cmd, const void *payload,
                    uint16_t length, const WaitRules &rules = {}, Answer *answer = nullptr);

// Where a worker's events go: the connection as it was when the worker began,
// even if the slot is reused meanwhile.
struct EventTarget {
    explicit EventTarget(const ClientSockInfo &slot) : port(IdentifyingPort(slot)) {
        std::memcpy(address, slot.szIpAddr, sizeof address);
        address[sizeof address - 1] = '\0';
    }
    void Post(uint16_t code, uint16_t length = 0, const void *data = nullptr) const {
        PutSockMsg(code, YR_CHANNEL_TERMINAL, length, data, address, port);
    }
    // A text with its NUL as the event's data.
    void PostText(uint16_t code, const char *text) const {
        Post(code, static_cast<uint16_t>(std::strlen(text) + 1), text);
    }
    char address[24];
    uint16_t port;
};

// Starts a worker with its own copy of the arguments, which it takes over.
// Returns 1, or -21 after logging "<entry>: Create <worker> error!".
template <class Run>
int32_t StartWorker(const char *entry, const char *worker, ThreadFn fn, std::unique_ptr<Run> run) {
    Run *raw = run.release();
    if (StartLibraryThread(fn, raw)) return 1;
    delete raw;
    LogF(kTagNet, "%s: Create %s error!\n", entry, worker);
    return YR_ERR_OTHER_ERROR;
}

// The connected slot an address text names, or null (after logging
// "<entry>: YR_ERR_SOCKET_NO_CONNECT" when log is set).
ClientSockInfo *LookUp(const char *entry, char *address, bool log = true);

// Copies a text cut to max_chars, cutting the caller's text in place too.
void TakeText(char *dst, size_t max_chars, char *src);

}  // namespace yr

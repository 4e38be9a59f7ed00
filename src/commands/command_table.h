// Every terminal command of the library is one row of a descriptor table;
// one worker runs them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/sock_info.h"

namespace yr {

// Arguments of one call, copied for its worker.
struct CommandArgs {
    uint8_t channel = 0xFF;
    uint16_t payload_len = 0;
    uint8_t payload[1024] = {};
};

// How the success event's data is formed from the answer.
enum class AnswerUse : uint8_t {
    kNone,   // no data
    kFixed,  // exactly answer_len bytes (zero-padded when the answer is shorter)
    kWhole,  // the answer as it came
};

struct CommandDesc {
    const char *entry;   // exported name, begins every log line
    const char *worker;  // thread name in the log
    uint8_t cmd;
    bool per_channel;  // sub = the channel (else 0xFF)
    AnswerUse answer;
    uint16_t answer_len;
    uint16_t fail_event;
    uint16_t ok_event;
};

// Runs one command on a connection: queues the request, waits for the
// answer or the time-out, posts exactly one event (none on shut-down).
// Returns 1 started, -21 the worker could not start.
int32_t StartCommand(const CommandDesc &desc, ClientSockInfo *slot, const CommandArgs &args);

// The row of an entry point, by its exported name; null when unknown.
const CommandDesc *FindCommand(const char *entry);
// The whole table (for tests and the simulator's coverage checks).
const CommandDesc *CommandTable(size_t *count);

}  // namespace yr

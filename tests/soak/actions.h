// The calls the soak makes on a connected terminal, each with the events
// that end it. A call takes a lane of its terminal; calls that share their
// outcome codes share a lane, so every outcome event names its call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// One call's arguments, all texts writable as the library wants them.
struct CallArgs {
    std::string address;  // "a.b.c.d:port"
    std::string device;   // terminal path
    std::string local;    // Windows-form local path
    int number = 0;       // a channel, a time
};

struct Action {
    const char *name;
    int lane;
    uint16_t success;                // the event that counts as success
    std::vector<uint16_t> finals;    // end the call (stage 1)
    uint16_t go_on = 0;              // moves it to stage 2 instead
    std::vector<uint16_t> finals2;   // end stage 2
    std::vector<uint16_t> progress;  // may come any number of times in stage 2
    int32_t (*call)(CallArgs &);
    double weight = 1;
};

enum Lane : int {
    kLaneId,
    kLaneChannels,
    kLaneDisk,
    kLaneHardware,
    kLaneTime,
    kLaneSetTime,
    kLaneHookOn,
    kLaneVersion,
    kLaneOpRecord,
    kLanePhoneBook,
    kLaneUserInfo,
    kLaneDownload,
    kLaneQuery,
    kLaneUserDb,
    kLaneUpdate,
    kLaneMonitorStart,
    kLaneMonitorStop,
    kLanes
};

// Indexes into Actions() that the soak treats specially.
enum SpecialAction : int {
    kInBand = 11,
    kFast,
    kQuery,
    kUserDb,
    kUpdate,
    kMonitorStart,
    kMonitorStop
};

const std::vector<Action> &Actions();

// The lane an outcome code belongs to, or -1.
int LaneOf(uint16_t code);

}  // namespace soak

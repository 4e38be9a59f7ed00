// The soak: 300 simulated terminals with random faults while the
// application side keeps commands, transfers, queries, pushes and a monitor
// going, reconnects what went away and restarts the library now and then.
// Run() returns what it saw; the checks are made from that (checks.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "sim/chaos.h"

namespace soak {

struct Options {
    int seconds = 60;  // load and faults; the drain comes after
    int terminals = 300;
    uint64_t seed = 1;
    int restarts = -1;  // YR_CloseSystem + YR_InitializeSystem cycles; -1: by length
    double calls_per_second = 150;
    double events_per_second = 1;  // line events per terminal
    double faults_per_minute = 2;  // per terminal
    int issuers = 8;
    int sim_loops = 3;
    bool keep_files = false;
    bool log = false;  // the library's diagnostic log, in the scratch folder
};

struct ActionCount {
    uint64_t issued = 0, succeeded = 0, failed = 0, refused = 0, cut_by_close = 0, missing = 0;
    // In-band downloads whose connection closed: documented to end without
    // an event, the disconnect event tells.
    uint64_t ended_by_close = 0;
};

struct Results {
    int seconds_run = 0;
    std::vector<ActionCount> actions;   // by Actions() index
    uint64_t stray_outcomes = 0;        // an outcome event with no call waiting for it
    uint64_t refused_with_outcome = 0;  // a call that did not return 1 and still had an outcome
    std::map<std::string, uint64_t> stray_by_code;
    std::vector<std::string> missing_calls;  // the first few, after the drain
    uint64_t path_mismatch = 0;              // a download event naming another local path

    uint64_t events_sent = 0, events_received = 0;
    uint64_t events_lost_mid = 0;    // gaps inside one connection
    uint64_t events_disordered = 0;  // a number again or backwards
    uint64_t final_sent = 0, final_missing = 0;
    int ring_peak = 0;  // most events waiting in the ring at once
    uint64_t monitor_voice = 0;

    uint64_t downloads_done = 0, downloads_bad = 0;
    uint64_t updates_done = 0, updates_bad = 0;
    uint64_t userdb_done = 0, userdb_bad = 0;

    uint64_t connects = 0, connect_failures = 0, disconnects = 0, closed_by_close = 0;
    uint64_t double_connects = 0, double_disconnects = 0;
    uint64_t reconnects = 0;
    int up_at_end = 0;

    std::vector<double> close_ms;  // every YR_CloseSystem
    int init_failures = 0;
    int fd_baseline = 0;
    int fd_excess_max = 0;                          // after a close, above the count before start
    std::vector<std::string> fd_leftovers;          // what they were, the first time
    std::vector<std::pair<double, uint64_t>> rss;   // (seconds, bytes)
    std::vector<std::pair<double, uint64_t>> heap;  // malloc's bytes in use

    uint64_t faults[yrsim::kFaultKinds] = {};
    uint64_t drops_mid_transfer = 0;  // resets that hit a running download
    double drain_seconds = 0;
};

Results Run(const Options &o);

}  // namespace soak

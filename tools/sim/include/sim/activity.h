// Plausible telephone traffic on a simulated terminal's lines: incoming
// calls (answered or not) and outgoing calls, reported as terminal event
// reports, with the line states and the finished recordings kept in the
// terminal's model so that status queries and downloads see them.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/terminal.h"

namespace yrsim {

class LineActivity {
  public:
    LineActivity(Terminal &t, uint32_t seed, int lines = 4);

    // Sends whatever is due by `now`; call it every few tens of milliseconds.
    // Returns one readable line per event sent.
    std::vector<std::string> Step(Clock::time_point now);

    // Keeps at most this many recordings on the terminal (of its own; others stay).
    size_t max_recordings = 20;
    // Called when a recording has been stored or dropped, before the
    // REC_FILE event about it goes out.
    std::function<void()> on_recordings_changed;

  private:
    struct Action {
        int after_ms;
        uint16_t code;
        std::string data;
        LineState state;
        // The data is the recording's path, named when it starts.
        bool starts_recording = false;
        bool finishes_recording = false;
    };
    struct Line {
        std::vector<Action> script;
        size_t next = 0;
        Clock::time_point due;
        std::string number;
        bool outgoing = false;
        int seconds = 0;
        std::string recording;
        std::time_t started = 0;
    };

    void PlanCall(Line &line, Clock::time_point now);
    std::string Number();
    void StoreRecording(int channel, const Line &line);
    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    Terminal &t_;
    std::mt19937 rng_;
    std::vector<Line> lines_;
    std::deque<std::string> recordings_;
};

}  // namespace yrsim

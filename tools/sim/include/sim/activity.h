// Plausible telephone traffic on a simulated terminal's lines: incoming
// calls (answered or not) and outgoing calls, reported as terminal event
// reports, with the line states and the finished recordings kept in the
// terminal's model so that status queries and downloads see them.
#pragma once

#include <cstdint>
#include <deque>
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

    // Keeps at most this many recordings on the terminal.
    size_t max_recordings = 20;

  private:
    struct Action {
        int after_ms;
        uint16_t code;
        std::string data;
        LineState state;
        bool finishes_recording = false;
    };
    struct Line {
        std::vector<Action> script;
        size_t next = 0;
        Clock::time_point due;
        std::string recording;
        int seconds = 0;
    };

    void PlanCall(int channel, Line &line, Clock::time_point now);
    std::string Number();
    std::string RecordingName(int channel);
    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    Terminal &t_;
    std::mt19937 rng_;
    std::vector<Line> lines_;
    std::deque<std::string> recordings_;
};

}  // namespace yrsim

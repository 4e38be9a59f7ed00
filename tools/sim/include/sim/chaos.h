// Random faults for simulated terminals: a schedule per terminal drawn from
// a seed (the same seed, terminal number and mix give the same schedule),
// and a runner that applies the schedules to a set of terminals as their
// times come.
//
//   yrsim::FaultMix mix;                                   // rates and kinds
//   auto plan = yrsim::DrawFaults(seed, n, span, mix);     // sorted by time
//   yrsim::FaultRunner run(terms, seed, span, mix, observer);
//   run.Start(); ... run.Stop();                           // Stop heals every terminal
//
// The faults, as a library sees them:
//   kDropMidPacket  half of an event report, then a TCP reset
//   kReset          a TCP reset between packets (mid-transfer when one runs)
//   kSilence        the terminal stops reading, writing and answering
//                   heartbeats for `param` ms, then carries on (kWake)
//   kGarbage        `param` bytes that hold no magic byte, between packets
//   kOversized      a packet announcing `param` payload bytes, more than a
//                   library's record holds, followed by all of them
//   kErrorAnswer    the next request `cmd` gets its error form, reason 2
//   kSilentAnswer   the next request `cmd` gets no answer
//   kSlowAnswer     the next request `cmd` is answered `param` ms late
//   kFtpCut         the next fast download stops after `param` bytes
//   kFtpRefuse      the next fast transfer is refused with err02
//   kDropMidTransfer  a TCP reset right after the next in-band block request
//                   (0x03) within 30 s (one armed per terminal at a time);
//                   ApplyFault alone resets at once
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/terminal.h"

namespace yrsim {

enum class FaultKind : uint8_t {
    kDropMidPacket,
    kReset,
    kSilence,
    kWake,  // ends a kSilence; drawn with it, never on its own
    kGarbage,
    kOversized,
    kErrorAnswer,
    kSilentAnswer,
    kSlowAnswer,
    kFtpCut,
    kFtpRefuse,
    kDropMidTransfer,
};
inline constexpr int kFaultKinds = 12;
const char *FaultName(FaultKind kind);

struct FaultEvent {
    Millis at{0};  // from the start of the schedule
    int terminal = 0;
    FaultKind kind = FaultKind::kReset;
    uint32_t param = 0;
    uint8_t cmd = 0;
};

struct FaultMix {
    double per_minute = 2;  // faults per terminal and minute, on average
    // Relative weight of each kind (kWake's is ignored).
    double weight[kFaultKinds] = {1, 1, 0.4, 0, 1, 1, 1, 1, 1, 1, 0.5, 1};
    // Commands the answer faults pick from.
    std::vector<uint8_t> commands = {0x44, 0x21, 0x2E, 0x0E, 0x43, 0x31, 0x25, 0x26, 0x52};
    int slow_ms = 6500;  // past a library's 5 s answer time-out
    int silence_min_ms = 4000, silence_max_ms = 16000;
    Millis quiet_start{2000};  // no fault before this
};

// The schedule of one terminal over `span`, sorted by time; a kSilence is
// followed by its kWake, and no fault falls inside a silence.
std::vector<FaultEvent> DrawFaults(uint64_t seed, int terminal, Millis span, const FaultMix &mix);

// Carries one fault out on a terminal (at once; kSilence without its wake).
void ApplyFault(Terminal &t, const FaultEvent &f);
// Undoes whatever faults left behind: reading, heartbeats, rules, fast
// transfer faults.
void HealTerminal(Terminal &t);

class FaultRunner {
  public:
    // Called on the runner's thread right after each fault is applied.
    using Observer = std::function<void(const FaultEvent &)>;

    FaultRunner(std::vector<Terminal *> terminals, uint64_t seed, Millis span, FaultMix mix,
                Observer observer = {});
    ~FaultRunner();
    FaultRunner(const FaultRunner &) = delete;
    FaultRunner &operator=(const FaultRunner &) = delete;

    void Start();
    // Stops applying faults and heals every terminal; idempotent.
    void Stop();
    // Faults applied so far, by kind; a kDropMidTransfer counts when its
    // reset goes out.
    uint64_t applied(FaultKind kind) const { return applied_[static_cast<int>(kind)].load(); }

  private:
    struct Armed {
        FaultEvent fault;
        size_t from;  // the terminal's record index when it was armed
        Clock::time_point until;
    };
    void Run();
    void Apply(const FaultEvent &f);
    void CheckArmed();

    std::vector<Terminal *> terminals_;
    std::vector<FaultEvent> plan_;  // all terminals, by time
    Observer observer_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<Armed> armed_;  // runner thread only
    std::thread thread_;
    std::atomic<uint64_t> applied_[kFaultKinds] = {};
};

}  // namespace yrsim

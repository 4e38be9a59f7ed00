/*
 * Disturbs simulated terminals with faults on a schedule that a seed fixes in advance. DrawFaults
 * makes the plan for one terminal; FaultRunner merges the plans by time and a thread of its own
 * plays them through ApplyFault. A drop in mid-transfer is first armed, then carried out once the
 * terminal has received a block request. Stop ends the thread and then heals the terminals, which
 * the runner does not own and which must outlive it.
 */
#include "sim/chaos.h"

#include <algorithm>
#include <cmath>

#include "sim/wire.h"

namespace yrsim {

namespace {

// splitmix64: small, and the same on every platform, unlike the standard
// distributions.
class Draw {
  public:
    explicit Draw(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's precision exactly, so the result is at least 0 and below 1.
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    uint32_t Between(uint32_t lo, uint32_t hi) {  // inclusive
        // Widened to 64 bits so that the full range 0 to 0xFFFFFFFF does not wrap to a divisor of
        // 0. hi must not be less than lo.
        return lo + static_cast<uint32_t>(Next() % (uint64_t{hi} - lo + 1));
    }

  private:
    uint64_t s_;
};

// Picks a kind in proportion to its weight; negative weights count as 0. With weights 1 and 3 and
// a draw of 0.5, x starts at 2, falls to 1 and then to -2, so the second kind is chosen. kWake is
// left out because DrawFaults adds it after each silence. If all weights are 0, x never drops
// below 0 and the result is kReset.
FaultKind PickKind(Draw &d, const FaultMix &mix) {
    double total = 0;
    for (int k = 0; k < kFaultKinds; ++k)
        if (k != static_cast<int>(FaultKind::kWake)) total += std::max(0.0, mix.weight[k]);
    double x = d.Unit() * total;
    for (int k = 0; k < kFaultKinds; ++k) {
        if (k == static_cast<int>(FaultKind::kWake)) continue;
        x -= std::max(0.0, mix.weight[k]);
        if (x < 0) return static_cast<FaultKind>(k);
    }
    return FaultKind::kReset;
}

// The event report that kDropMidPacket cuts in half.
Bytes DropVictim() {
    return wire::EncodeData(wire::cmd::kEvent, wire::kWholeTerminal,
                            wire::EventPayload(wire::event::kRing, 0, {'c', 'u', 't'}));
}

// Filler that never holds the first magic byte, so no packet after it is missed.
Bytes Filler(size_t n, uint32_t seed) {
    Bytes b(n);
    Draw d(seed);
    for (auto &x : b) {
        x = static_cast<uint8_t>(d.Next());
        if (x == wire::kMagic[0]) x = 0xA5;
    }
    return b;
}

}  // namespace

const char *FaultName(FaultKind kind) {
    // Indexed by the value of the kind, so the order must follow the enum; the assertion below
    // checks just the count.
    static const char *const names[] = {
        "drop mid-packet", "reset",     "silence",      "wake",
        "garbage",         "oversized", "error answer", "silent answer",
        "slow answer",     "ftp cut",   "ftp refused",  "drop mid-transfer",
    };
    static_assert(sizeof names / sizeof names[0] == kFaultKinds, "a name for every kind");
    return names[static_cast<int>(kind)];
}

std::vector<FaultEvent> DrawFaults(uint64_t seed, int terminal, Millis span, const FaultMix &mix) {
    std::vector<FaultEvent> out;
    if (mix.per_minute <= 0) return out;
    // Each terminal has its own random sequence, so adding terminals leaves the plans of the
    // others as they were. The + 1 keeps terminal 0 from using the bare seed.
    Draw d(seed ^ (0xD1B54A32D192ED03ull * static_cast<uint64_t>(terminal + 1)));
    const double mean_ms = 60000.0 / mix.per_minute;
    double t = static_cast<double>(mix.quiet_start.count());
    for (;;) {
        // Exponentially distributed gaps, as for independent random events. At 6 per minute the
        // mean is 10000 ms, and a draw of 0.5 gives about 6931 ms. Taking 1.0 - Unit() keeps the
        // logarithm's argument above 0.
        t += -std::log(1.0 - d.Unit()) * mean_ms;
        if (t >= static_cast<double>(span.count())) break;
        FaultEvent f;
        f.at = Millis(static_cast<int64_t>(t));
        f.terminal = terminal;
        f.kind = PickKind(d, mix);
        f.cmd = mix.commands.empty() ? 0x44 : mix.commands[d.Next() % mix.commands.size()];
        switch (f.kind) {
            case FaultKind::kDropMidPacket:
                // The packet is 20 bytes long (12 header, 5 fixed payload, 3 data), so 1 to 19 of
                // them are sent: at least one, but not the whole packet.
                f.param = d.Between(1, static_cast<uint32_t>(DropVictim().size() - 1));
                break;
            case FaultKind::kSilence:
                f.param = d.Between(static_cast<uint32_t>(mix.silence_min_ms),
                                    static_cast<uint32_t>(mix.silence_max_ms));
                break;
            case FaultKind::kGarbage:
                // Two values in one: the low byte is the length, the upper 24 bits the filler
                // seed. 0x12340 means 64 bytes from seed 0x123.
                f.param = d.Between(1, 64) | (d.Between(0, 0xFFFFFF) << 8);
                break;
            case FaultKind::kOversized:
                f.param = d.Between(1028, 8000);
                break;
            case FaultKind::kSlowAnswer:
                f.param = static_cast<uint32_t>(mix.slow_ms);
                break;
            case FaultKind::kFtpCut:
                f.param = d.Between(0, 20000);
                break;
            default:
                break;
        }
        out.push_back(f);
        if (f.kind == FaultKind::kSilence) {
            // Moves the clock to the end of the silence, so the next fault for this terminal is
            // not drawn inside it.
            t += f.param;
            FaultEvent w = f;
            w.kind = FaultKind::kWake;
            w.at = Millis(static_cast<int64_t>(t));
            out.push_back(w);  // kept past the span too: nothing stays silent
        }
    }
    return out;
}

void ApplyFault(Terminal &t, const FaultEvent &f) {
    switch (f.kind) {
        case FaultKind::kDropMidPacket: {
            Bytes p = DropVictim();
            // Limits the cut again, so that an event not made by DrawFaults cannot send the whole
            // packet either.
            p.resize(std::min<size_t>(f.param, p.size() - 1));
            t.SendRaw(p);
            t.Reset();
            break;
        }
        case FaultKind::kReset:
        // The same action as a plain reset; what makes it hit a transfer is the moment FaultRunner
        // picks for it.
        case FaultKind::kDropMidTransfer:
            t.Reset();
            break;
        // Reading stops first and resumes last, so no heartbeat read in
        // between goes unanswered.
        case FaultKind::kSilence:
            t.SetReading(false);
            t.SetAnswerHeartbeats(false);
            break;
        case FaultKind::kWake:
            t.SetAnswerHeartbeats(true);
            t.SetReading(true);
            break;
        case FaultKind::kGarbage:
            t.SendRaw(Filler(f.param & 0xFF, f.param >> 8));
            break;
        case FaultKind::kOversized: {
            // The header announces exactly as many bytes as follow, so a receiver that skips the
            // payload finds the next packet where it expects it.
            Bytes p = wire::DataHeader(wire::cmd::kEvent, wire::kWholeTerminal,
                                       static_cast<uint16_t>(f.param));
            Bytes body = Filler(f.param, f.param);
            p.insert(p.end(), body.begin(), body.end());
            t.SendRaw(p);
            break;
        }
        case FaultKind::kErrorAnswer:
            t.SetReply(f.cmd, Reply::Error(reason::kFailed).Times(1));
            break;
        case FaultKind::kSilentAnswer:
            t.SetReply(f.cmd, Reply::Silent().Times(1));
            break;
        case FaultKind::kSlowAnswer:
            t.SetReply(f.cmd, Reply::Default(static_cast<int>(f.param)).Times(1));
            break;
        case FaultKind::kFtpCut:
            t.SetFtpFault(FtpFault{.close_after = f.param});
            break;
        case FaultKind::kFtpRefuse:
            t.SetFtpFault(FtpFault{.request_word = "err02"});
            break;
    }
}

void HealTerminal(Terminal &t) {
    // Heartbeat answers come back before reading does, in the same order as for kWake.
    t.SetAnswerHeartbeats(true);
    t.SetReading(true);
    t.ClearReplies();
    t.ClearFtpFault();
}

FaultRunner::FaultRunner(std::vector<Terminal *> terminals, uint64_t seed, Millis span,
                         FaultMix mix, Observer observer)
    : terminals_(std::move(terminals)), observer_(std::move(observer)) {
    for (size_t i = 0; i < terminals_.size(); ++i) {
        // The index doubles as the terminal number in the events, which Apply uses to find the
        // terminal again.
        auto one = DrawFaults(seed, static_cast<int>(i), span, mix);
        plan_.insert(plan_.end(), one.begin(), one.end());
    }
    // Stable, so events that fall in the same millisecond keep the order they were drawn in; a
    // wake cannot move ahead of its silence.
    std::stable_sort(plan_.begin(), plan_.end(),
                     [](const FaultEvent &a, const FaultEvent &b) { return a.at < b.at; });
}

FaultRunner::~FaultRunner() {
    Stop();
}

void FaultRunner::Start() {
    std::lock_guard<std::mutex> lock(mu_);
    // Does nothing when already started, and a stopped runner cannot be started again, since stop_
    // is not cleared.
    if (thread_.joinable() || stop_) return;
    thread_ = std::thread([this] { Run(); });
}

// Must not be called from the observer, which runs on the thread that is joined here.
void FaultRunner::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        // Set under the mutex, so that Run cannot miss the notification between testing stop_ and
        // going to sleep.
        stop_ = true;
    }
    cv_.notify_all();
    // Joined without holding the mutex, which Run needs in order to wake up. Healing comes after
    // the join, so no later fault can undo it.
    if (thread_.joinable()) thread_.join();
    for (Terminal *t : terminals_) HealTerminal(*t);
}

void FaultRunner::Apply(const FaultEvent &f) {
    ApplyFault(*terminals_[static_cast<size_t>(f.terminal)], f);
    // Counted before the observer is called, so an observer that reads the counts finds this fault
    // included.
    applied_[static_cast<int>(f.kind)].fetch_add(1);
    if (observer_) observer_(f);
}

// Resets the armed terminals that have had a block request since.
void FaultRunner::CheckArmed() {
    const auto now = Clock::now();
    for (size_t i = 0; i < armed_.size();) {
        Armed &a = armed_[i];
        Terminal &t = *terminals_[static_cast<size_t>(a.fault.terminal)];
        bool hit = false;
        // Looks just at packets received since arming, so an earlier block request does not set it
        // off.
        for (const Received &p : t.PacketsFrom(a.from))
            if (p.cmd == wire::cmd::kDownFile) hit = true;
        if (hit) Apply(a.fault);
        // A fault whose time runs out without a block request is discarded, neither counted nor
        // observed. After an erase, i already points at the next entry.
        if (hit || now >= a.until) {
            armed_.erase(armed_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// Ends by itself once the plan is played and nothing is armed.
void FaultRunner::Run() {
    const Clock::time_point start = Clock::now();
    size_t next = 0;
    for (;;) {
        auto wake = next < plan_.size() ? start + plan_[next].at : Clock::time_point::max();
        // Armed faults wait on received packets, which do not signal cv_, so they are polled every
        // 5 ms. This also replaces the max() above when the plan has run out.
        if (!armed_.empty()) wake = std::min(wake, Clock::now() + Millis(5));
        if (next >= plan_.size() && armed_.empty()) return;
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (cv_.wait_until(lock, wake, [this] { return stop_; })) return;
        }
        CheckArmed();
        // Plays everything already due, so events that became due together or during a slow step
        // are not lost.
        while (next < plan_.size() && Clock::now() >= start + plan_[next].at) {
            const FaultEvent &f = plan_[next++];
            if (f.kind == FaultKind::kDropMidTransfer) {
                // One armed at a time per terminal; another one drawn meanwhile is dropped.
                if (std::any_of(armed_.begin(), armed_.end(),
                                [&](const Armed &a) { return a.fault.terminal == f.terminal; }))
                    continue;
                Terminal &t = *terminals_[static_cast<size_t>(f.terminal)];
                // Watching starts one past the last packet received so far, or at 0 if there is
                // none.
                auto all = t.Packets();
                armed_.push_back({f, all.empty() ? 0 : all.back().index + 1,
                                  Clock::now() + std::chrono::seconds(30)});
            } else {
                Apply(f);
            }
        }
    }
}

}  // namespace yrsim

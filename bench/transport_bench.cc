// The transport under load: 300 simulated terminals connected with
// heartbeats on. Prints the library's CPU use idle (with no terminal and
// with the 300), the latency from a
// terminal writing an event to YR_GetMessageForWindows returning it, and the
// highest event rate held for 10 s without a dropped event.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "lib_session.h"
#include "sim/fleet.h"
#include "thread_cpu.h"
#include "yrsocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Totals over one idle window. Dividing by wall, the time that really passed, gives shares of one
// core.
struct IdleCpu {
    double wall = 0;
    double library = 0, simulator = 0, bench = 0;                   // CPU seconds
    std::map<std::string, std::pair<int, double>> library_threads;  // name: threads, seconds
};

// Sleeps `seconds` and splits the CPU the process used meanwhile: this
// thread (the bench, asleep), the simulator's loops, and every other thread,
// which is the library's (its named threads, and workers named after the
// thread that started them).
IdleCpu MeasureIdle(double seconds) {
    IdleCpu r;
    const auto before = yrbench::ThreadCpuNow();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Measured rather than taken from the argument, because a sleep may last longer than asked.
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // On Linux the main thread's id equals the process id, so this finds the bench's thread only
    // when MeasureIdle is called from main's thread.
    const int self = static_cast<int>(getpid());
    for (const auto &[tid, t] : yrbench::CpuBetween(before, yrbench::ThreadCpuNow())) {
        if (tid == self) {
            r.bench += t.seconds;
        } else if (t.name.rfind("yrsim", 0) == 0) {
            r.simulator += t.seconds;
        } else {
            r.library += t.seconds;
            // Threads of the same name share one entry, which holds how many there are and their
            // summed time.
            auto &slot = r.library_threads[t.name];
            ++slot.first;
            slot.second += t.seconds;
        }
    }
    return r;
}

// 0.05 s of library CPU in a 10 s window prints as 0.50 %. The second row splits the same total by
// thread name, so its shares add up to the first figure but for rounding.
void PrintIdle(const char *what, const IdleCpu &c) {
    const double pct = 100.0 * c.library / c.wall;
    std::printf("| library CPU idle, %s (%.0f s) | %.2f %% of one core (target <= 1 %%: %s) |\n",
                what, c.wall, pct, pct <= 1.0 ? "met" : "not met");
    std::string names;
    for (const auto &[name, v] : c.library_threads) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s x%d %.2f %%", names.empty() ? "" : ", ",
                      name.c_str(), v.first, 100.0 * v.second / c.wall);
        names += part;
    }
    std::printf("| threads counted as the library's | %s |\n", names.c_str());
    std::printf("| not counted: simulator loops / bench thread | %.2f %% / %.2f %% |\n",
                100.0 * c.simulator / c.wall, 100.0 * c.bench / c.wall);
}

// Sender and receiver are in one process and read the same steady clock, so a stamp can be
// subtracted directly, with no clock offset to correct.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct RateResult {
    double sent_rate;
    uint64_t sent, received, dropped;
    double p50_ms, p99_ms, max_ms;
};

// Sends `rate` events per second for `seconds`, spread round-robin over the
// terminals, while this thread polls; latencies from the time stamp in each.
RateResult RunRate(std::vector<yrsim::Terminal *> &terms, double rate, double seconds) {
    std::atomic<bool> sending{true};
    std::atomic<uint64_t> sent{0};
    // The counter is not reset between runs, so each run reports the difference from this value.
    uint32_t dropped_before = yr::PendingDroppedEvents();
    std::thread sender([&] {
        auto start = Clock::now();
        uint64_t n = 0;
        size_t k = 0;
        while (true) {
            double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= seconds) break;
            // The number due comes from the time elapsed, not from counting sleeps, so a late
            // wake-up is made up with a burst. At 3000 events/s, 2 ms after the start 6 are due;
            // if 3 have gone out, 3 follow at once.
            uint64_t due = static_cast<uint64_t>(elapsed * rate);
            while (n < due) {
                // Stamped per event, not per burst, so waiting behind earlier events of the burst
                // is not added to the latency.
                int64_t ts = NowNs();
                yrsim::Bytes data(8);
                std::memcpy(data.data(), &ts, 8);
                terms[k]->SendEvent(YR_SOCKET_ON_DTMF, 1, data);
                k = (k + 1) % terms.size();
                ++n;
            }
            std::this_thread::sleep_for(200us);
        }
        sent = n;
        sending = false;
    });
    std::vector<double> lat;
    // At most rate * seconds events become due, so the vector has room for them all and does not
    // stop the polling to grow.
    lat.reserve(static_cast<size_t>(rate * seconds) + 16);
    MsgInfo m;
    auto quiet_since = Clock::now();
    // After the sender finishes, polling goes on until 500 ms pass without a message, so that
    // events still under way are counted as received. A message of any kind restarts the 500 ms.
    while (sending || Clock::now() - quiet_since < 500ms) {
        if (YR_GetMessageForWindows(0, &m) == 0) {
            // Other messages are taken off the queue but not counted; the 8 bytes of data are the
            // sender's time stamp.
            if (m.usMsgCode == YR_SOCKET_ON_DTMF && m.usDataLen == 8) {
                int64_t ts;
                std::memcpy(&ts, m.ucData, 8);
                lat.push_back((NowNs() - ts) / 1e6);
            }
            quiet_since = Clock::now();
        } else {
            // Keeps an empty queue from spinning a core, at the price of a little latency: an
            // event that arrives during the sleep waits for its end.
            std::this_thread::sleep_for(50us);
        }
    }
    sender.join();
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double q) {
        // Of 1000 sorted latencies, 0.99 picks index 990. The cap at the last index keeps q near 1
        // inside the vector, and an empty one gives 0.
        return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(q * lat.size()))];
    };
    RateResult r;
    r.sent_rate = sent / seconds;
    r.sent = sent;
    r.received = lat.size();
    r.dropped = yr::PendingDroppedEvents() - dropped_before;
    r.p50_ms = pct(0.50);
    r.p99_ms = pct(0.99);
    r.max_ms = lat.empty() ? 0 : lat.back();
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 300;
    double hold = argc > 2 ? std::atof(argv[2]) : 10.0;
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    YR_SetBugMsg(0);  // the log is not what is measured
    if (YR_InitializeSystem() != 0) return 1;

    std::printf(
        "CPU per thread from its CPU clock (threads from /proc/self/task); the simulator runs "
        "in this process and its threads (yrsim-loop) are left out\n\n");
    std::printf("| measure | value |\n|---|---|\n");
    // Has to come before the fleet exists, as the figure for the library with nothing connected.
    PrintIdle("no terminal", MeasureIdle(hold));
    std::fflush(stdout);

    yrsim::Fleet fleet(yrbench::SimLoopThreads());
    auto terms = fleet.AddMany(count, yrsim::TerminalConfig{}, false);
    const int connected = yrbench::ConnectAll(terms, 30s);
    std::this_thread::sleep_for(1500ms);  // heartbeats settle into their rhythm
    std::printf("| terminals connected, heartbeats on | %d of %d |\n", connected, count);

    // t0 and t1 enclose the idle window, so the heartbeats counted below are those sent while the
    // CPU was measured.
    const auto t0 = Clock::now();
    char what[48];
    std::snprintf(what, sizeof what, "%d terminals", connected);
    PrintIdle(what, MeasureIdle(hold));
    // Heartbeats each terminal recorded during the idle window, and their spacing.
    const auto t1 = Clock::now();
    int heartbeats = 0;
    double gap_sum = 0, gap_max = 0;
    int gaps = 0;
    for (auto *t : terms) {
        // A default time point means no heartbeat seen yet in the window. It is reset for each
        // terminal, so gaps are between heartbeats of one terminal: 10 of them give 9 gaps.
        Clock::time_point last{};
        for (const auto &p : t->PacketsWith(0x1A)) {
            if (p.at < t0 || p.at >= t1) continue;
            ++heartbeats;
            if (last != Clock::time_point{}) {
                double g = std::chrono::duration<double, std::milli>(p.at - last).count();
                gap_sum += g;
                gap_max = std::max(gap_max, g);
                ++gaps;
            }
            last = p.at;
        }
    }
    std::printf("| heartbeats received meanwhile | %d; spacing mean %.1f ms, max %.1f ms |\n",
                heartbeats, gaps ? gap_sum / gaps : 0.0, gap_max);

    RateResult base = RunRate(terms, 3000, hold);
    std::printf("| latency at %.0f events/s: p50 / p99 / max | %.2f / %.2f / %.2f ms |\n",
                base.sent_rate, base.p50_ms, base.p99_ms, base.max_ms);
    std::printf("| events at 3000/s: sent / received / dropped | %llu / %llu / %llu |\n",
                (unsigned long long)base.sent, (unsigned long long)base.received,
                (unsigned long long)base.dropped);

    double best = 0;
    // Each step doubles the rate, and the first one with a loss ends the climb.
    for (double rate : {10000.0, 20000.0, 40000.0, 80000.0, 160000.0}) {
        RateResult r = RunRate(terms, rate, hold);
        // Both tests are needed: the counter shows what the queue dropped, the comparison also an
        // event lost elsewhere on the way.
        bool clean = r.dropped == 0 && r.received == r.sent;
        std::printf(
            "| asked %.0f/s, sent %.0f/s for %.0f s: received %llu of %llu, p99 %.2f ms | %s |\n",
            rate, r.sent_rate, hold, (unsigned long long)r.received, (unsigned long long)r.sent,
            r.p99_ms, clean ? "held" : "dropped");
        if (!clean) break;
        // Keeps the rate really sent, not the one asked for, so the result claims no more than was
        // tested.
        best = std::max(best, r.sent_rate);
        // Asked for 80,000/s, anything under 76,000/s ends the climb: higher steps would measure
        // the simulator, not the library. The step still counts towards best, since nothing was
        // lost in it.
        if (r.sent_rate < 0.95 * rate) {
            std::printf("| (the simulated terminals cannot send faster here) | |\n");
            break;
        }
    }
    std::printf("| highest rate held for %.0f s without a drop | %.0f events/s |\n", hold, best);
    YR_CloseSystem();
    return 0;
}

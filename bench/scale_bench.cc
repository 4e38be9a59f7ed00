// How the library's cost grows from 1 to 300 connected terminals: for each
// count, simulated terminals in a child process (so that this process is
// the library and the bench's poll loop only) keep their heartbeats going
// and then each sends DTMF reports at a fixed rate. Printed per count: the
// library's CPU (its threads from /proc/self/task; the polling thread, the
// application's, apart), resident memory per terminal (after connecting,
// minus before, over the count), and the latency from a terminal queueing
// an event to YR_GetMessageForWindows returning it. Bound: the same packets
// at the same rate over as many plain TCP connections read by one epoll
// thread, measured in the same run. Each count runs in a fresh process.
//
//   scale_bench [events per terminal per second=20] [seconds=10]
//               [counts=1,10,50,100,300]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "lib_session.h"
#include "percentiles.h"
#include "plain_event_reader.h"
#include "sim_child.h"
#include "yrsocket.h"

namespace {

using namespace std::chrono_literals;
using yrbench::Clock;

constexpr double kIdleSeconds = 5;
constexpr int kSimLoops = 2;

// Plain data, written whole through a pipe by the process that measured it.
struct Row {
    int terminals = 0, connected = 0;
    int library_threads = 0;             // alive at the end of the heartbeats-only window
    double rss_before_kb = 0;            // after start-up, before the first connect
    double rss_connected_kb = 0;         // right after the last YR_SOCKET_ON_CONNECT
    double rss_steady_kb = 0;            // after the heartbeats-only window
    double idle_wall = 0, idle_cpu = 0;  // heartbeats only: library threads' CPU s
    double heartbeats_per_terminal_s = 0;
    double busy_wall = 0, busy_cpu = 0, poller_cpu = 0;  // with the events
    uint64_t sent = 0, received = 0, dropped = 0;
    double p50 = 0, p99 = 0, max = 0;
    bool plain_ok = false;
    uint64_t plain_sent = 0, plain_received = 0;
    double plain_cpu = 0, plain_wall = 0, plain_p50 = 0, plain_p99 = 0;
};

double RssKb() {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// From /proc/self/status, read like statm: nothing the bench has not
// touched before its first memory reading.
int ThreadCount() {
    std::ifstream f("/proc/self/status");
    std::string key;
    int n = 0;
    while (f >> key)
        if (key == "Threads:" && f >> n) break;
    return n;
}

// CPU of the library (the process but this thread, threads that ended
// meanwhile included; the clocks count in ns, where /proc counts ticks)
// and of this thread, from when it was made.
class CpuSplit {
  public:
    CpuSplit()
        : process_(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID)),
          self_(CpuSeconds(CLOCK_THREAD_CPUTIME_ID)) {}
    double self() const { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self_; }
    double library() const { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_ - self(); }

  private:
    double process_, self_;
};

// Polls events until the child has been sending for `seconds` and the
// events have stopped for half a second; the latencies of the time-stamped ones.
std::vector<double> PollEvents(double seconds) {
    std::vector<double> ms;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto quiet_since = Clock::now();
    MsgInfo m;
    while (Clock::now() < end || Clock::now() - quiet_since < 500ms) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(50us);
            continue;
        }
        quiet_since = Clock::now();
        if (m.usMsgCode == YR_SOCKET_ON_DTMF && m.usDataLen == 8) {
            int64_t ts;
            std::memcpy(&ts, m.ucData, 8);
            ms.push_back(static_cast<double>(yrbench::SteadyNs() - ts) / 1e6);
        }
    }
    return ms;
}

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One count, in this (fresh, single-threaded) process.
Row Measure(int n, double rate, double seconds) {
    Row r;
    r.terminals = n;
    yrbench::SimChild sim(n, kSimLoops);  // forked before the library has threads
    if (!sim.ok()) return r;
    yrbench::ScratchRoot root;
    if (!root.ok()) return r;
    YR_SetBugMsg(0);  // the disk log is not what is measured
    if (YR_InitializeSystem() != 0) return r;
    // The code that runs between the memory readings runs once before the
    // first, so that its own pages are in it.
    PollEvents(0.3);
    ThreadCount();
    r.rss_before_kb = RssKb();
    r.connected = yrbench::ConnectAll(sim.endpoints(), 60s);
    r.rss_connected_kb = RssKb();
    std::this_thread::sleep_for(1500ms);  // heartbeats settle into their rhythm

    uint64_t unused = 0;
    int hb0 = 0, hb1 = 0;
    sim.StartEvents(0, 0);
    sim.EventsDone(&unused, &hb0);
    auto t0 = Clock::now();
    const CpuSplit idle;
    sim.StartEvents(0, kIdleSeconds);  // no event: the child only waits
    PollEvents(kIdleSeconds);
    sim.EventsDone(&unused, &hb1);
    r.idle_wall = Since(t0);
    r.idle_cpu = idle.library();
    r.library_threads = ThreadCount() - 1;
    r.heartbeats_per_terminal_s = (hb1 - hb0) / (r.idle_wall * (r.connected ? r.connected : 1));
    r.rss_steady_kb = RssKb();

    const uint32_t dropped0 = yr::PendingDroppedEvents();
    t0 = Clock::now();
    const CpuSplit busy;
    sim.StartEvents(rate, seconds);
    const std::vector<double> ms = PollEvents(seconds);
    int hb = 0;
    sim.EventsDone(&r.sent, &hb);
    r.busy_wall = Since(t0);
    r.busy_cpu = busy.library();
    r.poller_cpu = busy.self();
    r.received = ms.size();
    r.dropped = yr::PendingDroppedEvents() - dropped0;
    const yrbench::Spread s = yrbench::SpreadOf(ms);
    r.p50 = s.p50;
    r.p99 = s.p99;
    r.max = s.max;
    YR_CloseSystem();

    const yrbench::PlainReaderResult p = yrbench::PlainEventReader(n, rate, seconds);
    r.plain_ok = p.ok;
    r.plain_sent = p.sent;
    r.plain_received = p.latency_ms.size();
    r.plain_cpu = p.reader_cpu_s;
    r.plain_wall = p.wall_s;
    const yrbench::Spread ps = yrbench::SpreadOf(p.latency_ms);
    r.plain_p50 = ps.p50;
    r.plain_p99 = ps.p99;
    return r;
}

// Measure() in a child process, so that every count starts from a process
// that has never connected.
bool MeasureInChild(int n, double rate, double seconds, Row *out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Row r = Measure(n, rate, seconds);
        const bool whole = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(whole ? 0 : 1);
    }
    close(fds[1]);
    const bool got = pid > 0 && read(fds[0], out, sizeof *out) == static_cast<ssize_t>(sizeof *out);
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Pct(double cpu, double wall) {
    return wall > 0 ? 100.0 * cpu / wall : 0;
}

std::vector<int> ParseCounts(const char *text) {
    std::vector<int> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (const int n = std::atoi(item.c_str()); n > 0 && n <= 300) out.push_back(n);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 20;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    const std::vector<int> counts = ParseCounts(argc > 3 ? argv[3] : "1,10,50,100,300");
    if (!(rate > 0 && rate <= 1000) || !(seconds > 0 && seconds <= 600) || counts.empty()) {
        std::fprintf(stderr, "usage: scale_bench [events/terminal/s] [seconds] [counts 1..300]\n");
        return 2;
    }
    std::vector<Row> rows;
    for (int n : counts) {
        Row r;
        if (!MeasureInChild(n, rate, seconds, &r) || r.connected != n) {
            std::fprintf(stderr, "%d terminals: the run failed (%d connected)\n", n, r.connected);
            return 1;
        }
        rows.push_back(r);
    }

    std::printf(
        "terminals in a child process; %g DTMF reports a second from each terminal for %g s, "
        "heartbeats on; a fresh process per count\n",
        rate, seconds);
    std::printf(
        "CPU: the library's threads (all but the polling one), %% of one core; RSS: "
        "/proc/self/statm\n");
    std::printf(
        "bound: the same packets at the same rate over as many plain TCP connections, one "
        "epoll reader thread (its CPU), no login or heartbeats\n\n");
    std::printf(
        "| terminals | library threads | RSS KB/terminal: connected / steady | heartbeats "
        "/terminal/s | CPU heartbeats only | CPU us/heartbeat | CPU with events | CPU us/event | "
        "events/s | "
        "received / sent | dropped | latency p50 / p99 / max ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool all_received = true;
    for (const Row &r : rows) {
        const double idle_pct = Pct(r.idle_cpu, r.idle_wall);
        const double heartbeats = r.heartbeats_per_terminal_s * r.idle_wall * r.connected;
        const double per_heartbeat_us = heartbeats > 0 ? 1e6 * r.idle_cpu / heartbeats : 0;
        const double events_cpu = r.busy_cpu - r.idle_cpu / r.idle_wall * r.busy_wall;
        all_received = all_received && r.received == r.sent && r.dropped == 0;
        std::printf(
            "| %d | %d | %.1f / %.1f | %.2f | %.2f %% | %.1f | %.2f %% | %.1f | %.0f | %llu / %llu "
            "| %llu "
            "| %.3f / %.3f / %.3f |\n",
            r.terminals, r.library_threads, (r.rss_connected_kb - r.rss_before_kb) / r.terminals,
            (r.rss_steady_kb - r.rss_before_kb) / r.terminals, r.heartbeats_per_terminal_s,
            idle_pct, per_heartbeat_us, Pct(r.busy_cpu, r.busy_wall),
            r.received ? 1e6 * events_cpu / static_cast<double>(r.received) : 0,
            static_cast<double>(r.sent) / seconds, static_cast<unsigned long long>(r.received),
            static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.dropped),
            r.p50, r.p99, r.max);
    }
    std::printf("\n| terminals | RSS KB before connecting | polling thread CPU |\n|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %d | %.0f | %.2f %% |\n", r.terminals, r.rss_before_kb,
                    Pct(r.poller_cpu, r.busy_wall));

    std::printf(
        "\n| terminals | plain reader CPU | CPU library / plain | plain p50 / p99 ms | p99 "
        "library / plain | plain received / sent |\n|---|---|---|---|---|---|\n");
    bool plain_ok = true;
    for (const Row &r : rows) {
        const double lib = Pct(r.busy_cpu, r.busy_wall), plain = Pct(r.plain_cpu, r.plain_wall);
        plain_ok = plain_ok && r.plain_ok;
        std::printf("| %d | %.2f %% | %.1fx | %.3f / %.3f | %.1fx | %llu / %llu%s |\n", r.terminals,
                    plain, plain > 0 ? lib / plain : 0, r.plain_p50, r.plain_p99,
                    r.plain_p99 > 0 ? r.p99 / r.plain_p99 : 0,
                    static_cast<unsigned long long>(r.plain_received),
                    static_cast<unsigned long long>(r.plain_sent), r.plain_ok ? "" : " FAILED");
    }
    const Row &a = rows.front(), &b = rows.back();
    if (b.terminals > a.terminals && a.idle_cpu > 0 && a.busy_cpu > 0 && a.p99 > 0) {
        const double k = static_cast<double>(b.terminals) / a.terminals;
        std::printf(
            "\ngrowth %d -> %d terminals (x%.0f): CPU heartbeats only x%.1f, CPU with events "
            "x%.1f, latency p99 x%.1f\n",
            a.terminals, b.terminals, k,
            Pct(b.idle_cpu, b.idle_wall) / Pct(a.idle_cpu, a.idle_wall),
            Pct(b.busy_cpu, b.busy_wall) / Pct(a.busy_cpu, a.busy_wall), b.p99 / a.p99);
    }
    if (b.terminals > a.terminals) {
        // What each terminal beyond the first adds: the first connection
        // also pays for what any connection needs once.
        auto held = [](const Row &r) { return r.rss_steady_kb - r.rss_before_kb; };
        std::printf("memory per terminal beyond the first (%d -> %d, steady): %.1f KB\n",
                    a.terminals, b.terminals, (held(b) - held(a)) / (b.terminals - a.terminals));
    }
    std::printf("every event received, none dropped: %s\n", all_received ? "yes" : "NO");
    return all_received && plain_ok ? 0 : 1;
}

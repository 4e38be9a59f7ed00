// From a terminal's line event to the page: simulated terminals in this
// process (yrsim_lib) send CALL_IN events, paced to a total rate, to a
// yrconsole process; a client of its event stream (/api/events, as the page
// reads it) takes the time from the moment the terminal queued each event
// to the moment the event arrived in the stream. Each event's number is its
// sequence, so the two ends match. Bound: a plain TCP ping-pong on
// loopback, measured in the same run. Target: p99 below 50 ms.
//
//   console_event_bench [terminals=300] [events per second=3000] [seconds=10]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "e2e_process.h"
#include "event_stream.h"
#include "percentiles.h"
#include "ping_pong.h"
#include "sim/fleet.h"
#include "sim/wire.h"

namespace {

using namespace e2e;
using nlohmann::json;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the event stream; for each line event whose data is a sequence
// number sent, the latency in ms.
class StreamReader {
  public:
    StreamReader(int port, httplib::Headers h, const std::vector<std::atomic<int64_t>> &sent)
        : sent_(sent), stream_(port, std::move(h), [this](const json &e) { OnEvent(e); }) {}
    std::vector<double> Take() {
        std::lock_guard<std::mutex> lock(mu_);
        return latencies_;
    }
    uint64_t events() const { return events_; }

  private:
    void OnEvent(const json &e) {
        const int64_t now = NowNs();
        if (e.value("type", "") != "line") return;
        ++events_;
        const std::string text = e.value("data", "");
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return;
        size_t seq = std::stoul(text);
        if (seq >= sent_.size() || sent_[seq] == 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        latencies_.push_back(static_cast<double>(now - sent_[seq]) / 1e6);
    }

    const std::vector<std::atomic<int64_t>> &sent_;
    std::atomic<uint64_t> events_{0};
    std::mutex mu_;
    std::vector<double> latencies_;
    EventStream stream_;  // last: it ends before what it fills
};

}  // namespace

int main(int argc, char **argv) {
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    constexpr double kTargetP99Ms = 50;
    TempDir dir;

    yrsim::Fleet fleet(2);
    yrsim::TerminalConfig base;
    base.address = "127.0.0.1";
    base.ftp = false;
    auto ts = fleet.AddMany(terminals, base, false);
    json config = {{"terminals", json::array()}};
    for (auto *t : ts) config["terminals"].push_back({{"host", "127.0.0.1"}, {"port", t->port()}});
    WriteFile(dir.path() / "console.json", config.dump());
    Console con = StartConsole(YRC_CONSOLE, dir.path(),
                               {"--config", (dir.path() / "console.json").string(), "--data",
                                (dir.path() / "data").string(), "--no-archive"},
                               "bench");
    if (!con.child) {
        std::fprintf(stderr, "yrconsole did not start: %s\n",
                     ReadFile(dir.path() / "yrconsole.err").c_str());
        return 1;
    }
    Session s(con.port);
    if (!s.Login("bench")) return std::fprintf(stderr, "login refused\n"), 1;
    auto up_by = std::chrono::steady_clock::now() + 60s;
    int connected = 0;
    while (connected < terminals && std::chrono::steady_clock::now() < up_by) {
        std::this_thread::sleep_for(200ms);
        auto r = s.Get("/api/terminals");
        connected = 0;
        if (r && r->status == 200)
            for (const auto &t : json::parse(r->body)) connected += t.value("connected", false);
    }
    std::printf("%d of %d terminals connected to yrconsole\n", connected, terminals);
    if (connected < terminals) return 1;

    const size_t total = static_cast<size_t>(rate) * static_cast<size_t>(seconds);
    std::vector<std::atomic<int64_t>> sent(total + 1);
    {
        StreamReader reader(con.port, s.Headers(), sent);
        std::this_thread::sleep_for(500ms);  // the stream is open
        // Ticks of 10 ms, each sending its share round the terminals.
        const auto start = std::chrono::steady_clock::now();
        size_t seq = 1;
        for (int tick = 0; seq <= total; ++tick) {
            std::this_thread::sleep_until(start + tick * 10ms);
            size_t due = std::min(total, static_cast<size_t>(rate) * (tick + 1) / 100);
            for (; seq <= due; ++seq) {
                std::string digits = std::to_string(seq);
                sent[seq] = NowNs();
                ts[seq % ts.size()]->SendEvent(yrsim::wire::event::kCallIn,
                                               static_cast<uint16_t>(seq % 4),
                                               yrsim::Bytes(digits.begin(), digits.end()));
            }
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("sent %zu events in %.2f s (%.0f/s) from %d terminals\n", total, took,
                    static_cast<double>(total) / took, terminals);
        // The stragglers have a second to arrive.
        auto end = std::chrono::steady_clock::now() + 1s;
        while (reader.Take().size() < total && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        auto got = yrbench::SpreadOf(reader.Take());
        auto ping = yrbench::PingPong(32, 200, 20000);
        auto bound = yrbench::SpreadOf(ping.rtt_us);
        std::printf("\n| figure | p50 | p99 | max |\n|---|---|---|---|\n");
        std::printf("| event to stream, %zu of %zu seen | %.2f ms | %.2f ms | %.2f ms |\n",
                    got.count, total, got.p50, got.p99, got.max);
        std::printf(
            "| plain loopback ping-pong 32 -> 200 bytes (bound) | %.3f ms | %.3f ms | "
            "%.3f ms |\n",
            bound.p50 / 1e3, bound.p99 / 1e3, bound.max / 1e3);
        std::printf("| ratio | %.0fx | %.0fx | |\n", got.p50 / (bound.p50 / 1e3),
                    got.p99 / (bound.p99 / 1e3));
        std::printf("\ntarget: p99 < %.0f ms: %s; events lost: %zu\n", kTargetP99Ms,
                    got.p99 < kTargetP99Ms && got.count == total ? "met" : "NOT met",
                    total - got.count);
    }
    return con.child->Stop() == 0 ? 0 : 1;
}

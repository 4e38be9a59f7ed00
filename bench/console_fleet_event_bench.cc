// From a terminal's line event to the page across the fleet: three yrconsole
// processes on one PostgreSQL database (a throw-away server) hold 300
// simulated terminals each (yrsim_lib, in this process); the terminals send
// CALL_IN events, paced to a total rate, and a client of each node's event
// stream (/api/events) takes the time from the moment the terminal queued
// each event to its arrival. On the holder the event comes from the
// library; on the two others it comes relayed through PostgreSQL's
// NOTIFY. Bound: the holder's own figure, in the same run. Target:
// cross-node p99 below 100 ms.
//
//   console_fleet_event_bench [terminals per node=300] [events per second=3000] [seconds=10]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "e2e_fleet.h"
#include "percentiles.h"
#include "pg_server.h"
#include "sim/fleet.h"
#include "sim/wire.h"
#include "sim_child.h"

namespace {

using namespace e2e;
using nlohmann::json;

// One node's event stream: for each line event whose data is a sequence
// number sent, its latency in ms, kept apart by whether the event's
// terminal is held by this node.
class StreamReader {
  public:
    StreamReader(int port, httplib::Headers h, const std::vector<std::atomic<int64_t>> &sent,
                 const std::vector<bool> &local_seq)
        : sent_(sent),
          local_seq_(local_seq),
          stream_(port, std::move(h), [this](const json &e) { Take(e); }) {}
    size_t Count() {
        std::lock_guard<std::mutex> lock(mu_);
        return local_.size() + remote_.size();
    }
    std::vector<double> Local() {
        std::lock_guard<std::mutex> lock(mu_);
        return local_;
    }
    std::vector<double> Remote() {
        std::lock_guard<std::mutex> lock(mu_);
        return remote_;
    }

  private:
    void Take(const json &e) {
        const int64_t now = yrbench::SteadyNs();
        if (e.value("type", "") != "line") return;
        const std::string text = e.value("data", "");
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return;
        size_t seq = std::stoul(text);
        if (seq >= sent_.size() || sent_[seq] == 0) return;
        const double ms = static_cast<double>(now - sent_[seq]) / 1e6;
        std::lock_guard<std::mutex> lock(mu_);
        (local_seq_[seq] ? local_ : remote_).push_back(ms);
    }

    const std::vector<std::atomic<int64_t>> &sent_;
    const std::vector<bool> &local_seq_;
    std::mutex mu_;
    std::vector<double> local_, remote_;
    EventStream stream_;  // last: it ends before what it fills
};

}  // namespace

int main(int argc, char **argv) {
    const int per_node = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    constexpr int kNodes = 3;
    constexpr double kTargetP99Ms = 100;
    const int terminals = per_node * kNodes;
    TempDir dir;
    if (!yrconsole::test::PgServer::Available())
        return std::fprintf(stderr, "%s\n", yrconsole::test::PgServer::kSkip), 1;
    yrconsole::test::PgServer pg;
    if (!pg.Running()) return std::fprintf(stderr, "PostgreSQL: %s\n", pg.Log().c_str()), 1;
    const std::string uri = pg.Uri(pg.CreateDatabase());
    std::string error;
    auto db = yrconsole::PgConn::Open(uri, &error);
    if (!db) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

    yrsim::Fleet fleet(3);
    yrsim::TerminalConfig base;
    base.address = "127.0.0.1";
    base.ftp = false;
    auto ts = fleet.AddMany(terminals, base, false);
    // A node takes at most 300 terminals from its settings: each brings its own.
    std::vector<Node> nodes;
    for (int i = 0; i < kNodes; ++i) {
        json config = {{"terminals", json::array()}};
        for (int k = i * per_node; k < (i + 1) * per_node; ++k)
            config["terminals"].push_back(
                {{"host", "127.0.0.1"}, {"port", ts[static_cast<size_t>(k)]->port()}});
        const fs::path file = dir.path() / ("console-" + std::to_string(i + 1) + ".json");
        WriteFile(file, config.dump());
        const std::vector<std::string> args{"--db",
                                            uri,
                                            "--data",
                                            (dir.path() / "data").string(),
                                            "--config",
                                            file.string(),
                                            "--no-archive",
                                            "--max-terminals",
                                            std::to_string(per_node)};
        nodes.push_back(
            StartNode(YRC_CONSOLE, dir.path(), "node-" + std::to_string(i + 1), args, "bench"));
        if (!nodes.back().child)
            return std::fprintf(stderr, "node %d did not start: %s\n", i + 1,
                                nodes.back().failure.c_str()),
                   1;
    }
    // Every terminal connected, each node holding its 300.
    auto up_by = std::chrono::steady_clock::now() + 90s;
    int64_t connected = 0;
    std::map<std::string, int> shares;
    while (std::chrono::steady_clock::now() < up_by) {
        std::this_thread::sleep_for(500ms);
        connected = DbCount(*db, "terminals WHERE connected");
        std::string e;
        shares = Shares(DbHolders(*db, &e));
        bool even = shares.size() == static_cast<size_t>(kNodes);
        for (const auto &[node, n] : shares) even = even && n == per_node;
        if (connected == terminals && even) break;
    }
    std::printf("%lld of %d terminals connected; leases: %s\n", static_cast<long long>(connected),
                terminals, Describe(shares).c_str());
    if (connected < terminals) return 1;

    // Which node holds each simulated terminal (by its port).
    std::map<int, std::string> holder_of_port;
    {
        auto r = db->Exec("SELECT port, coalesce(holder, '') FROM terminals");
        for (const auto &row : r.rows)
            holder_of_port[std::stoi(row[0].value_or("0"))] = row[1].value_or("");
    }
    const size_t total = static_cast<size_t>(rate) * static_cast<size_t>(seconds);
    std::vector<std::atomic<int64_t>> sent(total + 1);
    std::vector<std::vector<bool>> local(kNodes, std::vector<bool>(total + 1));
    for (size_t seq = 1; seq <= total; ++seq)
        for (int i = 0; i < kNodes; ++i)
            local[i][seq] = holder_of_port[ts[seq % ts.size()]->port()] == nodes[i].name;
    std::vector<std::unique_ptr<Session>> sessions;
    for (auto &n : nodes) {
        sessions.push_back(std::make_unique<Session>(n.port));
        if (!sessions.back()->Login("bench")) return std::fprintf(stderr, "login refused\n"), 1;
    }
    {
        std::vector<std::unique_ptr<StreamReader>> readers;
        for (int i = 0; i < kNodes; ++i)
            readers.push_back(std::make_unique<StreamReader>(nodes[i].port, sessions[i]->Headers(),
                                                             sent, local[i]));
        std::this_thread::sleep_for(1s);  // the streams are open
        // Paced to the rate, caught up every millisecond, round the terminals.
        const auto start = std::chrono::steady_clock::now();
        size_t seq = 0;
        yrbench::Paced(rate, seconds + 1.0, [&] {
            if (++seq > total) return false;
            std::string digits = std::to_string(seq);
            sent[seq] = yrbench::SteadyNs();
            ts[seq % ts.size()]->SendEvent(yrsim::wire::event::kCallIn,
                                           static_cast<uint16_t>(seq % 4),
                                           yrsim::Bytes(digits.begin(), digits.end()));
            return true;
        });
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("sent %zu events in %.2f s (%.0f/s) from %d terminals\n", total, took,
                    static_cast<double>(total) / took, terminals);
        // Each node sees every event once: its own and the relayed ones.
        auto end = std::chrono::steady_clock::now() + 3s;
        auto seen = [&] {
            size_t n = 0;
            for (auto &r : readers) n += r->Count();
            return n;
        };
        while (seen() < kNodes * total && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        std::vector<double> own, relayed;
        std::printf(
            "\n| node | own events seen | p50 | p99 | max | relayed seen | p50 | p99 | max |\n"
            "|---|---|---|---|---|---|---|---|---|\n");
        for (int i = 0; i < kNodes; ++i) {
            auto l = readers[i]->Local(), r = readers[i]->Remote();
            auto a = yrbench::SpreadOf(l), b = yrbench::SpreadOf(r);
            std::printf(
                "| %s | %zu | %.2f ms | %.2f ms | %.2f ms | %zu | %.2f ms | %.2f ms | "
                "%.2f ms |\n",
                nodes[i].name.c_str(), a.count, a.p50, a.p99, a.max, b.count, b.p50, b.p99, b.max);
            own.insert(own.end(), l.begin(), l.end());
            relayed.insert(relayed.end(), r.begin(), r.end());
        }
        auto o = yrbench::SpreadOf(own), x = yrbench::SpreadOf(relayed);
        std::printf("\n| figure | seen | p50 | p99 | max |\n|---|---|---|---|---|\n");
        std::printf("| on the holding node (bound) | %zu of %zu | %.2f ms | %.2f ms | %.2f ms |\n",
                    o.count, total, o.p50, o.p99, o.max);
        std::printf(
            "| on a node that does not hold the terminal | %zu of %zu | %.2f ms | %.2f ms "
            "| %.2f ms |\n",
            x.count, 2 * total, x.p50, x.p99, x.max);
        std::printf("| ratio (cross-node / holder) | | %.1fx | %.1fx | %.1fx |\n", x.p50 / o.p50,
                    x.p99 / o.p99, x.max / o.max);
        const bool met = x.p99 < kTargetP99Ms && x.count == 2 * total && o.count == total;
        std::printf(
            "\ntarget: cross-node p99 < %.0f ms: %s; events lost: %zu on the holders, "
            "%zu relayed\n",
            kTargetP99Ms, met ? "met" : "NOT met", total - o.count, 2 * total - x.count);
    }
    int bad = 0;
    for (auto &n : nodes) bad += n.child->Stop() != 0;
    return bad == 0 ? 0 : 1;
}

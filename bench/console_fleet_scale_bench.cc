// The archiver across a fleet: yrsim (a child process) serves terminals with
// 5 finished recordings of a minute each (no new calls), and 1, 2 or 3
// yrconsole nodes on one PostgreSQL database (a throw-away server) and one
// data folder lease them and archive. The nodes start idle; the time runs
// from the first terminal added (POST /api/terminals, as the page does, on
// four connections) until every recording is in the database's index. A node holds at most 300
// terminals, so two series: strong scaling (the same 300 terminals by 1, 2, 3 nodes) and weak
// scaling (300, 600, 900 terminals by 1, 2, 3 nodes). Bound: one node with 300 terminals, in the
// same run (the first row of both). Every archived file is checked against the manifest.
//
//   console_fleet_scale_bench [recordings=5] [seconds each=60]
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "e2e_fleet.h"
#include "pg_server.h"

namespace {

using namespace e2e;

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Result {
    int terminals = 0, nodes = 0;
    int64_t files = 0;
    double seconds = 0;
    double added = 0;     // the POSTs of the terminal list
    double settled = -1;  // until every terminal was held, each node holding some
    double mb = 0;
    size_t problems = 0;
    std::string shares;  // leases held at the end
    bool ok = false;
};

Result Run(yrconsole::test::PgServer &pg, const fs::path &top, int terminals, int nodes, int per,
           int seconds) {
    Result res;
    res.terminals = terminals;
    res.nodes = nodes;
    const std::string tag = std::to_string(terminals) + "x" + std::to_string(nodes);
    const fs::path dir = top / tag;
    fs::create_directories(dir);
    const std::string name = pg.CreateDatabase();
    std::string error;
    const std::string uri = pg.Uri(name);
    auto db = name.empty() ? nullptr : yrconsole::PgConn::Open(uri, &error);
    if (!db) {
        std::fprintf(stderr, "%s: no database: %s %s\n", tag.c_str(), error.c_str(),
                     pg.Log().c_str());
        return res;
    }
    const fs::path manifest = dir / "manifest.tsv";
    const size_t total = static_cast<size_t>(terminals) * static_cast<size_t>(per);
    Sim sim =
        StartSim(YRC_SIM, dir, terminals,
                 {"--no-events", "--loops", "2", "--seed-recordings", std::to_string(per),
                  "--recording-seconds", std::to_string(seconds), "--manifest", manifest.string()});
    std::map<Key, std::string> want;
    for (int i = 0; sim.child && i < 400 && want.size() < total;
         ++i, std::this_thread::sleep_for(50ms))
        want = ReadManifest(manifest);
    if (!sim.child || want.size() != total) {
        std::fprintf(stderr, "%s: yrsim did not start\n", tag.c_str());
        return res;
    }
    // Every node up, alive and idle first; then the terminals are added
    // through the page's API, so every node counts all of them when it
    // takes its share (a node takes at most 300 from its own settings).
    const fs::path data = dir / "data";
    const std::vector<std::string> args{"--db", uri, "--data", data.string()};
    std::vector<Node> fleet;
    for (int i = 0; i < nodes; ++i) {
        fleet.push_back(
            StartNode(YRC_CONSOLE, dir, "node-" + std::to_string(i + 1), args, "bench"));
        if (!fleet.back().child) {
            std::fprintf(stderr, "%s: node %d did not start: %s\n", tag.c_str(), i + 1,
                         fleet.back().failure.c_str());
            return res;
        }
    }
    const std::string alive =
        "nodes WHERE NOT stopped AND heartbeat > now() - interval '15 seconds'";
    for (int i = 0; i < 100 && DbCount(*db, alive) < nodes; ++i) std::this_thread::sleep_for(100ms);
    constexpr size_t kPosters = 4;
    std::vector<std::unique_ptr<Session>> api;
    for (size_t k = 0; k < kPosters; ++k) {
        api.push_back(std::make_unique<Session>(fleet[k % fleet.size()].port));
        if (!api.back()->Login("bench")) return res;
    }
    std::atomic<int> refused{0};
    auto t0 = std::chrono::steady_clock::now();
    {
        std::vector<std::thread> posters;
        for (size_t k = 0; k < kPosters; ++k)
            posters.emplace_back([&, k] {
                for (size_t i = k; i < sim.endpoints.size(); i += kPosters) {
                    const std::string body = nlohmann::json{{"host", sim.Host(i)},
                                                            {"port", sim.port},
                                                            {"user", "admin"},
                                                            {"password", "admin"},
                                                            {"name", "sim " + std::to_string(i)}}
                                                 .dump();
                    auto r = api[k]->client().Post("/api/terminals", api[k]->Headers(), body,
                                                   "application/json");
                    if (!r || r->status != 201) ++refused;
                }
            });
        for (auto &t : posters) t.join();
    }
    if (refused > 0) {
        std::fprintf(stderr, "%s: %d terminals not added\n", tag.c_str(), refused.load());
        return res;
    }
    res.added = Since(t0);
    while ((res.files = DbCount(*db, "recordings")) < static_cast<int64_t>(total) &&
           Since(t0) < 900) {
        if (res.settled < 0) {
            auto shares = Shares(DbHolders(*db, &error));
            bool all = !shares.count("") && static_cast<int>(shares.size()) == nodes;
            if (all) res.settled = Since(t0);
        }
        std::this_thread::sleep_for(100ms);
    }
    res.seconds = Since(t0);
    res.shares = Describe(Shares(DbHolders(*db, &error)));
    for (auto &n : fleet) n.child->Stop();
    const auto problems = ArchiveProblems(data, DbRows(*db, &error), want);
    for (size_t i = 0; i < problems.size() && i < 5; ++i)
        std::printf("%s: %s\n", tag.c_str(), problems[i].c_str());
    res.problems = problems.size();
    uint64_t bytes = 0;
    for (const Row &r : DbRows(*db, &error)) bytes += static_cast<uint64_t>(r.size);
    res.mb = static_cast<double>(bytes) / 1e6;
    res.ok = res.files == static_cast<int64_t>(total) && problems.empty();
    sim.child->Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);  // gigabytes: one run's at a time
    return res;
}

void Print(const char *title, const std::vector<Result> &rows, bool strong) {
    std::printf(
        "\n%s\n\n| terminals | nodes | files | seconds | list added | leases settled | files/s "
        "| MB/s | %s | leases at the end |\n|---|---|---|---|---|---|---|---|---|---|\n",
        title, strong ? "speed-up (1 node's time / this)" : "time / 1 node's time");
    const double base = rows.empty() ? 0 : rows[0].seconds;
    for (const Result &r : rows)
        std::printf("| %d | %d | %lld%s | %.1f | %.1f s | %.1f s | %.0f | %.1f | %.2fx | %s|\n",
                    r.terminals, r.nodes, static_cast<long long>(r.files),
                    r.ok ? "" : " (NOT all, or wrong)", r.seconds, r.added, r.settled,
                    static_cast<double>(r.files) / r.seconds, r.mb / r.seconds,
                    strong ? base / r.seconds : r.seconds / base, r.shares.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    const int per = argc > 1 ? std::atoi(argv[1]) : 5;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (sodium_init() < 0) return 1;
    TempDir dir;
    setenv("YRSOCKET_ROOT", (dir.path() / "root").c_str(), 1);
    if (!yrconsole::test::PgServer::Available())
        return std::fprintf(stderr, "%s\n", yrconsole::test::PgServer::kSkip), 1;
    yrconsole::test::PgServer pg;
    if (!pg.Running()) return std::fprintf(stderr, "PostgreSQL: %s\n", pg.Log().c_str()), 1;
    std::printf("%d recordings of %d s per terminal (%d bytes each)\n", per, seconds,
                seconds * 8000);

    // 300 terminals by one node is the first row of both series: run once.
    Result one = Run(pg, dir.path(), 300, 1, per, seconds);
    std::vector<Result> strong{one}, weak{one};
    for (int n : {2, 3}) strong.push_back(Run(pg, dir.path(), 300, n, per, seconds));
    for (int n : {2, 3}) weak.push_back(Run(pg, dir.path(), 300 * n, n, per, seconds));
    Print("Strong scaling: the same 300 terminals by 1, 2, 3 nodes (bound: 1 node)", strong, true);
    Print("Weak scaling: 300 terminals per node (bound: 1 node with 300)", weak, false);
    size_t problems = 0;
    bool ok = true;
    for (const Result &r : strong) problems += r.problems, ok = ok && r.ok;
    for (size_t i = 1; i < weak.size(); ++i) problems += weak[i].problems, ok = ok && weak[i].ok;
    std::printf("\nindexed files that differ from the manifest, or are indexed twice: %zu\n",
                problems);
    return ok ? 0 : 1;
}

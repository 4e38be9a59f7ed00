// The archiver at scale: yrsim serves 300 terminals with 20 finished
// recordings of a minute each (--seed-recordings, no new calls); yrconsole
// starts on an empty data folder, and the time runs until all 6000 are in
// its index. Bound: the library alone, in this process, fetching the same
// files (paths from the simulator's manifest) the same way, one fast
// transfer at a time per terminal and all terminals at once, at the rate the
// archiver asks for: the floor for a client that must also catalogue, check,
// hash and index. Every archived file is checked against the manifest.
//
//   console_fleet_archive_bench [terminals=300] [recordings=20] [seconds each=60]
#include <cstdio>
#include <cstdlib>
#include <map>

#include "archive_check.h"
#include "yrsocket.h"

namespace {

using namespace e2e;

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct LibraryRun {
    double seconds = 0;
    int done = 0, failed = 0;
    uint64_t bytes = 0;
};

// The bound: the library fetches every file, a transfer at a time per terminal.
LibraryRun LibraryAlone(const Sim &sim, const std::map<Key, std::string> &want,
                        const fs::path &out) {
    std::map<std::string, std::vector<std::string>> files;  // endpoint -> terminal paths
    std::map<std::string, std::string> endpoint_of;
    for (size_t i = 0; i < sim.identities.size(); ++i)
        endpoint_of[sim.identities[i]] = sim.endpoints[i];
    for (const auto &[k, sha] : want) files[endpoint_of[k.first]].push_back(k.second);
    LibraryRun run;
    const int total = static_cast<int>(want.size());
    YR_InitializeSystem();
    std::map<std::string, size_t> next;  // endpoint -> index of its next file
    auto start_next = [&](const std::string &ep) {
        auto &list = files[ep];
        size_t &i = next[ep];
        if (i >= list.size()) return;
        const std::string &remote = list[i++];
        std::string local = (out / (ep + "_" + std::to_string(i) + ".pcm")).string();
        std::vector<char> a(ep.begin(), ep.end()), r(remote.begin(), remote.end()),
            l(local.begin(), local.end()), rate{'2', 'm', 0};
        a.push_back(0), r.push_back(0), l.push_back(0);
        if (YR_DownloadFileFast(a.data(), 0, r.data(), rate.data(), 0, l.data()) != 1) ++run.failed;
    };
    auto t0 = std::chrono::steady_clock::now();
    for (const auto &[ep, list] : files) {
        std::string host = ep.substr(0, ep.find(':'));
        char user[] = "admin", pass[] = "admin";
        std::vector<char> h(host.begin(), host.end());
        h.push_back(0);
        YR_Connect(user, pass, h.data(), sim.port);
    }
    MsgInfo m;
    while (run.done + run.failed < total && Since(t0) < 600) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        std::string ep = std::string(m.szIpAddr) + ":" + std::to_string(m.usPort);
        if (m.usMsgCode == YR_SOCKET_ON_CONNECT) {
            start_next(ep);
        } else if (m.usMsgCode == YR_SOCKET_DOWN_FILE_END ||
                   m.usMsgCode == YR_SOCKET_DOWN_FILE_FAILED) {
            (m.usMsgCode == YR_SOCKET_DOWN_FILE_END ? run.done : run.failed)++;
            start_next(ep);
        }
    }
    run.seconds = Since(t0);
    YR_CloseSystem();
    for (const auto &e : fs::directory_iterator(out)) run.bytes += fs::file_size(e.path());
    fs::remove_all(out);
    return run;
}

}  // namespace

int main(int argc, char **argv) {
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 300;
    const int per = argc > 2 ? std::atoi(argv[2]) : 20;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    if (sodium_init() < 0) return 1;
    TempDir dir;
    setenv("YRSOCKET_ROOT", (dir.path() / "root").c_str(), 1);
    const fs::path manifest = dir.path() / "manifest.tsv";
    const size_t total = static_cast<size_t>(terminals) * static_cast<size_t>(per);
    // The same terminals serve both runs: the console's comes after a client
    // that has fetched everything and gone, as in the field.
    auto start_sim = [&](Sim &sim, std::map<Key, std::string> &want) {
        sim = StartSim(
            YRC_SIM, dir.path(), terminals,
            {"--no-events", "--seed-recordings", std::to_string(per), "--recording-seconds",
             std::to_string(seconds), "--manifest", manifest.string()});
        want.clear();
        for (int i = 0; sim.child && i < 200 && want.size() < total;
             ++i, std::this_thread::sleep_for(50ms))
            want = ReadManifest(manifest);
        return sim.child && want.size() == total;
    };
    Sim sim;
    std::map<Key, std::string> want;
    if (!start_sim(sim, want)) return std::fprintf(stderr, "yrsim did not start\n"), 1;
    uint64_t bytes = 0;
    std::printf("%d terminals x %d recordings of %d s: %zu files\n", terminals, per, seconds,
                total);

    fs::create_directories(dir.path() / "alone");
    LibraryRun alone = LibraryAlone(sim, want, dir.path() / "alone");
    bytes = alone.bytes;

    const fs::path data = dir.path() / "data";
    std::vector<std::string> args{"--data", data.string()};
    std::string config = "{\"terminals\":[";
    for (size_t i = 0; i < sim.endpoints.size(); ++i)
        config += (i ? ",{\"host\":\"" : "{\"host\":\"") + sim.Host(i) +
                  "\",\"port\":" + std::to_string(sim.port) + "}";
    WriteFile(dir.path() / "console.json", config + "]}");
    args.insert(args.end(), {"--config", (dir.path() / "console.json").string()});
    auto t0 = std::chrono::steady_clock::now();
    Console con = StartConsole(YRC_CONSOLE, dir.path(), args, "bench");
    if (!con.child) return std::fprintf(stderr, "yrconsole did not start\n"), 1;
    int64_t n = 0;
    while ((n = Count(data / "index.sqlite", "recordings")) < static_cast<int64_t>(total) &&
           Since(t0) < 900)
        std::this_thread::sleep_for(100ms);
    const double console_s = Since(t0);
    con.child->Stop();
    std::string error;
    const auto problems = ArchiveProblems(data, IndexRows(data / "index.sqlite", &error), want);
    for (size_t i = 0; i < problems.size() && i < 10; ++i) std::printf("%s\n", problems[i].c_str());

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("\n| run | files | seconds | files/s | MB/s |\n|---|---|---|---|---|\n");
    std::printf(
        "| the library alone, fast transfer (bound) | %d (%d failed) | %.1f | %.0f | %.1f |\n",
        alone.done, alone.failed, alone.seconds, alone.done / alone.seconds, mb / alone.seconds);
    std::printf("| yrconsole from start until all are indexed | %lld | %.1f | %.0f | %.1f |\n",
                static_cast<long long>(n), console_s, static_cast<double>(n) / console_s,
                mb / console_s);
    std::printf("| ratio (console / bound, time) | | %.2fx | | |\n", console_s / alone.seconds);
    std::printf("\nindexed files that differ from the manifest, or are indexed twice: %zu\n",
                problems.size());
    return n == static_cast<int64_t>(total) && problems.empty() ? 0 : 1;
}

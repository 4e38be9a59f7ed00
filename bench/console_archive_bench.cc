// The archive's rate against N simulated terminals in this process, held
// against the floor of the same fast transfers made straight through the
// library (no catalogue, check, hash or index): the console's time over the
// plain time is the ratio.
//
//   console_archive_bench [recordings per terminal] [seconds each] [most terminals]
//   (20, 10, 300)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "sim/fleet.h"
#include "sim/seeded.h"
#include "yrsocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how long the console takes to archive every recording of a simulated fleet, relative to
// fetching the same recordings with bare library transfers. For each fleet size, main seeds the
// terminals, runs Plain and then Console against them, and prints throughput and the ratio of the
// two times. Plain is event driven: a connect starts a terminal's first download and each finished
// download starts its next. Console only starts the archive and polls its totals. Both return a
// negative value on failure, which main reports before moving on to the next size.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Makes a writable, zero-terminated copy for library calls that take a char * and not a const one.
std::vector<char> W(const std::string &s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Every recording of every terminal by YR_DownloadFileFast, one at a time
// per terminal, all terminals at once. Seconds, or < 0 on a failure.
double Plain(const std::vector<yrsim::Terminal *> &terms, const std::string &dir) {
    if (YR_InitializeSystem() != 0) return -1;
    // Keyed by endpoint; the event loop rebuilds the same key from a message as address, colon,
    // port, so the two forms must stay identical.
    std::map<std::string, std::vector<std::string>> todo;
    std::vector<char> user = W("admin"), pass = W("admin");
    for (yrsim::Terminal *t : terms) {
        for (const yrsim::RecordingEntry &e : t->Recordings())
            todo[t->endpoint()].push_back(e.path);
        std::vector<char> a = W(t->address());
        YR_Connect(user.data(), pass.data(), a.data(), t->port());
    }
    auto next = [&](const std::string &address) {
        auto &list = todo[address];
        if (list.empty()) return false;
        // Built before pop_back, as both the recording path and the file name depend on the list.
        // The remaining count makes names unique per terminal: 20 recordings are saved with
        // prefixes 20 down to 1.
        std::vector<char> a = W(address), r = W(list.back()), rate = W("2m"),
                          l = W(dir + "/" + std::to_string(list.size()) + "_" + address);
        list.pop_back();
        return YR_DownloadFileFast(a.data(), 0, r.data(), rate.data(), 0, l.data()) == 1;
    };
    size_t left = 0;
    for (auto &[a, l] : todo) left += l.size();
    auto start = Clock::now();
    MsgInfo m;
    while (left > 0 && Seconds(start) < 300) {
        // A nonzero result means no event was delivered, so the loop rests a millisecond instead
        // of spinning.
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::string address = std::string(m.szIpAddr) + ":" + std::to_string(m.usPort);
        if (m.usMsgCode == YR_SOCKET_ON_CONNECT) {
            if (!next(address)) return -1;
        } else if (m.usMsgCode == YR_SOCKET_DOWN_FILE_END) {
            --left;
            // The list empties when the last download starts, not when it ends. With 20
            // recordings, the connect starts one, the first 19 ends start the others, and the
            // twentieth only lowers left.
            if (!todo[address].empty() && !next(address)) return -1;
        } else if (m.usMsgCode == YR_SOCKET_DOWN_FILE_FAILED ||
                   m.usMsgCode == YR_SOCKET_DIS_CONNECT) {
            std::fprintf(stderr, "plain run: event 0x%04X from %s\n", m.usMsgCode, address.c_str());
            return -1;
        }
    }
    double t = Seconds(start);
    YR_CloseSystem();
    // Reaching the 300 second limit with downloads outstanding counts as a failure, not as a slow
    // result.
    return left == 0 ? t : -1;
}

// The console from start until every recording is indexed.
double Console(const std::vector<yrsim::Terminal *> &terms, const std::string &data,
               size_t expected) {
    yrconsole::Options o;
    o.data_dir = data;
    for (yrsim::Terminal *t : terms)
        o.terminals.push_back({t->address(), t->port(), "admin", "admin", ""});
    // Started before the console itself, so its startup and logins are part of the measured time.
    auto start = Clock::now();
    std::string error;
    auto c = yrconsole::Console::Start(o, &error);
    if (!c) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    for (;;) {
        int64_t archived = 0;
        for (const yrconsole::TerminalView &v : c->Terminals()) archived += v.archived;
        if (static_cast<size_t>(archived) >= expected) break;
        if (Seconds(start) > 300) return -1;
        // The polling interval also bounds the precision: the last recording may be noticed about
        // 5 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read before Stop, so that shutting down is not charged to the archive.
    double t = Seconds(start);
    c->Stop();
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    int per = argc > 1 ? std::atoi(argv[1]) : 20, seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    int most = argc > 3 ? std::atoi(argv[3]) : 300;
    std::string root =
        (std::filesystem::temp_directory_path() / ("yrc-archive-bench-" + std::to_string(getpid())))
            .string();
    setenv("YRSOCKET_ROOT", (root + "/lib").c_str(), 1);
    std::printf(
        "recordings of %d s (A-law, %d bytes) x %d per terminal; fast transfer at 2 MiB/s\n\n",
        seconds, seconds * 8000, per);
    std::printf("%9s %10s %8s %10s %12s %10s %10s %7s\n", "terminals", "recordings", "MB",
                "console s", "recordings/s", "MB/s", "plain s", "ratio");
    bool ok = true;
    for (int n : {1, 10, 50, 100, 300}) {
        // Sizes ascend, so the first one above the limit ends the whole series.
        if (n > most) break;
        yrsim::Fleet fleet(2);
        std::vector<yrsim::Terminal *> terms;
        for (int i = 0; i < n; ++i) {
            yrsim::TerminalConfig cfg;
            cfg.address = yrsim::LoopbackAddress("127.0.1.1", i);
            terms.push_back(&fleet.Add(cfg));
            yrsim::SeedRecordings(*terms.back(), per, seconds, 4, std::time(nullptr));
        }
        std::string run = root + "/" + std::to_string(n);
        std::filesystem::create_directories(run + "/plain");
        double plain = Plain(terms, run + "/plain");
        size_t total = static_cast<size_t>(n) * per;
        double console = Console(terms, run + "/console", total);
        // A-law takes 8000 bytes a second: one terminal with 20 recordings of 10 s makes 1.6 MB.
        double mb = total * seconds * 8000.0 / 1e6;
        if (plain < 0 || console < 0) {
            std::printf("%9d: a run failed (plain %.1f, console %.1f)\n", n, plain, console);
            ok = false;
            continue;
        }
        std::printf("%9d %10zu %8.1f %10.2f %12.1f %10.2f %10.2f %7.2f\n", n, total, mb, console,
                    total / console, mb / console, plain, console / plain);
        // Frees the disk space before the next, larger fleet; a failed run skips this and its
        // files go with the root below.
        std::filesystem::remove_all(run);
    }
    std::filesystem::remove_all(root);
    std::printf(
        "\nratio: the console's time over the plain transfers' (1.0 = no cost of its own)\n");
    return ok ? 0 : 1;
}

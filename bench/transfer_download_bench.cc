// In-band download speed on loopback, beside plain TCP ping-pongs of the
// same shape (an 18-byte block request answered by 12 + 1000 bytes)
// measured in the same run.
//
// Alone: one recording fetched in 1000-byte blocks from one simulated
// terminal, with no other terminal and beside idle terminals that keep their
// heartbeats going, with the diagnostic log off and on (it writes one line
// per block). Many: every terminal, each on its own loopback address,
// downloads its own recording at once; against as many plain ping-pong pairs
// as there are cores.
//
//   transfer_download_bench [megabytes=10] [runs=3] [mode: all, alone, many]
//                           [many: terminals=300] [many: kilobytes=200]
#include <atomic>
#include <filesystem>
#include <latch>
#include <map>

#include "bench_util.h"
#include "lib_session.h"
#include "percentiles.h"
#include "ping_pong.h"

namespace {

using namespace std::chrono_literals;
using yrbench::Clock;

// Every terminal in a bench run serves its file under this one path, so a download is told apart
// by endpoint and content, not by name.
const char *kDev = "\\rec\\2014\\06\\25\\bench.wav";
// The library's block request: a 12-byte header, offset and length; the answer a
// header and the block.
constexpr size_t kBlockRequest = 18, kBlock = 1000, kBlockAnswer = 12 + kBlock;

// Byte i is i * 31 + i / 997 + seed, cut to 8 bits. The i * 31 part alone repeats after 256 bytes;
// i / 997 shifts it slowly, so a block written at the wrong offset shows up. With seed 0, block 0
// starts with 0 and block 1 (i = 1000) with 31000 + 1 = 31001, which is 25 modulo 256. Two seeds
// that differ modulo 256 differ in every byte.
yrsim::Bytes Recording(size_t bytes, unsigned seed) {
    yrsim::Bytes data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 997 + seed);
    return data;
}

bool SameAsServed(const yrbench::ScratchRoot &root, const std::string &win,
                  const yrsim::Bytes &served) {
    return yrbench::Slurp(root.Native(win)) == served;
}

// True for failures as well as for success, so that a waiting loop stops at once on a failed
// download instead of running into its time limit. Callers must still compare the code with
// YR_SOCKET_DOWN_FILE_END.
bool IsDownloadEnd(const MsgInfo &m) {
    return m.usMsgCode == YR_SOCKET_DOWN_FILE_END || m.usMsgCode == YR_SOCKET_DOWN_FILE_FAILED ||
           m.usMsgCode == YR_SOCKET_DOWN_FILE_NOT_EXIST;
}

// After a failed run, ok is false and the rates cover the runs timed up to then; both stay 0 if
// there were none.
struct AloneResult {
    int connected = 0;
    double best = 0, median = 0;  // bytes per second
    bool ok = true;
};

// Each call opens and closes the library itself, so the log setting and the number of terminals
// hold for one table row. The runs follow one another, and the first failure ends them.
AloneResult Alone(const yrbench::ScratchRoot &root, int terminals, size_t bytes, int runs,
                  bool log) {
    AloneResult r;
    YR_SetBugMsg(log ? 1 : 0);
    if (YR_InitializeSystem() != 0) {
        r.ok = false;
        return r;
    }
    std::string save = "C:\\bench";
    YR_SetSavePath(save.data());
    std::filesystem::create_directories(root.Native(save));  // YR_DownloadFile2 makes none
    {
        // The inner scope ends the simulated terminals before YR_CloseSystem is called below.
        yrsim::Fleet fleet(yrbench::SimLoopThreads());
        auto terms = fleet.AddMany(terminals, yrsim::TerminalConfig{}, false);
        const yrsim::Bytes data = Recording(bytes, 0);
        // Only the first terminal gets a file; the others are there for their heartbeats alone.
        terms[0]->AddFile(kDev, data);
        r.connected = yrbench::ConnectAll(terms, 60s);
        // Let the heartbeats settle into their rhythm.
        std::this_thread::sleep_for(1500ms);
        std::string ep = terms[0]->endpoint();
        std::vector<double> rates;
        for (int i = 0; i < runs && r.ok; ++i) {
            std::string dev = kDev, local = "C:\\bench\\bench" + std::to_string(i) + ".wav";
            // The time runs from before the start call, which waits for the terminal's answer,
            // until the end event has been polled. Comparing the file comes after the rate is
            // taken, so reading it back costs the library nothing.
            const auto t0 = Clock::now();
            uint16_t end = 0;
            r.ok = YR_DownloadFile2(ep.data(), dev.data(), local.data()) == 1 &&
                   yrbench::PollUntil(
                       [&](const MsgInfo &m) {
                           // The event's endpoint needs no check here, since a single download is
                           // under way. end stays 0 until one of the three end codes arrives.
                           if (IsDownloadEnd(m)) end = m.usMsgCode;
                           return end != 0;
                       },
                       300s) &&
                   end == YR_SOCKET_DOWN_FILE_END;
            if (!r.ok) break;
            rates.push_back(static_cast<double>(bytes) /
                            std::chrono::duration<double>(Clock::now() - t0).count());
            r.ok = SameAsServed(root, local, data);
        }
        if (!rates.empty()) {
            // With 3 runs the median is element 1 of the sorted rates; with an even number it is
            // the upper of the two middle ones, element 2 of 4.
            std::sort(rates.begin(), rates.end());
            r.best = rates.back();
            r.median = rates[rates.size() / 2];
        }
    }
    YR_CloseSystem();
    return r;
}

// ended and failed add up to the number of terminals. wrong counts those among the ended whose
// file differs from what was served. If the library does not start, all stay 0, and main sees too
// few ended.
struct ManyResult {
    int connected = 0, ended = 0, failed = 0, wrong = 0;
    double total_rate = 0;  // bytes per second, first start to last end
    yrbench::Spread seconds;
};

// One thread per terminal starts its download, while the calling thread polls the events of all of
// them and matches each to its terminal by endpoint. Results are worked out only after the
// starters are joined.
ManyResult Many(const yrbench::ScratchRoot &root, int terminals, size_t bytes) {
    ManyResult r;
    YR_SetBugMsg(0);
    if (YR_InitializeSystem() != 0) return r;
    std::string save = "C:\\bench";
    YR_SetSavePath(save.data());
    std::filesystem::create_directories(root.Native(save + "\\many"));
    {
        yrsim::Fleet fleet(yrbench::SimLoopThreads());
        auto terms = fleet.AddMany(terminals, {.address = "127.0.0.2"}, true);
        std::vector<yrsim::Bytes> data;
        std::map<std::string, size_t> index;
        for (size_t i = 0; i < terms.size(); ++i) {
            // The seed is the terminal's index, so a block that lands in a neighbour's file makes
            // that file differ. The copy kept in data is what the saved file is compared with
            // later.
            data.push_back(Recording(bytes, static_cast<unsigned>(i)));
            terms[i]->AddFile(kDev, data.back());
            index[terms[i]->endpoint()] = i;
        }
        r.connected = yrbench::ConnectAll(terms, 60s);
        std::this_thread::sleep_for(1500ms);

        const size_t n = terms.size();
        // Sized before the threads start and not resized after, so threads can write their own
        // elements without a lock: start and start_rc belong to the starters, end and outcome to
        // the polling thread.
        std::vector<Clock::time_point> start(n), end(n);
        std::vector<int32_t> start_rc(n, 0);  // written by its starter only
        std::vector<uint16_t> outcome(n, 0);  // written by this thread only
        std::vector<std::string> local(n);
        for (size_t i = 0; i < n; ++i) local[i] = "C:\\bench\\many\\" + std::to_string(i) + ".wav";
        // Downloads still without a result. Each is taken off once, by its starter if the start is
        // refused or by the polling loop at its end event: with 300 terminals and 2 refused
        // starts, 298 end events bring it to 0.
        std::atomic<int> open{static_cast<int>(n)};
        // The start call waits for the terminal's answer: one thread each, let go together.
        std::latch go(static_cast<std::ptrdiff_t>(n) + 1);
        std::vector<std::thread> starters;
        for (size_t i = 0; i < n; ++i)
            starters.emplace_back([&, i] {
                std::string ep = terms[i]->endpoint(), dev = kDev;
                go.arrive_and_wait();
                // Taken before the call, so a terminal's time includes the wait for its answer to
                // the start.
                start[i] = Clock::now();
                start_rc[i] = YR_DownloadFile2(ep.data(), dev.data(), local[i].data());
                if (start_rc[i] != 1) --open;  // never started: no event
            });
        go.arrive_and_wait();
        // A terminal with no end event by then keeps outcome 0 and is counted as failed below.
        const auto give_up = Clock::now() + 300s;
        MsgInfo m;
        while (open.load() > 0 && Clock::now() < give_up) {
            if (YR_GetMessageForWindows(0, &m) != 0) {
                std::this_thread::sleep_for(100us);
                continue;
            }
            auto it = index.find(yrbench::EndpointOf(m));
            // Drops messages that end no download, come from an unknown endpoint, or repeat an end
            // already recorded; without the last test a second end event would lower open twice.
            if (!IsDownloadEnd(m) || it == index.end() || outcome[it->second]) continue;
            outcome[it->second] = m.usMsgCode;
            end[it->second] = Clock::now();
            --open;
        }
        // The join makes the starters' writes to start and start_rc visible here; reading them
        // earlier would be a data race.
        for (auto &t : starters) t.join();

        std::vector<double> secs;
        // Opposite extremes, so that the first download that ended replaces both. They mean
        // nothing if none did, hence the test of r.ended below.
        auto first = Clock::time_point::max(), last = Clock::time_point::min();
        for (size_t i = 0; i < n; ++i) {
            if (start_rc[i] != 1 || outcome[i] != YR_SOCKET_DOWN_FILE_END) {
                ++r.failed;
                continue;
            }
            ++r.ended;
            // A file with wrong bytes still counts in the times and the rate; main fails the run
            // for it.
            if (!SameAsServed(root, local[i], data[i])) ++r.wrong;
            secs.push_back(std::chrono::duration<double>(end[i] - start[i]).count());
            first = std::min(first, start[i]);
            last = std::max(last, end[i]);
        }
        r.seconds = yrbench::SpreadOf(secs);
        if (r.ended > 0)
            r.total_rate = static_cast<double>(bytes) * r.ended /
                           std::chrono::duration<double>(last - first).count();
    }
    YR_CloseSystem();
    return r;
}

// Goes into the printed tables only: a missed target does not change the exit code.
const char *Met(bool ok) {
    return ok ? "met" : "not met";
}

}  // namespace

int main(int argc, char **argv) {
    const double mb = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string mode = argc > 3 ? argv[3] : "all";
    const int many_terminals = argc > 4 ? std::atoi(argv[4]) : 300;
    const double many_kb = argc > 5 ? std::atof(argv[5]) : 200.0;
    // Decimal megabytes: 10 gives 10,000,000 bytes, or 10,000 blocks. The block count printed
    // below rounds up, so one byte more would make it 10,001.
    const size_t bytes = static_cast<size_t>(mb * 1000 * 1000);
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    bool all_ok = true;

    if (mode == "all" || mode == "alone") {
        std::printf("in-band download of %.1f MB (%zu blocks of %zu bytes), %d runs each\n\n", mb,
                    (bytes + kBlock - 1) / kBlock, kBlock, runs);
        std::printf("| terminals connected | log | median | best |\n|---|---|---|---|\n");
        double alone_median = 0;
        for (int terminals : {1, 300}) {
            for (bool log : {false, true}) {
                AloneResult r = Alone(root, terminals, bytes, runs, log);
                all_ok = all_ok && r.ok;
                // The bound is compared with the row for one terminal and no log; the other three
                // rows are for information.
                if (terminals == 1 && !log) alone_median = r.median;
                std::printf("| %d of %d | %s | %.2f MB/s | %.2f MB/s |%s\n", r.connected, terminals,
                            log ? "on" : "off", r.median / 1e6, r.best / 1e6,
                            r.ok ? "" : " (failed)");
                std::fflush(stdout);
            }
        }
        const auto plain = yrbench::PingPong(kBlockRequest, kBlockAnswer, 20000);
        all_ok = all_ok && plain.ok;
        // Counts the 1000 bytes of the block and not its 12-byte header, as the library's rate
        // counts file bytes. At 20,000 round trips/s the bound is 20 MB/s, and a median of 15 MB/s
        // would be 75 %.
        const double plain_rate = plain.round_trips_per_s * kBlock;
        const double ratio = alone_median / plain_rate;
        std::printf(
            "\n| bound: plain TCP ping-pong, %zu-byte request, %zu-byte answer | %.0f round "
            "trips/s = %.2f MB/s of %zu-byte blocks |\n",
            kBlockRequest, kBlockAnswer, plain.round_trips_per_s, plain_rate / 1e6, kBlock);
        std::printf("| library alone, log off / bound | %.0f %% (target >= 70 %%: %s) |\n\n",
                    100 * ratio, Met(ratio >= 0.7));
        std::fflush(stdout);
    }

    if (mode == "all" || mode == "many") {
        const size_t each = static_cast<size_t>(many_kb * 1000);
        ManyResult r = Many(root, many_terminals, each);
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        const auto plain = yrbench::ParallelPingPong(kBlockRequest, kBlockAnswer, cores, 2.0);
        // Every terminal must have ended with the right bytes; one refused, failed or timed-out
        // download makes the exit code 1.
        all_ok = all_ok && plain.ok && r.ended == many_terminals && r.wrong == 0;
        const double plain_rate = plain.round_trips_per_s * kBlock;
        // 0 stands for no median, when no download ended; the verdict below asks for more than 0,
        // so that case is not printed as met.
        const double spread = r.seconds.p50 > 0 ? r.seconds.max / r.seconds.p50 : 0;
        const double ratio = r.total_rate / plain_rate;
        std::printf(
            "%d terminals on their own addresses, %.0f KB each, all started at once, "
            "log off\n\n",
            many_terminals, many_kb);
        std::printf("| measure | value |\n|---|---|\n");
        std::printf("| connected / ended / failed / bytes differ | %d / %d / %d / %d |\n",
                    r.connected, r.ended, r.failed, r.wrong);
        std::printf("| total rate, first start to last end | %.2f MB/s |\n", r.total_rate / 1e6);
        std::printf("| per-terminal time: min / median / max | %.3f s / %.3f s / %.3f s |\n",
                    r.seconds.min, r.seconds.p50, r.seconds.max);
        std::printf("| max / median | %.2f (target <= 2: %s) |\n", spread,
                    Met(spread > 0 && spread <= 2));
        std::printf(
            "| bound: %d plain ping-pong pairs at once (%zu -> %zu bytes), summed, best of 3 | "
            "%.0f "
            "round trips/s = %.2f MB/s of %zu-byte blocks |\n",
            cores, kBlockRequest, kBlockAnswer, plain.round_trips_per_s, plain_rate / 1e6, kBlock);
        std::printf("| total rate / bound | %.0f %% (target >= 20 %%: %s) |\n", 100 * ratio,
                    Met(ratio >= 0.2));
    }
    return all_ok ? 0 : 1;
}

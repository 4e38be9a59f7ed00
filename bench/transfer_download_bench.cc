// In-band download speed on loopback: one recording fetched in 1000-byte
// blocks from a simulated terminal, alone and beside idle terminals that
// keep their heartbeats going. Prints bytes per second with the diagnostic
// log off and on (it writes one line per block).
//
//   transfer_download_bench [megabytes=10] [runs=3] [terminals: 0 both, or one count]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/fleet.h"
#include "yrsocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char *kDev = "\\rec\\2014\\06\\25\\bench.wav";

bool WaitFor(uint16_t code, Clock::duration timeout, MsgInfo *out = nullptr) {
    auto end = Clock::now() + timeout;
    MsgInfo m;
    while (Clock::now() < end) {
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(100us);
            continue;
        }
        if (m.usMsgCode == code) {
            if (out) *out = m;
            return true;
        }
        if (m.usMsgCode == YR_SOCKET_DOWN_FILE_FAILED ||
            m.usMsgCode == YR_SOCKET_DOWN_FILE_NOT_EXIST)
            return false;
    }
    return false;
}

struct Result {
    int connected = 0;
    double best = 0, median = 0;  // bytes per second
    bool ok = true;
};

Result Run(int terminals, size_t bytes, int runs, bool log) {
    Result r;
    YR_SetBugMsg(log ? 1 : 0);
    if (YR_InitializeSystem() != 0) {
        r.ok = false;
        return r;
    }
    std::string save = "C:\\bench";
    YR_SetSavePath(save.data());
    {
        yrsim::Fleet fleet(2);
        auto terms = fleet.AddMany(terminals, yrsim::TerminalConfig{}, false);
        yrsim::Bytes data(bytes);
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 997);
        terms[0]->AddFile(kDev, data);
        std::string u = "admin", p = "admin";
        for (auto *t : terms) {
            std::string a = t->address();
            YR_Connect(u.data(), p.data(), a.data(), t->port());
        }
        MsgInfo m;
        auto deadline = Clock::now() + 60s;
        while (r.connected < terminals && Clock::now() < deadline) {
            if (YR_GetMessageForWindows(0, &m) == 0 && m.usMsgCode == YR_SOCKET_ON_CONNECT)
                ++r.connected;
            else
                std::this_thread::sleep_for(1ms);
        }
        // Let the heartbeats settle into their rhythm.
        std::this_thread::sleep_for(1500ms);
        std::string ep = terms[0]->endpoint();
        std::vector<double> rates;
        for (int i = 0; i < runs && r.ok; ++i) {
            std::string dev = kDev, local = "C:\\bench\\bench" + std::to_string(i) + ".wav";
            auto t0 = Clock::now();
            if (YR_DownloadFile2(ep.data(), dev.data(), local.data()) != 1 ||
                !WaitFor(YR_SOCKET_DOWN_FILE_END, 300s)) {
                r.ok = false;
                break;
            }
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            rates.push_back(bytes / s);
        }
        if (!rates.empty()) {
            std::sort(rates.begin(), rates.end());
            r.best = rates.back();
            r.median = rates[rates.size() / 2];
        }
    }
    YR_CloseSystem();
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    double mb = argc > 1 ? std::atof(argv[1]) : 10.0;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    int only = argc > 3 ? std::atoi(argv[3]) : 0;
    size_t bytes = static_cast<size_t>(mb * 1000 * 1000);
    char root[] = "/tmp/yrbench.XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("YRSOCKET_ROOT", root, 1);

    std::printf("in-band download of %.1f MB (%zu blocks of 1000 bytes), %d runs each\n\n", mb,
                (bytes + 999) / 1000, runs);
    std::printf("| terminals connected | log | median | best |\n|---|---|---|---|\n");
    bool all_ok = true;
    for (int terminals : {1, 300}) {
        if (only && terminals != only) continue;
        for (bool log : {false, true}) {
            Result r = Run(terminals, bytes, runs, log);
            all_ok = all_ok && r.ok;
            std::printf("| %d of %d | %s | %.2f MB/s | %.2f MB/s |%s\n", r.connected, terminals,
                        log ? "on" : "off", r.median / 1e6, r.best / 1e6, r.ok ? "" : " (failed)");
            std::fflush(stdout);
        }
    }
    std::string cmd = std::string("rm -rf ") + root;
    return std::system(cmd.c_str()) == 0 && all_ok ? 0 : 1;
}

// Fast transfer speed on loopback, both ways and in both modes, against a
// plain copy of the same bytes measured in the same run: a sender and a
// receiver on 127.0.0.1 with the library's buffer sizes (a download is read
// in 4096-byte pieces and written to a file at once; an upload is sent in
// 2000-byte pieces and kept in memory at the other end, as the simulated
// terminal keeps it).
//
//   fast_transfer_bench [megabytes=100] [runs=3]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "lib_session.h"
#include "thread_cpu.h"
#include "transport/connections.h"

namespace {

using yrbench::Clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

yrsim::Bytes Content(size_t n) {
    yrsim::Bytes b(n);
    // The first term alone would repeat every 256 bytes; the second adds one more after each 4093,
    // so blocks at different places differ and a misplaced piece shows in the comparison. The
    // first bytes are 0, 131 and 6, the last being 262 cut to 8 bits.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + i / 4093);
    return b;
}

// One plain copy over loopback: the sender writes `piece`-byte sends, the
// receiver reads `read_piece` at a time into a file (to_file) or memory.
double PlainCopy(const yrsim::Bytes &data, size_t piece, size_t read_piece, bool to_file,
                 const std::string &path) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0) return 0;
    // Port 0 let the kernel pick a port, and this call writes the choice back into the address. It
    // has to come before the thread starts, since the sender connects to that same variable.
    // Listening has begun by then too, so a connect that beats the accept simply waits in the
    // queue.
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    auto t0 = Clock::now();
    std::thread sender([&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
        for (size_t at = 0; at < data.size();) {
            // A send may take fewer bytes than offered, so the position moves on by what was
            // accepted. MSG_NOSIGNAL turns a broken connection into an error return, where SIGPIPE
            // would end the whole benchmark.
            ssize_t n = send(s, data.data() + at, std::min(piece, data.size() - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        // Closing is what tells the receiver that the data is over: its recv returns 0 and its
        // loop ends.
        close(s);
    });
    int c = accept(l, nullptr, nullptr);
    int f = to_file ? open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644) : -1;
    std::vector<uint8_t> buf(read_piece), kept;
    // Reserving the full size up front keeps the growing and copying of the vector out of the
    // measured time.
    if (!to_file) kept.reserve(data.size());
    size_t got = 0;
    for (;;) {
        ssize_t n = recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (to_file) {
            if (write(f, buf.data(), static_cast<size_t>(n)) != n) break;
        } else {
            kept.insert(kept.end(), buf.begin(), buf.begin() + n);
        }
    }
    sender.join();
    double s = Seconds(Clock::now() - t0);
    if (f >= 0) close(f);
    close(c);
    close(l);
    // A megabyte is 1e6 bytes here, while main sizes the data in units of 2^20: 100 on the command
    // line is 104,857,600 bytes, and 0.1 s for them gives 1048.6 MB/s. An incomplete copy counts
    // as 0, which can't win the best of the runs.
    return got == data.size() ? data.size() / s / 1e6 : 0;
}

struct Speeds {
    double down = 0, up = 0;            // MB/s, best of the runs
    double down_wall = 0, up_wall = 0;  // s, all the runs
    bool ok = true;
    std::string down_cpu, up_cpu;  // the busiest threads meanwhile
};

// CPU seconds of the threads that used most between two snapshots.
std::string Busiest(const std::map<int, yrbench::ThreadCpu> &before) {
    std::vector<std::pair<double, std::string>> v;
    for (auto &[tid, t] : yrbench::CpuBetween(before, yrbench::ThreadCpuNow()))
        if (t.seconds >= 0.01) v.push_back({t.seconds, t.name});
    // Sorting through reverse iterators puts the largest CPU time first, so the loop below takes
    // the top three.
    std::sort(v.rbegin(), v.rend());
    std::string out;
    for (size_t i = 0; i < v.size() && i < 3; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "%s%s %.2f", i ? ", " : "", v[i].second.c_str(), v[i].first);
        out += b;
    }
    return out;
}

bool WaitEnd(uint16_t ok, uint16_t failed) {
    bool good = false;
    // Events other than these two are taken from the queue and dropped while waiting. A failure
    // event ends the wait at once; both it and the time-out return false.
    yrbench::PollUntil(
        [&](const MsgInfo &m) {
            if (m.usMsgCode != ok && m.usMsgCode != failed) return false;
            good = m.usMsgCode == ok;
            return true;
        },
        std::chrono::seconds(120));
    return good;
}

// Downloads and uploads the content `runs` times with a connected terminal.
Speeds Measure(const yrbench::ScratchRoot &root, yrsim::Terminal &t, const std::string &ep,
               const yrsim::Bytes &data, int runs) {
    Speeds out;
    t.AddFile("/rec/fast.bin", data);
    std::string local = "C:\\fast\\down.bin", up = "C:\\fast\\up.bin";
    std::string dev = "\\rec\\fast.bin", dest = "\\rec\\up.bin", rate = "2m";
    auto cpu = yrbench::ThreadCpuNow();
    for (int i = 0; i < runs; ++i) {
        std::string e = ep;
        auto t0 = Clock::now();
        // A return of 1 only means the transfer has started; its outcome arrives as an event. If
        // the call is refused, the short-circuit skips a wait of up to two minutes for an event.
        if (YR_DownloadFileFast(e.data(), 0, dev.data(), rate.data(), 0, local.data()) != 1 ||
            !WaitEnd(YR_SOCKET_DOWN_FILE_END, YR_SOCKET_DOWN_FILE_FAILED)) {
            out.ok = false;
            break;
        }
        const double s = Seconds(Clock::now() - t0);
        out.down_wall += s;
        out.down = std::max(out.down, data.size() / s / 1e6);
    }
    out.down_cpu = Busiest(cpu);
    // The CPU figures are taken just above, so reading the file back is not charged to the
    // download. The runs write to the same path, so the comparison sees the last one. The uploads
    // send this very file, which is why their loop runs only when it matched.
    out.ok = out.ok && yrbench::Slurp(root.Native(local)) == data;
    // A new snapshot keeps the downloads and the comparison out of the upload's CPU figures.
    cpu = yrbench::ThreadCpuNow();
    for (int i = 0; i < runs && out.ok; ++i) {
        std::string e = ep;
        auto t0 = Clock::now();
        if (YR_UploadFileFast(e.data(), 0, local.data(), rate.data(), 0, dest.data()) != 1 ||
            !WaitEnd(YR_SOCKET_UP_FILE_END, YR_SOCKET_UP_FILE_FAILED)) {
            out.ok = false;
            break;
        }
        const double s = Seconds(Clock::now() - t0);
        out.up_wall += s;
        out.up = std::max(out.up, data.size() / s / 1e6);
    }
    out.up_cpu = Busiest(cpu);
    return out;
}

uint16_t FreeTriple() {
    // A candidate counts when it and the next two ports can be bound on all local addresses: 40000
    // tries 40000 to 40002, and the next candidate is 40007. Returning 0 means no such group was
    // found, and main checks for it.
    for (uint16_t p = 40000; p < 60000; p += 7) {
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p + k));
            ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
        }
        if (ok) return p;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // This sets YRSOCKET_ROOT, so it has to exist before the library is initialised. Being
    // declared first, it is also destroyed last, after both sessions have ended.
    yrbench::ScratchRoot root;
    if (!root.ok()) return 1;
    YR_SetBugMsg(0);
    const yrsim::Bytes data = Content(mb << 20);

    double plain_down = 0, plain_up = 0;
    for (int i = 0; i < runs; ++i) {
        // The piece sizes follow the direction: 4096-byte reads into a file for a download,
        // 2000-byte sends kept in memory for an upload. The other side uses 64 KiB so that it
        // isn't what limits the copy. The best run is kept, as Measure does for the library.
        plain_down =
            std::max(plain_down, PlainCopy(data, 1 << 16, 4096, true, root.path() + "/plain.bin"));
        plain_up = std::max(plain_up, PlainCopy(data, 2000, 1 << 16, false, ""));
    }

    Speeds dial, listen;
    {
        yr::ResetModeForTesting();
        if (YR_InitializeSystem() != 0) return 1;
        yrsim::Fleet fleet;
        yrsim::Terminal &t = fleet.Add({.address = "127.0.0.2"});
        if (yrbench::ConnectAll({&t}, std::chrono::seconds(5)) != 1) return 1;
        dial = Measure(root, t, t.endpoint(), data, runs);
        YR_CloseSystem();
    }
    {
        yr::ResetModeForTesting();
        if (YR_InitializeSystem() != 0) return 1;
        uint16_t port = FreeTriple();
        std::string u = "admin", p = "admin", mode = "listen";
        // The word "listen" goes where a terminal's address would otherwise stand. The library has
        // to be listening before the dialling terminal is added below.
        if (!port || YR_Connect(u.data(), p.data(), mode.data(), port) != 1) return 1;
        yrsim::Fleet fleet;
        yrsim::TerminalConfig c;
        c.address = "127.0.0.3";
        c.dial = true;
        c.dial_port = port;
        yrsim::Terminal &t = fleet.Add(c);
        if (!yrbench::PollUntil(
                [](const MsgInfo &m) { return m.usMsgCode == YR_SOCKET_ON_CONNECT; },
                std::chrono::seconds(5)))
            return 1;
        listen = Measure(root, t, t.endpoint(), data, runs);
        YR_CloseSystem();
        yr::ResetModeForTesting();
    }

    std::printf(
        "fast transfer of %zu MB on loopback, best of %d; bound: a plain copy of the same "
        "bytes with the same buffer sizes\n",
        mb, runs);
    std::printf("%-22s %10s %10s %8s\n", "", "MB/s", "plain", "ratio");
    bool met = dial.ok && listen.ok;
    // The CPU of the busiest threads beside the wall time of all the runs
    // shows which side is the limit: a thread near the wall time is.
    auto row = [&](const char *name, double v, double bound, double wall, const std::string &cpu) {
        // A plain copy that failed leaves a bound of 0; the ratio is then 0 and the target is
        // missed, with no division by zero. Otherwise 650 MB/s against 1000 gives 0.65, below the
        // 0.7 asked for. Since each call updates the verdict, the rows must be printed before the
        // target line.
        double r = bound > 0 ? v / bound : 0;
        met = met && r >= 0.7;
        std::printf("%-22s %10.1f %10.1f %7.0f%%   cpu s in %.2f s of transfers: %s\n", name, v,
                    bound, 100 * r, wall, cpu.c_str());
    };
    row("download, dialling", dial.down, plain_down, dial.down_wall, dial.down_cpu);
    row("download, listen mode", listen.down, plain_down, listen.down_wall, listen.down_cpu);
    row("upload, dialling", dial.up, plain_up, dial.up_wall, dial.up_cpu);
    row("upload, listen mode", listen.up, plain_up, listen.up_wall, listen.up_cpu);
    std::printf("contents compared: %s\n", dial.ok && listen.ok ? "identical" : "FAILED");
    std::printf("target: at least 70%% of the plain copy each way: %s\n", met ? "met" : "NOT met");
    return 0;
}

// nf_client: the application side of the network-fault runs (run.sh), over the
// public C interface only. Each mode drives one scenario against terminals
// behind a faulty link, prints what it measured as "key value" lines and
// exits 0 only when every check held.
//
//   nf_client download ADDR REMOTE LOCAL fast|inband SECONDS
//   nf_client partition ADDR_INBAND ADDR_FAST REMOTE SMALL DIR CUT_CMD HEAL_CMD SECONDS
//   nf_client stuck ADDR_A ADDR_B ADDR_C SIM_PID
//   nf_client stall ADDR SIM_PID
//   nf_client upload ADDR LOCAL REMOTE SIM_PID
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "yrsocket.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

double Now() {
    return std::chrono::duration<double>(Clock::now() - g_start).count();
}

struct Event {
    double t;
    int code;
    std::string addr;
    std::string data;
};

std::vector<Event> g_events;
int g_failures = 0;

void Check(bool ok, const char *what) {
    std::printf("check %s %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++g_failures;
}

// Writable copies: the library cuts texts in place.
struct Text {
    explicit Text(const std::string &s) : v(s.begin(), s.end()) { v.push_back(0); }
    char *p() { return v.data(); }
    std::vector<char> v;
};

// "a.b.c.d:port" as the events name it.
std::string Name(const MsgInfo &m) {
    return std::string(m.szIpAddr) + ":" + std::to_string(m.usPort);
}

void Drain() {
    MsgInfo m;
    while (YR_GetMessageForWindows(0, &m) == 0) {
        size_t n = m.usDataLen < sizeof m.ucData ? m.usDataLen : sizeof m.ucData;
        std::string data(reinterpret_cast<const char *>(m.ucData), n);
        while (!data.empty() && data.back() == 0) data.pop_back();
        g_events.push_back({Now(), m.usMsgCode, Name(m), data});
    }
}

// Polls events until pred holds for one of them (index from `from` on) or
// the time runs out; tick runs every millisecond meanwhile. The event's index,
// or -1.
int WaitFor(const std::function<bool(const Event &)> &pred, double seconds, size_t from = 0,
            const std::function<void()> &tick = nullptr) {
    double until = Now() + seconds;
    for (;;) {
        Drain();
        for (size_t i = from; i < g_events.size(); ++i)
            if (pred(g_events[i])) return static_cast<int>(i);
        if (Now() >= until) return -1;
        if (tick) tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::function<bool(const Event &)> Is(int code, const std::string &addr) {
    return [code, addr](const Event &e) { return e.code == code && e.addr == addr; };
}

std::string Ip(const std::string &addr) {
    return addr.substr(0, addr.find(':'));
}

int Port(const std::string &addr) {
    auto c = addr.find(':');
    return c == std::string::npos ? 12345 : std::atoi(addr.c_str() + c + 1);
}

// Connects and waits for the login; the time it took, or -1.
double Connect(const std::string &addr, double seconds,
               const std::function<void()> &tick = nullptr) {
    Text user("admin"), password("admin"), ip(Ip(addr));
    size_t from = g_events.size();
    double t0 = Now();
    if (YR_Connect(user.p(), password.p(), ip.p(), Port(addr)) != 1) return -1;
    int i = WaitFor(
        [&](const Event &e) {
            return e.addr == addr &&
                   (e.code == YR_SOCKET_ON_CONNECT || e.code == YR_SOCKET_DIS_CONNECT);
        },
        seconds, from, tick);
    if (i < 0 || g_events[i].code != YR_SOCKET_ON_CONNECT) return -1;
    return g_events[i].t - t0;
}

int32_t StartDownload(const std::string &addr, const std::string &remote, const std::string &local,
                      bool fast) {
    Text a(addr), r(remote), l(local), rate("2048k");
    return fast ? YR_DownloadFileFast(a.p(), 0, r.p(), rate.p(), 0, l.p())
                : YR_DownloadFile2(a.p(), r.p(), l.p());
}

long FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool IsDownloadEnd(int code) {
    return code == YR_SOCKET_DOWN_FILE_END || code == YR_SOCKET_DOWN_FILE_FAILED ||
           code == YR_SOCKET_DOWN_FILE_NOT_EXIST;
}

void Pause(double s, const std::function<void()> &tick) {
    WaitFor([](const Event &) { return false; }, s, 0, tick);
}

// ---- download: one file, timed ---------------------------------------------

int Download(char **argv) {
    std::string addr = argv[0], remote = argv[1], local = argv[2];
    bool fast = std::strcmp(argv[3], "fast") == 0;
    double limit = std::atof(argv[4]);
    Check(Connect(addr, 15) >= 0, "connected");
    if (g_failures) return 1;
    double t0 = Now();
    int32_t rc = StartDownload(addr, remote, local, fast);
    Check(rc == 1, "download started");
    if (rc != 1) return 1;
    int i = WaitFor([&](const Event &e) { return e.addr == addr && IsDownloadEnd(e.code); }, limit);
    double secs = (i >= 0 ? g_events[i].t : Now()) - t0;
    long bytes = FileSize(local);
    std::printf("bytes %ld\nseconds %.3f\nmbps %.4f\n", bytes, secs, bytes / secs / 1e6);
    Check(i >= 0 && g_events[i].code == YR_SOCKET_DOWN_FILE_END,
          "download ended with its end event");
    return g_failures ? 1 : 0;
}

// ---- partition: heartbeats, failed downloads, reconnect --------------------

// Commands that keep running while the link is cut: one terminal-ID query
// per terminal every half second; their outcomes are counted by the events.
struct CommandLoop {
    std::vector<std::string> addrs;
    double next = 0;
    int issued = 0, refused = 0;
    void operator()() {
        if (Now() < next) return;
        next = Now() + 0.5;
        for (auto &a : addrs) {
            Text t(a);
            int32_t rc = YR_GetTerminalID(t.p(), 0);
            ++issued;
            if (rc != 1) ++refused;
        }
    }
};

int Partition(char **argv) {
    std::string inband = argv[0], fast = argv[1], remote = argv[2], small = argv[3], dir = argv[4];
    const char *cut = argv[5], *heal = argv[6];
    double cut_s = std::atof(argv[7]);
    // The library's rule: closed after the connection's time-out (5 s by
    // default) plus six heartbeats a second apart without a packet.
    const double limit = 5 + 6;
    Check(Connect(inband, 15) >= 0 && Connect(fast, 15) >= 0, "both terminals connected");
    if (g_failures) return 1;
    std::string f1 = dir + "/inband.part", f2 = dir + "/fast.part";
    Check(StartDownload(inband, remote, f1, false) == 1, "in-band download started");
    Check(StartDownload(fast, remote, f2, true) == 1, "fast download started");
    // Both under way before the cut.
    Pause(1.5, nullptr);
    Check(FileSize(f1) > 0 && FileSize(f2) > 0, "both downloads moving before the cut");
    Check(WaitFor([](const Event &e) { return IsDownloadEnd(e.code); }, 0) < 0,
          "neither download over before the cut");

    CommandLoop commands;
    commands.addrs = {inband, fast};
    size_t mark = g_events.size(), cut_mark = mark;
    double t_cut = Now();
    Check(std::system(cut) == 0, "link cut");
    // Each terminal: its disconnect event and its download's failure event.
    std::map<std::string, double> down, failed;
    WaitFor(
        [&](const Event &e) {
            if (e.code == YR_SOCKET_DIS_CONNECT && !down.count(e.addr)) down[e.addr] = e.t;
            if (e.code == YR_SOCKET_DOWN_FILE_FAILED && !failed.count(e.addr)) failed[e.addr] = e.t;
            return down.size() == 2 && failed.size() == 2;
        },
        limit + 5, mark, [&] { commands(); });
    std::printf("limit_s %.1f\n", limit);
    for (auto &a : {inband, fast}) {
        const char *kind = a == inband ? "inband" : "fast";
        double d = down.count(a) ? down[a] - t_cut : -1,
               f = failed.count(a) ? failed[a] - t_cut : -1;
        std::printf("%s_disconnect_s %.3f\n%s_download_failed_s %.3f\n", kind, d, kind, f);
        std::string what = std::string(kind) + " terminal: disconnect within the limit";
        // Not before the limit minus the one heartbeat period that may have
        // been under way, nor later than a second past it.
        Check(d >= limit - 1.5 && d <= limit + 1.5, what.c_str());
        what = std::string(kind) + " terminal: the download failed with its event";
        Check(f >= 0, what.c_str());
    }
    // Reconnect attempts while the link is still cut fail; after the heal
    // one succeeds.
    double t_heal = t_cut + cut_s;
    bool healed = false;
    auto heal_on_time = [&] {
        if (healed || Now() < t_heal) return;
        healed = true;
        t_heal = Now();
        Check(std::system(heal) == 0, "link healed");
    };
    std::map<std::string, double> back;
    int attempts = 0, early = 0;
    while (back.size() < 2 && Now() < t_cut + cut_s + 30) {
        for (auto &a : {inband, fast}) {
            if (back.count(a)) continue;
            ++attempts;
            if (Connect(a, 8, heal_on_time) >= 0) {
                back[a] = Now();
                if (!healed) ++early;
            }
        }
        Pause(0.2, heal_on_time);
    }
    heal_on_time();
    Check(early == 0, "no reconnect while the link was cut");
    std::printf("reconnect_attempts %d\n", attempts);
    for (auto &a : {inband, fast}) {
        const char *kind = a == inband ? "inband" : "fast";
        std::printf("%s_reconnected_after_heal_s %.3f\n", kind,
                    back.count(a) ? back[a] - t_heal : -1.0);
        std::string what = std::string(kind) + " terminal reconnected after the heal";
        Check(back.count(a) && back[a] >= t_heal, what.c_str());
    }
    // Every command started during the cut ended in exactly one outcome.
    int outcomes = 0, ok_during = 0;
    for (size_t k = cut_mark; k < g_events.size(); ++k) {
        int c = g_events[k].code;
        if (c == YR_SOCKET_GET_TERMINAL_ID_OK) ++ok_during;
        if (c == YR_SOCKET_GET_TERMINAL_ID_OK || c == YR_SOCKET_GET_TERMINAL_ID_FAILED) ++outcomes;
    }
    std::printf("commands_started %d\ncommands_refused %d\ncommand_outcomes %d\n",
                commands.issued - commands.refused, commands.refused, outcomes);
    Check(outcomes == commands.issued - commands.refused,
          "every command started during the cut has one outcome event");
    Check(ok_during == 0, "no command answered across the cut");

    // Commands and downloads work again. The terminal may still hold its end
    // of the fast transfer cut off by the partition (it serves one at a time)
    // until TCP tells it the other end is gone; an application retries.
    mark = g_events.size();
    Text t(inband);
    YR_GetTerminalID(t.p(), 0);
    Check(WaitFor(Is(YR_SOCKET_GET_TERMINAL_ID_OK, inband), 8, mark) >= 0,
          "a command is answered after the reconnect");
    auto download = [&](const std::string &addr, bool fast_kind) {
        std::string local = dir + "/after.part";
        size_t from = g_events.size();
        if (StartDownload(addr, small, local, fast_kind) != 1) return -1;
        int k = WaitFor([&](const Event &e) { return e.addr == addr && IsDownloadEnd(e.code); }, 60,
                        from);
        if (k >= 0)
            std::printf("after_download_event 0x%X %s\n", g_events[k].code,
                        g_events[k].data.c_str());
        return k >= 0 ? g_events[k].code : -1;
    };
    Check(download(inband, false) == YR_SOCKET_DOWN_FILE_END,
          "in-band download after the reconnect completed");
    // Its TCP learns that at the next retransmission, which backs off during
    // the cut: some ten seconds after the heal at the most.
    int tries = 0, code = -1;
    for (double until = Now() + 30; code != YR_SOCKET_DOWN_FILE_END && Now() < until; ++tries)
        code = download(fast, true);
    std::printf("fast_download_tries_after_reconnect %d\n", tries);
    Check(code == YR_SOCKET_DOWN_FILE_END, "fast download after the reconnect completed");
    return g_failures ? 1 : 0;
}

// ---- stuck: a terminal that stops reading ----------------------------------

// Bytes the library has queued towards addr that the terminal has not taken
// (Send-Q of the control connection, seen with ss in this namespace).
long SendQueue(const std::string &addr) {
    std::string cmd = "ss -tnH state established dst " + addr + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long recv_q = 0, send_q = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        long s = 0;
        if (std::sscanf(line, "%ld %ld", &recv_q, &s) == 2 && s > send_q) send_q = s;
    }
    pclose(p);
    return send_q;
}

// Fills the stuck terminal's window: sixteen channel records of about 1 KB
// and the global record, again as soon as the previous ones were given up.
struct Flood {
    std::string addr;
    double next = 0;
    int calls = 0;
    double slowest_call = 0;
    void operator()() {
        if (Now() < next) return;
        next = Now() + 1;
        static uint8_t record[1024];
        Text a(addr);
        for (int ch = 0; ch < 16; ++ch) Timed([&] { YR_SetChannelCfg0(a.p(), ch, record); });
        Timed([&] { YR_SetGlobalCfg0(a.p(), record); });
    }
    void Timed(const std::function<void()> &f) {
        double t = Now();
        f();
        ++calls;
        if (Now() - t > slowest_call) slowest_call = Now() - t;
    }
};

// The other terminals: a terminal-ID query each every 250 ms, with the time
// from the call to its answer.
struct Probe {
    std::vector<std::string> addrs;
    double next = 0;
    std::map<std::string, std::vector<double>> sent;
    int answered = 0, failed = 0;
    double slowest = 0;
    size_t seen = 0;
    void operator()() {
        for (; seen < g_events.size(); ++seen) {
            const Event &e = g_events[seen];
            auto it = sent.find(e.addr);
            if (it == sent.end() || it->second.empty()) continue;
            if (e.code != YR_SOCKET_GET_TERMINAL_ID_OK &&
                e.code != YR_SOCKET_GET_TERMINAL_ID_FAILED)
                continue;
            double took = e.t - it->second.front();
            it->second.erase(it->second.begin());
            if (e.code == YR_SOCKET_GET_TERMINAL_ID_OK)
                ++answered;
            else
                ++failed;
            if (took > slowest) slowest = took;
        }
        if (Now() < next) return;
        next = Now() + 0.25;
        for (auto &a : addrs) {
            if (!sent[a].empty()) continue;  // one at a time per terminal
            Text t(a);
            if (YR_GetTerminalID(t.p(), 0) == 1) sent[a].push_back(Now());
        }
    }
};

int Stuck(char **argv) {
    std::string a = argv[0], b = argv[1], c = argv[2];
    pid_t sim = static_cast<pid_t>(std::atol(argv[3]));
    for (auto &x : {a, b, c}) Check(Connect(x, 15) >= 0, ("connected " + x).c_str());
    if (g_failures) return 1;
    Probe probe;
    probe.addrs = {a, b};
    Flood flood;
    flood.addr = c;
    auto both = [&] {
        probe();
        flood();
    };
    const double limit = 5 + 6;

    // 1: the terminal stops reading; the library gives up on it by the
    // dead-connection rule while the others go on.
    size_t mark = g_events.size();
    double t_stop = Now();
    kill(sim, SIGSTOP);
    long most = 0;
    int i = WaitFor(Is(YR_SOCKET_DIS_CONNECT, c), limit + 5, mark, [&] {
        both();
        static double next_look = 0;
        if (Now() >= next_look) {
            next_look = Now() + 0.5;
            long q = SendQueue(c);
            if (q > most) most = q;
        }
    });
    double closed = i >= 0 ? g_events[i].t - t_stop : -1;
    std::printf("unread_bytes_max %ld\nstuck_closed_s %.3f\nlimit_s %.1f\n", most, closed, limit);
    Check(most >= 8192, "the stuck terminal's window filled (8 KiB or more left unread)");
    Check(closed >= limit - 1.5 && closed <= limit + 1.5,
          "the stuck terminal closed by the dead-connection limit");
    int gave_up = 0;
    for (size_t k = mark; k < g_events.size(); ++k)
        if (g_events[k].addr == c && (g_events[k].code == YR_SOCKET_SET_CHANNEL_CFG0_FAILED ||
                                      g_events[k].code == YR_SOCKET_SET_GLOBAL_CFG0_FAILED))
            ++gave_up;
    std::printf("stuck_requests %d\nstuck_requests_failed %d\n", flood.calls, gave_up);
    Check(gave_up > 0, "requests to the stuck terminal end in their failure events");

    // Lets the terminal read again, reconnects it, stops it and fills its
    // window once more; the bytes left unread then.
    auto stuck_again = [&](const char *what) {
        kill(sim, SIGCONT);
        Pause(0.5, [&] { probe(); });
        Check(Connect(c, 15) >= 0, what);
        kill(sim, SIGSTOP);
        flood.next = 0;
        Pause(2, both);
        return SendQueue(c);
    };

    // 2: the same, and the application disconnects it before the limit.
    long q2 = stuck_again("stuck terminal reconnected after it reads again");
    mark = g_events.size();
    Text tc(c);
    double t_disc = Now();
    Check(YR_Disconnect(tc.p()) == 1, "disconnect of the stuck terminal accepted");
    i = WaitFor(Is(YR_SOCKET_DIS_CONNECT, c), limit, mark, [&] { probe(); });
    double disc = i >= 0 ? g_events[i].t - t_disc : -1;
    std::printf("unread_bytes_at_disconnect %ld\ndisconnect_s %.3f\n", q2, disc);
    Check(q2 >= 8192, "the window was full again at the disconnect");
    Check(disc >= 0 && disc <= 5 + 1.5, "disconnect ends within the connection's time-out");

    // 3: closing the library while the window is full.
    long q3 = stuck_again("stuck terminal reconnected once more");
    std::printf("probe_answered %d\nprobe_failed %d\nprobe_slowest_s %.3f\nslowest_call_s %.4f\n",
                probe.answered, probe.failed, probe.slowest, flood.slowest_call);
    Check(probe.failed == 0 && probe.answered > 20, "the other terminals answered throughout");
    Check(probe.slowest < 1.0, "no answer of the others took a second or more");
    Check(flood.slowest_call < 0.1, "no call towards the stuck terminal blocked its caller");
    double t_close = Now();
    YR_CloseSystem();
    double close_s = Now() - t_close;
    kill(sim, SIGCONT);
    std::printf("unread_bytes_at_close %ld\nclose_system_s %.3f\n", q3, close_s);
    Check(q3 >= 8192, "the window was full again at the close");
    Check(close_s < 3, "YR_CloseSystem returned within 3 s");
    return g_failures ? 1 : 0;
}

// ---- stall: a terminal that stops reading for a moment ---------------------

// Channel records written while the terminal does not read, then read back
// once it reads again: each must hold what was written to it or what it held
// before, never pieces of other requests.
int Stall(char **argv) {
    std::string c = argv[0];
    pid_t sim = static_cast<pid_t>(std::atol(argv[1]));
    Check(Connect(c, 15) >= 0, "connected");
    if (g_failures) return 1;
    constexpr int kChannels = 16, kSize = 1006;
    Text a(c);
    kill(sim, SIGSTOP);
    // Requests of one channel wait their turn, so each round writes every
    // record anew once the last round was given up or answered.
    uint8_t record[kChannels][kSize];
    int rounds = 0, started = 0;
    long most = 0;
    for (double until = Now() + 3; Now() < until; ++rounds) {
        for (int ch = 0; ch < kChannels; ++ch) {
            std::memset(record[ch], 0x40 + ch, kSize);
            record[ch][0] = static_cast<uint8_t>(rounds);
            if (YR_SetChannelCfg0(a.p(), ch, record[ch]) == 1) ++started;
        }
        Pause(0.25, nullptr);
        long q = SendQueue(c);
        if (q > most) most = q;
    }
    kill(sim, SIGCONT);
    std::printf("stall_unread_bytes_max %ld\nstall_writes_started %d\n", most, started);
    Check(most >= 8192, "the window filled during the stall");
    // The terminal takes the requests in order: the reads below come after
    // every write that went out.
    Pause(1, nullptr);
    int intact = 0, broken = 0, unanswered = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        size_t from = g_events.size();
        YR_GetChannelCfg0(a.p(), ch, 0);
        int k = WaitFor(
            [&](const Event &e) {
                return e.addr == c && (e.code == YR_SOCKET_GET_CHANNEL_CFG0_OK ||
                                       e.code == YR_SOCKET_GET_CHANNEL_CFG0_FAILED);
            },
            8, from);
        if (k < 0 || g_events[k].code != YR_SOCKET_GET_CHANNEL_CFG0_OK) {
            ++unanswered;
            continue;
        }
        const std::string &d = g_events[k].data;
        // All zero (never written) or one round's record of this channel.
        bool zero = d.find_first_not_of('\0') == std::string::npos;
        bool ours = d.size() >= kSize - 1 &&
                    d.find_first_not_of(static_cast<char>(0x40 + ch), 1) == std::string::npos;
        if (zero || ours)
            ++intact;
        else
            ++broken;
    }
    std::printf("records_intact %d\nrecords_broken %d\nrecords_unanswered %d\n", intact, broken,
                unanswered);
    Check(broken == 0, "no record holds pieces of other requests");
    Check(unanswered == 0, "every record read back after the stall");
    return g_failures ? 1 : 0;
}

// ---- upload: a terminal that stops reading during a fast upload ------------

int Upload(char **argv) {
    std::string c = argv[0], local = argv[1], remote = argv[2];
    pid_t sim = static_cast<pid_t>(std::atol(argv[3]));
    Check(Connect(c, 15) >= 0, "connected");
    if (g_failures) return 1;
    Text a(c), l(local), r(remote), rate("2048k");
    size_t mark = g_events.size();
    Check(YR_UploadFileFast(a.p(), 0, l.p(), rate.p(), 0, r.p()) == 1, "upload started");
    Pause(1, nullptr);
    Check(WaitFor([&](const Event &e) { return e.addr == c; }, 0, mark) < 0,
          "upload still running after a second");
    double t_stop = Now();
    kill(sim, SIGSTOP);
    int i = WaitFor(
        [&](const Event &e) {
            return e.addr == c &&
                   (e.code == YR_SOCKET_UP_FILE_END || e.code == YR_SOCKET_UP_FILE_FAILED);
        },
        15, mark);
    double ended = i >= 0 ? g_events[i].t - t_stop : -1.0;
    std::printf("upload_ended_s %.3f\n", ended);
    if (i >= 0) std::printf("upload_event 0x%X %s\n", g_events[i].code, g_events[i].data.c_str());
    Check(i >= 0 && g_events[i].code == YR_SOCKET_UP_FILE_FAILED,
          "the upload to a terminal that stopped reading failed with its event");
    // The connection's time-out (5 s) once the buffers are full.
    Check(ended >= 0 && ended <= 5 + 3, "the upload ended within the time-out and 3 s");
    double t_close = Now();
    YR_CloseSystem();
    std::printf("close_system_s %.3f\n", Now() - t_close);
    kill(sim, SIGCONT);
    Check(Now() - t_close < 3, "YR_CloseSystem returned within 3 s");
    return g_failures ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    struct Mode {
        const char *name;
        int args;
        int (*run)(char **);
    };
    static const Mode kModes[] = {{"download", 5, Download},
                                  {"partition", 8, Partition},
                                  {"stuck", 4, Stuck},
                                  {"stall", 2, Stall},
                                  {"upload", 4, Upload}};
    const Mode *mode = nullptr;
    for (const Mode &m : kModes)
        if (argc >= 2 && std::strcmp(argv[1], m.name) == 0 && argc - 2 == m.args) mode = &m;
    if (!mode) {
        std::fprintf(stderr, "nf_client: bad arguments (see the file's head)\n");
        return 2;
    }
    if (YR_InitializeSystem() != 0) return 2;
    int rc = mode->run(argv + 2);
    // These close the library themselves, with a window full.
    if (mode->run != Stuck && mode->run != Upload) {
        double t = Now();
        YR_CloseSystem();
        std::printf("close_system_s %.3f\n", Now() - t);
    }
    std::printf("result %s\n", rc == 0 ? "ok" : "FAILED");
    return rc;
}

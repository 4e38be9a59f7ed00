// The library started, terminals connected, events waited for, and the
// progress line of transfers.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "yrctl.h"

namespace yrctl {

namespace {

// Holds the library open for one subcommand and turns its polled event queue into waits with a
// deadline. Start comes first, then Dial, Connect or Listen; Connect and Outcome both rest on
// WaitFor, which takes its events from Next. The signal handler only sets a flag that the wait
// loops read, so an interrupted wait returns to its caller and the destructor can still close in
// order.
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) {
    g_interrupted = 1;
}

// "ip[:port]" -> ip and port (default 12345); false when malformed.
bool SplitTarget(const std::string &t, std::string &ip, int &port) {
    auto colon = t.find(':');
    ip = t.substr(0, colon);
    port = 12345;
    if (colon != std::string::npos) {
        char *end = nullptr;
        long p = std::strtol(t.c_str() + colon + 1, &end, 10);
        // Text after the number leaves *end non-zero ("80x"), and an empty port ("host:") parses
        // as 0, so both are refused.
        if (*end != 0 || p <= 0 || p > 65535) return false;
        port = static_cast<int>(p);
    }
    return !ip.empty();
}

}  // namespace

bool Interrupted() {
    return g_interrupted != 0;
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Only a reference to the Args is kept, so they must outlive the session; user and password are
// copied into writable, NUL-terminated buffers.
Session::Session(const Args &a)
    : args_(a), user_(Writable(a.user)), password_(Writable(a.password)) {}

Session::~Session() {
    // When Start failed or was not called there is nothing to disconnect or close.
    if (!started_) return;
    for (std::string &c : connected_) {
        std::vector<char> w = Writable(c);
        YR_Disconnect(w.data());
    }
    // The orderly close's events, briefly.
    double until = Now() + (connected_.empty() ? 0 : 1.0);
    size_t closed = 0;
    // The one second is shared by all terminals, not granted to each. Other events still in the
    // queue are dropped here.
    while (closed < connected_.size() && Now() < until) {
        MsgInfo m;
        if (YR_GetMessageForWindows(0, &m) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (m.usMsgCode == YR_SOCKET_DIS_CONNECT) ++closed;
    }
    YR_CloseSystem();
}

int Session::Start() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (YR_InitializeSystem() != 0) {
        std::fprintf(stderr, "yrctl: the library did not start (YR_InitializeSystem)\n");
        return kRefused;
    }
    // Set only after the library has started, as the destructor closes it on the strength of this
    // flag.
    started_ = true;
    if (args_.Has("--log")) YR_SetBugMsg(1);
    return kOk;
}

int Session::Dial(const std::string &target) {
    std::string ip;
    int port = 0;
    if (!SplitTarget(target, ip, port)) {
        std::fprintf(stderr, "yrctl: '%s' is not ip[:port]\n", target.c_str());
        return kUsage;
    }
    std::vector<char> w = Writable(ip);
    int32_t rc = YR_Connect(user_.data(), password_.data(), w.data(), port);
    // 1 means only that the attempt has begun; the login's outcome comes later as an event.
    if (rc != 1) {
        std::fprintf(stderr, "yrctl: YR_Connect %s: %s (%d)\n", target.c_str(), ResultName(rc), rc);
        return kNoConnect;
    }
    // The port is written out even when the target had none, so the name then ends in ":12345".
    std::string name = ip + ":" + std::to_string(port);
    if (address_.empty()) address_ = name;
    connected_.push_back(name);
    return kOk;
}

int Session::Connect(const std::string &target) {
    if (int e = Dial(target)) return e;
    // The name is off the list during the wait, so a login that fails is neither disconnected nor
    // waited for by the destructor. It goes back once the connect event is here.
    std::string name = connected_.back();
    connected_.pop_back();
    int exit = kOk;
    auto m = WaitFor({YR_SOCKET_ON_CONNECT}, args_.timeout, &exit);
    if (!m) {
        std::fprintf(
            stderr, "yrctl: cannot connect to %s (%s)\n", name.c_str(),
            exit == kTimedOut ? "no login within the time-out" : "refused, or the login failed");
        // A time-out here gives kNoConnect as well, not kTimedOut; only the message tells the two
        // apart.
        return kNoConnect;
    }
    connected_.push_back(name);
    return kOk;
}

int Session::Listen(int port) {
    // The word "listen" in place of an address asks for listen mode. Nothing is added to
    // connected_, so the destructor goes straight to closing the library.
    std::vector<char> w = Writable("listen");
    int32_t rc = YR_Connect(user_.data(), password_.data(), w.data(), port);
    if (rc != 1) {
        std::fprintf(stderr, "yrctl: listening on %d: %s (%d)\n", port, ResultName(rc), rc);
        return kNoConnect;
    }
    return kOk;
}

std::optional<MsgInfo> Session::Next(double seconds) {
    double until = Now() + seconds;
    MsgInfo m;
    for (;;) {
        // The queue is asked before the clock, so even a wait of 0 seconds returns an event that
        // is already there.
        if (YR_GetMessageForWindows(0, &m) == 0) return m;
        if (Interrupted() || Now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<MsgInfo> Session::WaitFor(const std::vector<uint16_t> &codes, double seconds,
                                        int *exit, const std::function<void()> &tick) {
    // With next_tick at the present the first tick runs at once, the later ones at least 0.1 s
    // apart.
    double until = Now() + seconds, next_tick = Now();
    for (;;) {
        double now = Now();
        if (tick && now >= next_tick) {
            tick();
            next_tick = now + 0.1;
        }
        // An interrupt is reported as kTimedOut too; a caller that must tell them apart asks
        // Interrupted().
        if (now >= until || Interrupted()) {
            *exit = kTimedOut;
            return std::nullopt;
        }
        auto m = Next(std::min(until, next_tick) - now);
        if (!m) continue;
        // The wanted codes are compared before the disconnect test below, so a caller can wait for
        // YR_SOCKET_DIS_CONNECT itself.
        for (uint16_t c : codes)
            if (m->usMsgCode == c) return m;
        if (args_.Has("--verbose")) std::fprintf(stderr, "  (%s)\n", EventLine(*m, false).c_str());
        if (m->usMsgCode == YR_SOCKET_DIS_CONNECT) {
            *exit = kNoConnect;
            return std::nullopt;
        }
    }
}

int Session::Outcome(uint16_t ok, uint16_t failed, MsgInfo *out) {
    int exit = kOk;
    auto m = WaitFor({ok, failed}, args_.timeout, &exit);
    if (!m) {
        std::fprintf(
            stderr, "yrctl: %s\n",
            exit == kTimedOut ? "no answer within the time-out" : "the terminal went away");
        return exit;
    }
    // Filled for a refusal too, so the caller can look at the data of the failed event.
    if (out) *out = *m;
    if (m->usMsgCode == failed) {
        std::fprintf(stderr, "yrctl: the terminal refused: %s\n", EventName(failed));
        return kRefused;
    }
    return kOk;
}

int Session::Started(const char *call, int32_t rc) {
    if (rc == 1) return kOk;
    std::fprintf(stderr, "yrctl: %s: %s (%d)\n", call, ResultName(rc), rc);
    return ResultExit(rc);
}

Progress::Progress(std::string what, uint64_t total, bool force)
    : what_(std::move(what)),
      total_(total),
      tty_(force || isatty(STDOUT_FILENO) != 0),
      start_(Now()) {}

void Progress::Update(uint64_t bytes) {
    if (!tty_) return;
    double t = Now() - start_;
    double rate = t > 0 ? bytes / t : 0;
    char pct[16] = "";
    // With an unknown total (0) pct stays empty, which also avoids the division by zero.
    if (total_ > 0) std::snprintf(pct, sizeof pct, " %3.0f%%", 100.0 * bytes / total_);
    std::printf("\r%s: %llu bytes, %.1f KiB/s%s, %.1f s ", what_.c_str(),
                static_cast<unsigned long long>(bytes), rate / 1024, pct, t);
    // The line ends without a newline, so line-buffered output would hold it back without the
    // flush.
    std::fflush(stdout);
    shown_ = true;
}

void Progress::Done() {
    // Only a drawn line is ended: a quiet transfer prints no blank line, nor does a second call.
    if (shown_) std::printf("\n");
    shown_ = false;
}

}  // namespace yrctl

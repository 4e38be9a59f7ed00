// Simulated terminals in a child process, so that a bench can count the
// CPU and memory of its own process as the library's alone. The child is
// forked before the library starts (the parent must have no threads yet)
// and is driven by lines on two pipes:
//
//   child -> parent, once:  "<address> <port>" per terminal, then "ready"
//   parent -> child:        "events <per terminal per second> <seconds>"
//   child -> parent:        "sent <events> heartbeats <0x1A received so far>"
//   parent -> child:        "quit" (or the pipe closing)
//
// Each event is a DTMF report on channel 1 whose 8 data bytes are the
// steady-clock time in ns taken right before the terminal queued it; the
// clock is the same in both processes.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/fleet.h"
#include "yrsocket.h"

namespace yrbench {

using Endpoint = std::pair<std::string, uint16_t>;

inline int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Calls send_one() `rate` times a second for `seconds`, catching up every
// millisecond; how many calls were made. Stops early when send_one
// returns false.
template <class F>
uint64_t Paced(double rate, double seconds, F send_one) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t n = 0;
    for (;;) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds) break;
        const auto due = static_cast<uint64_t>(elapsed * rate);
        for (; n < due; ++n)
            if (!send_one()) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return n;
}

namespace simchild_detail {

// Every terminal sends `per_terminal` events a second for `seconds`,
// round-robin; how many were sent.
inline uint64_t SendEvents(const std::vector<yrsim::Terminal *> &terms, double per_terminal,
                           double seconds) {
    size_t k = 0;
    return Paced(per_terminal * static_cast<double>(terms.size()), seconds, [&] {
        const int64_t ts = SteadyNs();
        yrsim::Bytes data(8);
        std::memcpy(data.data(), &ts, 8);
        terms[k]->SendEvent(YR_SOCKET_ON_DTMF, 1, data);
        k = (k + 1) % terms.size();
        return true;
    });
}

inline int Heartbeats(const std::vector<yrsim::Terminal *> &terms) {
    int h = 0;
    for (auto *t : terms) h += t->stats().heartbeats;
    return h;
}

[[noreturn]] inline void ChildMain(int count, int loops, FILE *in, FILE *out) {
    yrsim::Fleet fleet(loops);
    yrsim::TerminalConfig cfg;
    cfg.address = "127.0.0.2";
    cfg.ftp = false;          // the fast transfer's two ports are not used here
    cfg.record_limit = 1000;  // heartbeats pile up in the record otherwise
    auto terms = fleet.AddMany(count, cfg, true);
    for (auto *t : terms) std::fprintf(out, "%s %u\n", t->address().c_str(), t->port());
    std::fprintf(out, "ready\n");
    std::fflush(out);
    char line[128];
    while (std::fgets(line, sizeof line, in)) {
        double rate = 0, seconds = 0;
        if (std::sscanf(line, "events %lf %lf", &rate, &seconds) == 2) {
            const uint64_t sent = SendEvents(terms, rate, seconds);
            std::fprintf(out, "sent %llu heartbeats %d\n", static_cast<unsigned long long>(sent),
                         Heartbeats(terms));
            std::fflush(out);
        } else {
            break;  // "quit" or anything else
        }
    }
    _exit(0);  // the Fleet's threads are not joined: the process ends with them
}

}  // namespace simchild_detail

class SimChild {
  public:
    // Forks the child with `count` terminals on `loops` loop threads; ok()
    // once every terminal listens.
    SimChild(int count, int loops) {
        int down[2], up[2];
        if (pipe(down) != 0) return;
        if (pipe(up) != 0) {
            close(down[0]);
            close(down[1]);
            return;
        }
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            simchild_detail::ChildMain(count, loops, fdopen(down[0], "r"), fdopen(up[1], "w"));
        }
        close(down[0]);
        close(up[1]);
        to_ = fdopen(down[1], "w");
        from_ = fdopen(up[0], "r");
        if (pid_ < 0 || !to_ || !from_) return;
        char line[128], addr[64];
        unsigned port;
        while (std::fgets(line, sizeof line, from_)) {
            if (std::strncmp(line, "ready", 5) == 0) {
                ok_ = static_cast<int>(endpoints_.size()) == count;
                return;
            }
            if (std::sscanf(line, "%63s %u", addr, &port) == 2)
                endpoints_.emplace_back(addr, static_cast<uint16_t>(port));
        }
    }
    ~SimChild() {
        if (to_) {
            std::fputs("quit\n", to_);
            std::fclose(to_);
        }
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    SimChild(const SimChild &) = delete;
    SimChild &operator=(const SimChild &) = delete;

    bool ok() const { return ok_; }
    const std::vector<Endpoint> &endpoints() const { return endpoints_; }

    // Starts the events; returns at once, so that the caller can poll them.
    bool StartEvents(double per_terminal, double seconds) {
        if (!to_) return false;
        std::fprintf(to_, "events %g %g\n", per_terminal, seconds);
        return std::fflush(to_) == 0;
    }
    // Blocks until the child has sent them all.
    bool EventsDone(uint64_t *sent, int *heartbeats) {
        char line[128];
        unsigned long long s = 0;
        if (!from_ || !std::fgets(line, sizeof line, from_)) return false;
        if (std::sscanf(line, "sent %llu heartbeats %d", &s, heartbeats) != 2) return false;
        *sent = s;
        return true;
    }

  private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
    bool ok_ = false;
    std::vector<Endpoint> endpoints_;
};

}  // namespace yrbench

// CPU time of this process's threads by name, from /proc/self/task, so that
// a bench can count the library's threads and leave out the in-process
// simulator's and its own. Each thread's time comes from its CPU clock, in
// ns; /proc's tick counts miss threads that run in bursts shorter than a
// tick, such as readers woken by one small packet at a time. Threads that
// end between two snapshots are not counted.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace yrbench {

struct ThreadCpu {
    std::string name;    // as the kernel keeps it: 15 characters at most
    double seconds = 0;  // user + system
};

// Every live thread of this process, by thread id.
inline std::map<int, ThreadCpu> ThreadCpuNow() {
    std::map<int, ThreadCpu> out;
    DIR *d = opendir("/proc/self/task");
    if (!d) return out;
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadCpu t;
        std::ifstream comm(base + "/comm");
        std::getline(comm, t.name);
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        // After the ")" that ends the name: state is field 3, utime 14, stime 15.
        const size_t p = line.rfind(')');
        if (p == std::string::npos) continue;
        unsigned long utime = 0, stime = 0;
        if (std::sscanf(line.c_str() + p + 1,
                        " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) != 2)
            continue;
        const int tid = std::atoi(e->d_name);
        t.seconds = static_cast<double>(utime + stime) / hz;
        // The kernel's per-thread scheduler clock of a thread id (what
        // pthread_getcpuclockid gives for a thread of this process).
        timespec ts{};
        if (clock_gettime(static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6), &ts) == 0)
            t.seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        out[tid] = t;
    }
    closedir(d);
    return out;
}

// CPU each thread used between two snapshots; threads that started
// meanwhile count from zero, threads that ended are not in it.
inline std::map<int, ThreadCpu> CpuBetween(const std::map<int, ThreadCpu> &before,
                                           const std::map<int, ThreadCpu> &after) {
    std::map<int, ThreadCpu> out = after;
    for (auto &[tid, t] : out) {
        auto it = before.find(tid);
        if (it != before.end()) t.seconds -= it->second.seconds;
    }
    return out;
}

}  // namespace yrbench

// What the soak watches of its own process: resident memory, open file
// descriptors, the descriptor limit.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace soak {

inline uint64_t ResidentBytes() {
    unsigned long size = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Bytes malloc has handed out and not got back, in all arenas: unlike the
// resident size, blind to fragmentation and to cached thread stacks.
inline uint64_t HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Descriptor {
    std::string fd, target;  // sockets: "socket 127.0.2.5:41000 > 127.0.0.1:5000 st 01"
    std::string local_ip;    // TCP sockets only
};

// Every open descriptor, TCP sockets with their addresses from /proc/net/tcp.
inline std::vector<Descriptor> Descriptors() {
    struct Tcp {
        std::string text, local_ip;
    };
    std::map<std::string, Tcp> tcp;  // by inode
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    auto addr = [](const std::string &hex, bool with_port) {
        unsigned a = 0, p = 0;
        std::sscanf(hex.c_str(), "%X:%X", &a, &p);
        char b[32];
        std::snprintf(b, sizeof b, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF,
                      a >> 24);
        return with_port ? std::string(b) + ":" + std::to_string(p) : std::string(b);
    };
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, st, q, t, r, uid, timeout, inode;
        ss >> sl >> local >> remote >> st >> q >> t >> r >> uid >> timeout >> inode;
        tcp[inode] = {addr(local, true) + " > " + addr(remote, true) + " st " + st,
                      addr(local, false)};
    }
    std::vector<Descriptor> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        Descriptor d{it->path().filename().string(),
                     std::filesystem::read_symlink(it->path(), ec).string(), ""};
        if (d.target.rfind("socket:[", 0) == 0) {
            auto f = tcp.find(d.target.substr(8, d.target.size() - 9));
            if (f != tcp.end()) {
                d.target = "socket " + f->second.text;
                d.local_ip = f->second.local_ip;
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

// 300 terminals take about 2000 descriptors on both sides together.
inline void RaiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace soak

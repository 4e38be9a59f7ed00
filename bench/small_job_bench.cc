// The cost floor of a small job: a process that starts the library, converts
// one hour of A-law to WAV and closes it, against a plain C program doing the
// same reads and writes and against sox. Each is a child process of its own,
// so start-up, close and the loading of the library are all counted; the
// wall time, the CPU time and the peak resident size come from wait4. The
// three run in turn, several times each, and the medians are compared.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

constexpr size_t kBytes = 8000 * 3600;  // one hour of A-law
constexpr int kRuns = 9;
constexpr double kTimeBound = 1.3;  // library job / plain program, wall time

struct Run {
    double wall_ms;
    double cpu_ms;
    long peak_kb;
};

struct Job {
    const char *name;
    std::vector<std::string> argv;
    std::vector<Run> runs;
};

// One run of argv; the process's figures, or wall_ms < 0 when it failed.
Run Spawn(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {-1, 0, 0};
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return {-1, 0, 0};
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0, 0};
    auto ms = [](const timeval &tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            ms(ru.ru_utime) + ms(ru.ru_stime), ru.ru_maxrss};
}

template <class F>
double Median(const std::vector<Run> &runs, F field) {
    std::vector<double> v;
    for (const Run &r : runs) v.push_back(field(r));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Telephone-like bytes: a pseudo-random walk of A-law codes near silence and
// louder, so every table entry is read.
bool WriteSource(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> block(8000);
    uint32_t seed = 2024;
    for (size_t done = 0; done < kBytes; done += block.size()) {
        for (uint8_t &b : block) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) return false;
    }
    return std::fclose(f) == 0;
}

std::string OwnFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace

int main() {
    const std::string bin = OwnFolder();
    char tmpl[] = "/tmp/yr_small_job.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    // The library's log and folders go below the run's folder.
    setenv("YRSOCKET_ROOT", dir.c_str(), 1);
    const std::string src = dir + "/in.al";
    if (!WriteSource(src)) return 1;
    const std::string lib_wav = dir + "/lib.wav", plain_wav = dir + "/plain.wav",
                      sox_wav = dir + "/sox.wav";
    const bool have_sox = std::system("command -v sox >/dev/null 2>&1") == 0;

    std::vector<Job> jobs = {
        {"library job", {bin + "/small_job", src, lib_wav}, {}},
        {"plain C", {bin + "/plain_copy_alaw", src, plain_wav}, {}},
    };
    if (have_sox)
        jobs.push_back({"sox", {"sox", "-t", "al", "-r", "8000", "-c", "1", src, sox_wav}, {}});

    for (int i = 0; i < kRuns; ++i) {
        for (Job &job : jobs) {
            // Every run writes a new file, as the first run of a job would.
            std::filesystem::remove(job.argv.back());
            const Run r = Spawn(job.argv);
            if (r.wall_ms < 0) {
                std::fprintf(stderr, "%s failed\n", job.name);
                return 1;
            }
            job.runs.push_back(r);
        }
    }
    const bool same = yrbench::Slurp(lib_wav) == yrbench::Slurp(plain_wav);

    std::printf("one hour of A-law (%.1f MB) to WAV (%.1f MB), median of %d runs each\n\n",
                kBytes / 1e6, 2 * kBytes / 1e6, kRuns);
    std::printf("%-12s %10s %10s %12s\n", "job", "wall ms", "cpu ms", "peak KiB");
    for (const Job &job : jobs)
        std::printf("%-12s %10.1f %10.1f %12.0f\n", job.name,
                    Median(job.runs, [](const Run &r) { return r.wall_ms; }),
                    Median(job.runs, [](const Run &r) { return r.cpu_ms; }),
                    Median(job.runs, [](const Run &r) { return double(r.peak_kb); }));

    auto wall = [](const Job &j) { return Median(j.runs, [](const Run &r) { return r.wall_ms; }); };
    auto cpu = [](const Job &j) { return Median(j.runs, [](const Run &r) { return r.cpu_ms; }); };
    auto peak = [](const Job &j) {
        return Median(j.runs, [](const Run &r) { return double(r.peak_kb); });
    };
    const double time_ratio = wall(jobs[0]) / wall(jobs[1]);
    std::printf("\nlibrary / plain wall time: %.2f (bound %.2f) %s\n", time_ratio, kTimeBound,
                time_ratio <= kTimeBound ? "within" : "OVER");
    std::printf("library / plain cpu time:  %.2f\n", cpu(jobs[0]) / cpu(jobs[1]));
    if (have_sox) {
        const double peak_ratio = peak(jobs[0]) / peak(jobs[2]);
        std::printf("library / sox peak resident: %.2f (bound 1.00) %s\n", peak_ratio,
                    peak_ratio <= 1.0 ? "within" : "OVER");
    } else {
        std::printf("sox not installed: no peak comparison\n");
    }
    std::printf("library WAV equals the plain program's: %s\n", same ? "yes" : "NO");

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return same ? 0 : 1;
}

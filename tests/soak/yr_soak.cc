// yr_soak: the library under fault load for a while, then a table of checks.
// The soak runs in a child process so that a crash or a hang is seen and
// reported too; the exit status is non-zero when any check fails.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "checks.h"
#include "soak.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: yr_soak [options]\n"
                 "  --seconds S        load and faults for S seconds (60), then a drain\n"
                 "  --terminals N      simulated terminals (300)\n"
                 "  --seed N           seed of the fault schedules and the calls (1)\n"
                 "  --restarts N       YR_CloseSystem + YR_InitializeSystem cycles during the\n"
                 "                     run (2; 6 from 10 minutes on)\n"
                 "  --calls R          calls per second, all terminals (150)\n"
                 "  --events R         line events per terminal and second (1)\n"
                 "  --faults R         faults per terminal and minute (2)\n"
                 "  --keep             keep the scratch folder\n"
                 "  --log              switch the library's log on (with --keep to read it)\n");
}

// Reads each option with the argument after it; only --keep and --log stand alone. An unknown name
// or a missing value returns false, and main() then prints the usage and exits with 2. Text that
// is no number reads as 0, so "--seconds x" fails the range check at the end.
bool Parse(int argc, char **argv, soak::Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep" || a == "--log") {
            (a == "--keep" ? o.keep_files : o.log) = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char *v = argv[++i];
        // Base 0 for the seed takes hexadecimal and octal too: 0x10 is 16 and 010 is 8.
        if (a == "--seconds")
            o.seconds = std::atoi(v);
        else if (a == "--terminals")
            o.terminals = std::atoi(v);
        else if (a == "--seed")
            o.seed = std::strtoull(v, nullptr, 0);
        else if (a == "--restarts")
            o.restarts = std::atoi(v);
        else if (a == "--calls")
            o.calls_per_second = std::atof(v);
        else if (a == "--events")
            o.events_per_second = std::atof(v);
        else if (a == "--faults")
            o.faults_per_minute = std::atof(v);
        else
            return false;
    }
    // Zero events or faults are accepted, which gives a run without them; zero seconds, terminals
    // or calls are not.
    return o.seconds > 0 && o.terminals > 0 && o.terminals <= 300 && o.calls_per_second > 0;
}

int Child(const soak::Options &o) {
    soak::Results r = soak::Run(o);
    auto checks = soak::Checks(o, r);
    auto activity = soak::Activity(r);
    std::printf("yr_soak: %d terminals, %d s, seed %llu\n", o.terminals, o.seconds,
                static_cast<unsigned long long>(o.seed));
    soak::PrintTable(activity);
    std::printf("\n");
    soak::PrintTable(checks);
    return soak::AnyFailed(checks) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    soak::Options o;
    if (!Parse(argc, argv, o)) {
        Usage();
        return 2;
    }
    // Text still buffered at the fork would be in both processes and come out twice.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        int rc = Child(o);
        // _exit() flushes no stdio buffer, so the tables would be lost without this when stdout is
        // a pipe or a file.
        std::fflush(stdout);
        _exit(rc);
    }
    // The drain, the last checks and a close take at most about 90 s more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds + 180);
    int status = 0;
    bool hung = false;
    // WNOHANG returns 0 as long as the child runs. A run of 60 s is given 240 s from the fork.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            // SIGABRT can leave a core of the hung threads; the blocking wait then reaps the
            // child.
            kill(pid, SIGABRT);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    soak::Row row{"no crash, no hang (the soak's own process)", "", "exit 0 or 1",
                  soak::Row::kPass};
    // Asked first, because a child stopped above also counts as signaled and would be shown as a
    // crash.
    if (hung) {
        row.figure = "hung, stopped";
        row.status = soak::Row::kFail;
    } else if (WIFSIGNALED(status)) {
        row.figure = std::string("signal ") + strsignal(WTERMSIG(status));
        row.status = soak::Row::kFail;
    } else {
        int rc = WEXITSTATUS(status);
        row.figure = "exit " + std::to_string(rc);
        // Exit 1 means that a check failed, which the child's table already shows; this row passes
        // and the last line hands the 1 on.
        if (rc != 0 && rc != 1) row.status = soak::Row::kFail;
    }
    soak::PrintTable({row});
    if (row.status == soak::Row::kFail) return 1;
    return WEXITSTATUS(status);
}

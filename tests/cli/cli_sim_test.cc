// yrsim as a process: its flags, with yrctl against it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_util.h"
#include "sim/manifest.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

// Starts yrsim as a child process with various flags and judges it by its output and by what yrctl
// sees of it. Where both must run together, one of them goes into a std::async task with a limited
// run time, and get() waits for its exit before results are judged. Ports lie in 10000 to 18999
// and depend on the process id and the attempt, so test processes running side by side seldom
// meet. An exit code that means a taken port leads to the next of five attempts.
int PortFor(int attempt) {
    // Below the range of the library tests (20000 + pid % 20000) and the ephemeral ports.
    return 10000 + static_cast<int>((getpid() * 13 + attempt * 977) % 9000);
}

// Runs yrsim in the background; retries on other ports while it cannot listen.
struct Sim {
    std::future<Result> run;
    int port = 0;
};

TEST(CliSim, HelpListsTheFlags) {
    RootDir root;
    Result r = RunBinary(YRSIM, {"--help"}, root.path());
    // Unlike yrctl, yrsim prints its help to stderr and exits with 2, the same code as for a bad
    // flag.
    EXPECT_EQ(r.exit, 2);
    for (const char *flag :
         {"--terminals N", "--base-port P", "--listen-to HOST:PORT", "--user U --password P",
          "--recordings DIR", "--event-rate X", "--slow MS", "--silent CMD", "--error CMD",
          "--drop-every S", "--garbage-every S", "--random-faults SEED", "--fault-rate R",
          "--port P", "--count N", "--dial", "--seed-recordings N", "--recording-seconds S",
          "--manifest FILE"})
        EXPECT_NE(r.err.find(flag), std::string::npos) << flag;
    // A command is one byte, so 0x1FF is out of range.
    EXPECT_EQ(RunBinary(YRSIM, {"--silent", "0x1FF"}, root.path()).exit, 2);
}

TEST(CliSim, RecordingsBasePortSilenceAndSummary) {
    RootDir root;
    std::string dir = root.path() + "/recs", data = Pattern(9000, 9);
    // The nested folder checks that the recordings directory is searched in depth and that its
    // paths come out with backslashes.
    WriteFile(dir + "/sub/day/a.pcm", data);
    WriteFile(dir + "/sub/b.pcm", "bb");
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = PortFor(attempt);
        // The lambda captures by reference, which holds because port, dir and root outlive the
        // sim.get() below.
        auto sim = std::async(std::launch::async, [&] {
            return RunBinary(
                YRSIM,
                {"--terminals", "2", "--base-port", std::to_string(port), "--recordings", dir,
                 "--silent", "0x44", "--no-events", "--seconds", "3"},
                root.path());
        });
        // Gives the child time to open its ports. Should it need longer, the yrctl calls below
        // fail to connect.
        std::this_thread::sleep_for(300ms);
        // Terminals started from one base port are 3 ports apart, so the second one is at port +
        // 3.
        std::string second = "127.0.0.2:" + std::to_string(port + 3);
        Result d =
            Yrctl({"download", second, "/sub/day/a.pcm", root.path() + "/a.pcm"}, root.path());
        // The first terminal ignores 0x44, so the identity query alone times out and the other
        // queries still print.
        Result i =
            Yrctl({"info", "127.0.0.2:" + std::to_string(port), "--timeout", "1"}, root.path());
        // Waits for the simulator's 3 seconds to end. Its exit code has to be known before d and i
        // are judged, because without the port they talked to nothing or to a stranger.
        Result s = sim.get();
        if (s.exit == 1) continue;  // a port was taken
        ASSERT_EQ(s.exit, 0) << s.err;
        EXPECT_EQ(d.exit, 0) << d.err;
        EXPECT_EQ(ReadFile(root.path() + "/a.pcm"), data);
        EXPECT_EQ(i.exit, 4) << i.out;
        EXPECT_NE(i.out.find("identity               (failed: exit 4)"), std::string::npos);
        EXPECT_NE(i.out.find("application version    YRSIM 1.0.0"), std::string::npos);
        // Two files were written above, and both must be served.
        EXPECT_NE(s.out.find("serving 2 recordings from " + dir), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("  \\sub\\day\\a.pcm\n"), std::string::npos);
        EXPECT_NE(s.out.find("127.0.0.2:" + std::to_string(port + 3) +
                             " summary: 1 connections, 1 logins (0 refused), "),
                  std::string::npos)
            << s.out;
        EXPECT_NE(s.out.find("127.0.0.2:" + std::to_string(port) + " summary: 1 connections"),
                  std::string::npos);
        EXPECT_NE(s.out.find("(1 not)"), std::string::npos);  // the identity query
        return;
    }
    FAIL() << "no free ports";
}

// Lines of a text, each split at its TABs.
std::vector<std::vector<std::string>> Rows(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        // The extra TAB keeps an empty last field, which getline would otherwise drop: "a\t"
        // becomes "a\t\t" and yields "a" and "". An empty line gives one empty field, so a row has
        // at least one element and row[0] can be read.
        std::istringstream f(line + "\t");
        for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
        out.push_back(fields);
    }
    return out;
}

TEST(CliSim, SeededRecordingsAndTheManifestFollowTheCatalogue) {
    RootDir root;
    std::string dir = root.path() + "/recs", manifest = root.path() + "/manifest.txt";
    std::string data = Pattern(9000, 3);
    WriteFile(dir + "/day/a.pcm", data);
    // This file must not show up in the catalogue; the count of four entries below would become
    // five.
    WriteFile(dir + "/notes.txt", "not a recording");
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = PortFor(attempt);
        auto sim = std::async(std::launch::async, [&] {
            return RunBinary(YRSIM,
                             {"--terminals", "2", "--base-port", std::to_string(port),
                              "--recordings", dir, "--seed-recordings", "3", "--recording-seconds",
                              "1", "--manifest", manifest, "--no-events", "--seconds", "3"},
                             root.path());
        });
        std::this_thread::sleep_for(300ms);
        std::string second = "127.0.0.2:" + std::to_string(port + 3);
        Result q = Yrctl({"query", second, "q.txt"}, root.path());
        // yrctl stores the list under the library root, with the terminal's address in front of
        // the given name. If the query failed, the missing file reads as empty and listed has no
        // rows.
        auto listed = Rows(ReadFile(root.path() + "/c/record/127.0.0.2_q.txt"));
        std::string fetched = root.path() + "/first.pcm";
        // The "?" stands in for a name when the list is too short, so nothing is indexed out of
        // range before the simulator's exit code has been looked at.
        Result d =
            Yrctl({"download", second, listed.empty() ? "?" : listed[0][0], fetched}, root.path());
        // Deletes the second entry, not the one just downloaded, so that the manifest can be
        // checked for both.
        Result x = Yrctl({"delete", second, listed.size() < 2 ? "?" : listed[1][0]}, root.path());
        Result s = sim.get();
        if (s.exit == 1) continue;  // a port was taken
        ASSERT_EQ(s.exit, 0) << s.err;
        ASSERT_EQ(q.exit, 0) << q.err;
        EXPECT_EQ(d.exit, 0) << d.err;
        EXPECT_EQ(x.exit, 0) << x.err;

        // The seeded three, oldest first, then the served recording (started now).
        ASSERT_EQ(listed.size(), 4u);
        // One second is 8000 bytes here, which ties the columns for length and size together. The
        // fourth column is 0, 1 and 2 for the three seeded entries.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(listed[i][2], "1");
            EXPECT_EQ(listed[i][7], "8000");
            EXPECT_EQ(listed[i][3], std::to_string(i % 4));
        }
        EXPECT_EQ(listed[3][0], "\\day\\a.pcm");
        // The brackets make the empty sixth field visible. 9000 bytes is 1.125 seconds at 8000
        // bytes a second and is listed as 1.
        EXPECT_EQ(listed[3][2] + " " + listed[3][3] + " " + listed[3][4] + " [" + listed[3][5] +
                      "] " + listed[3][6] + " " + listed[3][7],
                  "1 0 in [] alaw 9000");

        // Both terminals, each under its own identity; the deletion is gone from it.
        std::string key = "127.0.0.2:" + std::to_string(port + 3) + " listening";
        // The start-up line of the second terminal ends with its identity, which is the text after
        // the last space.
        size_t at = s.out.find(key);
        ASSERT_NE(at, std::string::npos) << s.out;
        std::string line = s.out.substr(at, s.out.find('\n', at) - at);
        std::string identity = line.substr(line.rfind(' ') + 1);
        auto rows = Rows(ReadFile(manifest));
        // The first terminal keeps all four recordings and the second has lost one.
        EXPECT_EQ(rows.size(), 4u + 3u);
        std::map<std::string, std::vector<std::string>> mine;
        // Keeps the second terminal's rows, keyed by path. A row holds the identity, the path, the
        // size and the SHA-256 digest.
        for (const auto &r : rows)
            if (r[0] == identity) mine[r[1]] = r;
        EXPECT_EQ(mine.size(), 3u);
        EXPECT_EQ(mine.count(listed[1][0]), 0u);
        // Must be an ASSERT: operator[] on a missing key would insert an empty row, and the index
        // into it below would be out of range.
        ASSERT_EQ(mine.count(listed[0][0]), 1u);
        const std::string got = ReadFile(fetched);
        EXPECT_EQ(mine[listed[0][0]][2], std::to_string(got.size()));
        EXPECT_EQ(mine[listed[0][0]][3], yrsim::Sha256Hex(Bytes(got)));
        ASSERT_EQ(mine.count("\\day\\a.pcm"), 1u);
        EXPECT_EQ(mine["\\day\\a.pcm"][3], yrsim::Sha256Hex(Bytes(data)));
        // A finished run must leave no temporary file beside the manifest.
        EXPECT_FALSE(std::filesystem::exists(manifest + ".tmp"));
        return;
    }
    FAIL() << "no free ports";
}

// Whether something listens on the port: a bind of our own is refused then.
bool WaitListening(int port, std::chrono::milliseconds most) {
    auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address means all interfaces, so a listener on any local address makes the
        // bind fail. SO_REUSEADDR is not set, as it could change that answer.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool taken = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
        // The probe socket has to be closed before the pause, or it would itself keep the port
        // from the program being waited for.
        close(fd);
        if (taken) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(CliSim, ListenToDialsALibraryInListenMode) {
    RootDir root;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The added 10 gives this test ports of its own. With the process id part at 0, attempt 0
        // yields 10000 and attempt 10 yields 10770, from 9770 % 9000.
        int port = PortFor(attempt + 10);
        auto ev = std::async(std::launch::async, [&] {
            return Yrctl(
                {"events", "--listen", std::to_string(port), "--count", "1", "--seconds", "8"},
                root.path());
        });
        // The library listens once yrctl has started it: slow under the sanitizers.
        if (!WaitListening(port, 10000ms)) {
            // Lets this yrctl finish before the next attempt starts another one on a new port.
            ev.get();
            continue;
        }
        // Here the roles are reversed: yrctl is the listening side and the simulator connects to
        // it. The first event ends yrctl through --count 1, and --seconds 8 bounds the wait if
        // none comes.
        Result s = RunBinary(YRSIM,
                             {"--listen-to", "127.0.0.1:" + std::to_string(port), "--listen-base",
                              "127.0.0.6", "--no-events", "--seconds", "2"},
                             root.path());
        Result e = ev.get();
        if (e.exit == 2) continue;  // the port was taken
        EXPECT_EQ(s.exit, 0) << s.err;
        ASSERT_EQ(e.exit, 0) << e.err;
        EXPECT_NE(e.out.find("YR_SOCKET_ON_CONNECT"), std::string::npos) << e.out;
        EXPECT_NE(e.out.find("YRSIM-0000000000001"), std::string::npos) << e.out;
        EXPECT_NE(s.out.find("dialling 127.0.0.1:" + std::to_string(port)), std::string::npos);
        return;
    }
    FAIL() << "no free ports";
}

TEST(CliSim, DropAndGarbageFaults) {
    RootDir root;
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = PortFor(attempt + 20);
        // With 1 and 0.7 seconds between faults, both kinds have room to occur more than once in a
        // 3 second run, while yrctl watches for 2 of them.
        auto sim = std::async(std::launch::async, [&] {
            return RunBinary(
                YRSIM,
                {"--port", std::to_string(port), "--listen-base", "127.0.0.7", "--no-events",
                 "--drop-every", "1", "--garbage-every", "0.7", "--seconds", "3"},
                root.path());
        });
        std::this_thread::sleep_for(300ms);
        Result e =
            Yrctl({"events", "127.0.0.7:" + std::to_string(port), "--seconds", "2"}, root.path());
        Result s = sim.get();
        if (s.exit == 1) continue;
        EXPECT_EQ(s.exit, 0);
        EXPECT_NE(s.out.find("fault: connection reset"), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("fault: 32 bytes of garbage sent"), std::string::npos) << s.out;
        EXPECT_NE(e.out.find("YR_SOCKET_DIS_CONNECT"), std::string::npos) << e.out;
        return;
    }
    FAIL() << "no free ports";
}

// The fault lines of a run, in order.
std::vector<std::string> FaultLines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find(" fault: ") != std::string::npos) lines.push_back(line);
    return lines;
}

TEST(CliSim, RandomFaultsRepeatWithTheirSeed) {
    RootDir root;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The three runs share one port, so a line that names an endpoint cannot differ for that
        // reason.
        const std::string port = std::to_string(PortFor(attempt + 40));
        auto run = [&](const char *seed) {
            return RunBinary(
                YRSIM,
                {"--port", port, "--listen-base", "127.0.0.9", "--terminals", "3", "--no-events",
                 "--random-faults", seed, "--fault-rate", "300", "--seconds", "2"},
                root.path());
        };
        // The initialisers run in order and each waits for its process to end, so the port is free
        // again for the next run.
        Result a = run("11"), b = run("11"), c = run("12");
        if (a.exit == 1 || b.exit == 1 || c.exit == 1) continue;
        auto fa = FaultLines(a.out), fb = FaultLines(b.out), fc = FaultLines(c.out);
        // The last fault may fall either side of the end.
        size_t n = std::min(fa.size(), fb.size());
        // At least ten common lines are required; two empty lists would be equal and prove
        // nothing.
        ASSERT_GE(n, 10u) << a.out;
        EXPECT_EQ(std::vector<std::string>(fa.begin(), fa.begin() + static_cast<long>(n)),
                  std::vector<std::string>(fb.begin(), fb.begin() + static_cast<long>(n)));
        // Another seed must give another sequence, or equal runs could simply mean that the seed
        // is ignored. The min keeps the range inside fc when that run had fewer faults.
        EXPECT_NE(std::vector<std::string>(fa.begin(), fa.begin() + static_cast<long>(n)),
                  std::vector<std::string>(fc.begin(), fc.begin() + std::min(fc.size(), n)));
        return;
    }
    FAIL() << "no free ports";
}

}  // namespace
}  // namespace clitest

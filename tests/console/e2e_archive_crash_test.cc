// The archive survives a crash: yrconsole killed with SIGKILL in the middle of
// a download, started again on the same data folder, ends with every
// recording of the terminals indexed exactly once, each file's SHA-256 the
// one the simulator's manifest gives.
#include <gtest/gtest.h>

#include "archive_check.h"

namespace {

using namespace e2e;

TEST(ConsoleEndToEnd, ArchiveResumesAfterAKillMidDownload) {
    if (std::string(YRC_CONSOLE).empty()) GTEST_SKIP() << "built without yrconsole";
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const fs::path manifest = dir.path() / "manifest.tsv";
    // In-band transfers only, each answer a little late, so a download of a
    // recording takes long enough to be caught half done; no new calls, so
    // the manifest names every recording there will be.
    Sim sim = StartSim(
        YRC_SIM, dir.path(), 2,
        {"--no-events", "--no-ftp", "--slow", "2", "--seed-recordings", "4", "--recording-seconds",
         "30", "--manifest", manifest.string(), "--seconds", "120"});
    ASSERT_TRUE(sim.child);
    std::map<Key, std::string> want;
    for (int i = 0; i < 100 && want.size() < 8; ++i, std::this_thread::sleep_for(20ms))
        want = ReadManifest(manifest);
    ASSERT_EQ(want.size(), 8u) << ReadFile(manifest);

    const fs::path data = dir.path() / "data";
    const std::vector<std::string> args{"--data",     data.string(),
                                        "--terminal", sim.Host(0) + ":" + std::to_string(sim.port),
                                        "--terminal", sim.Host(1) + ":" + std::to_string(sim.port)};
    // Killed well into a file, so the resume has a real part to go on from.
    constexpr uintmax_t kPartAtLeast = 32 * 1024;
    fs::path part;
    uintmax_t part_size = 0;
    {
        Console first = StartConsole(YRC_CONSOLE, dir.path(), args, "crash-test", "first");
        ASSERT_TRUE(first.child);
        auto end = std::chrono::steady_clock::now() + 20s;
        while (part.empty() && std::chrono::steady_clock::now() < end) {
            for (const auto &p : PartFiles(data / "archive")) {
                std::error_code ec;
                uintmax_t n = fs::file_size(p, ec);
                if (!ec && n >= kPartAtLeast) {
                    part = p;
                    part_size = n;
                    break;
                }
            }
            if (part.empty()) std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(part.empty()) << "no download was caught half done";
        first.child->Signal(SIGKILL);
        ASSERT_TRUE(first.child->Wait(5s));
    }
    // What the kill left: a partial file, and the index does not hold it.
    std::string error;
    const fs::path db = data / "index.sqlite";
    for (const Row &r : IndexRows(db, &error))
        EXPECT_NE(fs::path(r.path).filename(), part.stem()) << "indexed before it was whole";
    ASSERT_TRUE(fs::exists(part)) << part;
    EXPECT_GE(fs::file_size(part), part_size);

    Console second = StartConsole(YRC_CONSOLE, dir.path(), args, "crash-test", "second");
    ASSERT_TRUE(second.child);
    auto end = std::chrono::steady_clock::now() + 40s;
    while (Count(db, "recordings") < static_cast<int64_t>(want.size()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    // A moment more: nothing may be fetched or indexed twice.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(second.child->Stop(), 0) << second.child->Stderr();

    std::vector<Row> rows = IndexRows(db, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(rows.size(), want.size());
    EXPECT_EQ(ArchiveProblems(data, rows, want), std::vector<std::string>{});
    EXPECT_EQ(Count(db, "pending"), 0);
    EXPECT_TRUE(PartFiles(data / "archive").empty()) << "partial files left";
}

}  // namespace

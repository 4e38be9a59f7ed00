// Terminals that dial in: yrconsole --listen, yrsim --dial. They appear on
// the board under their own identities, connected, and their recordings end
// up in the archive with the manifest's SHA-256.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive_check.h"

namespace {

using namespace e2e;
using nlohmann::json;

TEST(ConsoleEndToEnd, TerminalsThatDialInAreShownAndArchived) {
    if (std::string(YRC_CONSOLE).empty()) GTEST_SKIP() << "built without yrconsole";
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const fs::path data = dir.path() / "data";
    // The listening ports P and P + 2 (and P + 1 for fast data), below the
    // ephemeral range; another try when the console cannot listen there.
    std::mt19937 rng(std::random_device{}());
    Console con;
    int listen = 0;
    for (int attempt = 0; attempt < 4 && !con.child; ++attempt) {
        listen = 30000 + 3 * static_cast<int>(rng() % 1000);
        con =
            StartConsole(YRC_CONSOLE, dir.path(),
                         {"--data", data.string(), "--listen", std::to_string(listen)}, "dial-in");
    }
    ASSERT_TRUE(con.child) << ReadFile(dir.path() / "dial-in.err");
    const fs::path manifest = dir.path() / "manifest.tsv";
    Sim sim = StartSimDialling(YRC_SIM, dir.path(), 2, "127.0.0.1:" + std::to_string(listen),
                               {"--no-events", "--seed-recordings", "3", "--recording-seconds", "2",
                                "--manifest", manifest.string(), "--seconds", "60"});
    ASSERT_TRUE(sim.child) << ReadFile(dir.path() / "yrsim.out");

    Session s(con.port);
    ASSERT_TRUE(s.Login("dial-in"));
    std::set<std::string> shown;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (shown.size() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        auto r = s.Get("/api/terminals");
        ASSERT_TRUE(r && r->status == 200);
        shown.clear();
        for (const auto &t : json::parse(r->body))
            if (t.value("connected", false)) shown.insert(t.value("identity", ""));
    }
    EXPECT_EQ(shown, std::set<std::string>(sim.identities.begin(), sim.identities.end()));

    std::map<Key, std::string> want = ReadManifest(manifest);
    ASSERT_EQ(want.size(), 6u);
    const fs::path db = data / "index.sqlite";
    end = std::chrono::steady_clock::now() + 15s;
    while (Count(db, "recordings") < 6 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(con.child->Stop(), 0) << con.child->Stderr();
    std::string error;
    std::vector<Row> rows = IndexRows(db, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(rows.size(), want.size());
    EXPECT_EQ(ArchiveProblems(data, rows, want), std::vector<std::string>{});
}

}  // namespace

// The archive survives a crash: yrconsole killed with SIGKILL in the middle of
// a download, started again on the same data folder, ends with every
// recording of the terminals indexed exactly once, each file's SHA-256 the
// one the simulator's manifest gives.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <sstream>

#include "e2e_process.h"
#include "sim_manifest.h"

// Built without a yrconsole binary, these tests skip.
#ifndef YRC_CONSOLE
#define YRC_CONSOLE ""
#endif

namespace {

using namespace e2e;

std::string Sha256Hex(const std::string &bytes) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    char hex[2 * sizeof h + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    return hex;
}

struct Row {
    std::string terminal, remote, sha256, path;
    int64_t size = 0;
};

// The index as another reader sees it (WAL: while the console writes).
std::vector<Row> IndexRows(const fs::path &db_path, std::string *error) {
    std::vector<Row> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT terminal, remote, sha256, path, size FROM recordings", -1,
                           &st, nullptr) == SQLITE_OK) {
        auto text = [&](int i) {
            auto p = sqlite3_column_text(st, i);
            return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
        };
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({text(0), text(1), text(2), text(3), sqlite3_column_int64(st, 4)});
    } else {
        *error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

int64_t Count(const fs::path &db_path, const char *table) {
    sqlite3 *db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt *st = nullptr;
        std::string q = std::string("SELECT count(*) FROM ") + table;
        if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

std::vector<fs::path> PartFiles(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->path().extension() == ".part" && it->is_regular_file(ec)) out.push_back(it->path());
    return out;
}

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
    std::set<Key> once;
    for (const Row &r : rows) {
        Key k{r.terminal, r.remote};
        EXPECT_TRUE(once.insert(k).second) << r.remote << " indexed twice";
        auto it = want.find(k);
        ASSERT_NE(it, want.end()) << r.terminal << " " << r.remote << " is in no manifest";
        EXPECT_EQ(r.sha256, it->second) << r.remote;
        fs::path file = fs::path(r.path).is_absolute() ? fs::path(r.path) : data / r.path;
        std::string bytes = ReadFile(file);
        EXPECT_EQ(bytes.size(), static_cast<size_t>(r.size)) << file;
        EXPECT_EQ(Sha256Hex(bytes), it->second) << file << " differs from the terminal's file";
    }
    EXPECT_EQ(Count(db, "pending"), 0);
    EXPECT_TRUE(PartFiles(data / "archive").empty()) << "partial files left";
}

}  // namespace

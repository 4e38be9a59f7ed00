// The archive index at a million recordings: how long the searches the page
// makes take, against the 20 ms a search may cost.
//
//   console_index_bench [rows]     (default 1000000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_index.h"

namespace {

using yrconsole::SearchQuery;
using yrconsole::SqliteIndex;

// Held against the median of the repeated runs; the worst run is printed beside it but doesn't
// decide the verdict.
constexpr double kBoundMs = 20.0;
constexpr int64_t kYearStart = 1767225600;  // 2026-01-01 UTC
// Row i belongs to terminal i % 50, so the default million rows give each terminal 20,000.
constexpr int kTerminals = 50;

// Rows spread over one year, 50 terminals, 16 lines, 9-digit numbers.
bool Fill(const std::string &path, int rows) {
    // Fill writes through a connection of its own and creates no tables, so the schema must
    // already be in the file at path.
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // One transaction round all the inserts; without it SQLite would commit each row on its own,
    // and filling would take far longer.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO recordings(terminal, remote, line, start, duration, "
                       "direction, number, format, size, sha256, path) VALUES "
                       "(?1, ?2, ?3, ?4, 60, 'in', ?5, 'alaw', 480000, ?6, ?7)",
                       -1, &s, nullptr);
    // A fixed seed makes every run search the same rows. It must not be zero: xorshift would then
    // yield nothing but zeros.
    uint64_t x = 88172645463325252ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    const std::string sha(64, 'a');
    for (int i = 0; i < rows; ++i) {
        std::string terminal = "YRSIM-" + std::to_string(1000000000000 + i % kTerminals);
        std::string remote = "\\rec\\" + std::to_string(i) + ".pcm";
        // The remainder is at most 899999999, so the sum stays between 100000000 and 999999999:
        // nine digits, never a leading zero.
        std::string number = std::to_string(100000000 + next() % 900000000);
        // Starts are drawn at random within the 365 days, so the order of insertion is not the
        // order of time.
        int64_t start = kYearStart + static_cast<int64_t>(next() % (365 * 86400));
        sqlite3_bind_text(s, 1, terminal.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, remote.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, static_cast<int>(next() % 16));
        sqlite3_bind_int64(s, 4, start);
        sqlite3_bind_text(s, 5, number.c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_STATIC spares a copy per row, as sha outlives the statement; the strings built
        // inside the loop are bound as SQLITE_TRANSIENT.
        sqlite3_bind_text(s, 6, sha.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 7, remote.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) return false;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // The full-text index is rebuilt from the recordings in one go, inside the same transaction,
    // so the rows and their index are committed together.
    bool ok = sqlite3_exec(db, "INSERT INTO numbers(numbers) VALUES('rebuild')", nullptr, nullptr,
                           nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Gathers the statistics the query planner chooses indexes by; the plans and timings below
    // depend on them.
    sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

struct Timing {
    double median_ms, worst_ms;
    size_t rows;
};

// Runs the same search again and again and sorts the times. With 30 runs the median is ms[15], the
// upper of the two middle values; rows comes from the last run.
Timing Measure(SqliteIndex &ix, const SearchQuery &q, int runs = 30) {
    std::vector<double> ms;
    size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        // The time covers building the result and freeing it too, since the temporary dies at the
        // end of this statement.
        rows = ix.Search(q).size();
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back(), rows};
}

}  // namespace

int main(int argc, char **argv) {
    int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // The process id keeps two benches running at once out of each other's folder.
    std::string dir =
        (std::filesystem::temp_directory_path() / ("yrc-index-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    std::string path = dir + "/index.sqlite", error;
    {
        // Opened to put the schema in place, then closed at the end of this block, before Fill
        // opens the file itself.
        auto ix = SqliteIndex::Open(path, &error);
        if (!ix) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    auto t0 = std::chrono::steady_clock::now();
    if (!Fill(path, rows)) {
        std::fprintf(stderr, "filling the index failed\n");
        return 1;
    }
    double fill_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto ix = SqliteIndex::Open(path, &error);
    std::printf("index of %d recordings (%d terminals, one year), filled in %.1f s\n\n", rows,
                kTerminals, fill_s);
    std::printf("%-44s %6s %10s %10s %8s %7s\n", "search", "rows", "median ms", "worst ms",
                "bound ms", "ratio");

    // 151 days are January to May of a common year (31 + 28 + 31 + 30 + 31), so june is the first
    // of June.
    const int64_t day = 86400, june = kYearStart + 151 * day;
    struct Row {
        const char *what;
        SearchQuery q;
    } table[] = {
        {"newest 100, no filter", {}},
        {"one day, number part \"123\"", {june, june + day, "", -1, "123", 100, 0}},
        {"one week, number part \"4567\"", {june, june + 7 * day, "", -1, "4567", 100, 0}},
        {"whole year, number part \"98765\"", {0, INT64_MAX, "", -1, "98765", 100, 0}},
        {"whole year, number part \"123\"", {0, INT64_MAX, "", -1, "123", 100, 0}},
        {"whole year, number part \"123\", 1000 rows", {0, INT64_MAX, "", -1, "123", 1000, 0}},
        {"whole year, number part \"1234\", 1000 rows", {0, INT64_MAX, "", -1, "1234", 1000, 0}},
        {"one month, one terminal",
         {june, june + 30 * day, "YRSIM-" + std::to_string(1000000000007), -1, "", 100, 0}},
        {"one month, one terminal, line 3",
         {june, june + 30 * day, "YRSIM-" + std::to_string(1000000000007), 3, "", 100, 0}},
        {"one day, 1000 rows", {june, june + day, "", -1, "", 1000, 0}},
    };
    int worse = 0;
    std::string plans;
    for (Row &r : table) {
        // Plans are collected here and printed after the table, so they don't break up its rows.
        plans += std::string(r.what) + ":\n" + ix->Plan(r.q);
        Timing t = Measure(*ix, r.q);
        double ratio = t.median_ms / kBoundMs;
        if (ratio > 1) ++worse;
        std::printf("%-44s %6zu %10.3f %10.3f %8.1f %7.3f\n", r.what, t.rows, t.median_ms,
                    t.worst_ms, kBoundMs, ratio);
    }
    // Paging deep into one day: each page bound by the last id of the one before.
    SearchQuery page{june, june + day, "", -1, "", 100, 0};
    std::vector<double> ms;
    // A million rows over 365 days make about 2,740 a day, enough for 20 full pages of 100; with a
    // smaller index the loop ends at the first empty page.
    for (int i = 0; i < 20; ++i) {
        auto a = std::chrono::steady_clock::now();
        auto got = ix->Search(page);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                         .count());
        if (got.empty()) break;
        page.before_id = got.back().id;
    }
    // ms can't be empty here: a page's time is stored before the check that may leave the loop.
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %6d %10.3f %10.3f %8.1f %7.3f\n", "one day, 20 pages of 100 (per page)", 100,
                ms[ms.size() / 2], ms.back(), kBoundMs, ms[ms.size() / 2] / kBoundMs);
    std::printf("\nquery plans (EXPLAIN QUERY PLAN):\n%s", plans.c_str());
    // Closes the database before its folder is deleted.
    ix.reset();
    std::filesystem::remove_all(dir);
    std::printf("\n%s\n",
                worse ? "SOME SEARCHES ARE OVER THE BOUND" : "every search within the bound");
    // 2 means a search in the table was over the bound; 1 is kept for a failed set-up.
    return worse ? 2 : 0;
}

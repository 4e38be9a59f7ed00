// Searching the archive: an index of generated rows (a year of calls of 300
// terminals), then time-range + number queries through yrconsole's HTTP API
// as the page makes them. Bound: the same query on the same index straight
// through SQLite in this process. Target: p99 below 20 ms. Then the page's
// first paint in Chromium (bench/console_paint.mjs), target below 1 s.
//
//   console_search_bench [rows=1000000] [queries=500]
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "e2e_process.h"
#include "percentiles.h"

namespace {

using namespace e2e;
using nlohmann::json;

// Both constants are in seconds, and the year is 31,536,000 of them. Fill draws start times from
// this span and main picks its query days inside it, so changing one value shifts rows and queries
// together.
constexpr int64_t kYearStart = 1766534400;  // 2025-12-24 00:00 UTC
constexpr int64_t kYear = 365 * 86400;
constexpr int kTerminals = 300;

double Ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The number is padded to 13 digits, so terminal 0 becomes YRSIM-0000000000001. That makes 19
// characters, well within the buffer.
std::string Identity(int t) {
    char id[32];
    std::snprintf(id, sizeof id, "YRSIM-%013d", t + 1);
    return id;
}

// Adds `rows` recordings to the console's own index, in one transaction.
bool Fill(const fs::path &db_path, int rows, std::string *error) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return *error = sqlite3_errmsg(db), false;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    const char *sql =
        "INSERT INTO recordings(terminal, remote, line, start, duration, direction, number, "
        "format, size, sha256, path) VALUES(?,?,?,?,?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    // The fixed seed gives the same rows on every run with the same count, so two runs can be
    // compared. Adding or reordering a draw below changes the rows that follow it.
    std::mt19937_64 rng(42);
    const std::string sha(64, 'a');
    bool ok = true;
    for (int i = 0; i < rows && ok; ++i) {
        const int t = static_cast<int>(rng() % kTerminals), line = static_cast<int>(rng() % 16);
        const int64_t start = kYearStart + static_cast<int64_t>(rng() % kYear);
        const int seconds = 5 + static_cast<int>(rng() % 600);
        char remote[64], number[16];
        std::snprintf(remote, sizeof remote, "\\rec\\%lld\\%02d_%d.pcm",
                      static_cast<long long>(start / 86400), line, i);
        std::snprintf(number, sizeof number, "0%09llu",
                      static_cast<unsigned long long>(rng() % 1000000000ULL));
        const std::string id = Identity(t);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, needed for the strings that live
        // for one iteration. The literals and the hash outlive the statement, so they are bound as
        // SQLITE_STATIC without a copy.
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, remote, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, line);
        sqlite3_bind_int64(st, 4, start);
        sqlite3_bind_int(st, 5, seconds);
        sqlite3_bind_text(st, 6, i % 3 ? "in" : "out", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, number, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, "alaw", -1, SQLITE_STATIC);
        // The size follows from the duration at 8000 bytes a second: a call of 5 s, the shortest
        // drawn, is 40000 bytes.
        sqlite3_bind_int64(st, 9, int64_t{8000} * seconds);
        sqlite3_bind_text(st, 10, sha.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 11, remote, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        if (!ok) *error = sqlite3_errmsg(db);
        sqlite3_reset(st);
    }
    // The statement has to go before the close, which sqlite3_close refuses while one is still
    // open. After a failed row the COMMIT is skipped and closing rolls the transaction back, so
    // the index gets the whole set or nothing.
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Query {
    int64_t from, to;
    std::string number;
};

// The query the API answers, straight on the index: newest first, 100 rows.
double DirectMs(sqlite3 *db, const Query &q, size_t *rows) {
    // The clock covers preparing, stepping and finalizing, so the bound is the whole cost of one
    // statement. Rows are counted but their columns are not read.
    auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, terminal, line, start, duration, direction, number, format, "
                       "size, sha256, remote FROM recordings WHERE start >= ? AND start <= ? AND "
                       "instr(number, ?) > 0 ORDER BY start DESC, id DESC LIMIT 100",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, q.from);
    sqlite3_bind_int64(st, 2, q.to);
    sqlite3_bind_text(st, 3, q.number.c_str(), -1, SQLITE_TRANSIENT);
    *rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++*rows;
    sqlite3_finalize(st);
    return Ms(t0);
}

}  // namespace

int main(int argc, char **argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 500;
    constexpr double kTargetP99Ms = 20, kTargetPaintMs = 1000;
    TempDir dir;
    const fs::path data = dir.path() / "data", db = data / "index.sqlite";
    const std::vector<std::string> args{"--data", data.string(), "--no-archive"};
    // The console makes its index; the rows go into it while it is stopped.
    {
        // Fill only inserts, so this first run has to create the recordings table. Stopping it
        // before the fill leaves this process as the only writer.
        Console first = StartConsole(YRC_CONSOLE, dir.path(), args, "bench", "first");
        if (!first.child) return std::fprintf(stderr, "yrconsole did not start\n"), 1;
        first.child->Stop();
    }
    std::string error;
    auto t0 = std::chrono::steady_clock::now();
    if (!Fill(db, rows, &error)) return std::fprintf(stderr, "filling: %s\n", error.c_str()), 1;
    // Fill has closed its connection by now, which moves the write-ahead log into the main file.
    // The size printed therefore includes the new rows.
    std::printf("index: %d rows generated in %.1f s, %.0f MB\n", rows, Ms(t0) / 1e3,
                static_cast<double>(fs::file_size(db)) / 1e6);

    Console con = StartConsole(YRC_CONSOLE, dir.path(), args, "bench");
    if (!con.child) return std::fprintf(stderr, "yrconsole did not start\n"), 1;
    Session s(con.port);
    if (!s.Login("bench")) return std::fprintf(stderr, "login refused\n"), 1;

    // A day of the year and three digits of a number: about 1/365 x 2.7 % of
    // the rows match, so a query looks at a day's rows and returns a few.
    std::mt19937_64 rng(7);
    std::vector<Query> qs;
    for (int i = 0; i < queries; ++i) {
        // Starts are drawn up to one day before the end of the year, so the day asked for stays
        // inside the generated span. With a million rows a day holds about 2740 of them.
        int64_t from = kYearStart + static_cast<int64_t>(rng() % (kYear - 86400));
        qs.push_back({from, from + 86400, std::to_string(100 + rng() % 900)});
    }
    std::vector<double> api, direct;
    size_t api_rows = 0, direct_rows = 0;
    for (const Query &q : qs) {
        auto q0 = std::chrono::steady_clock::now();
        auto r = s.Get("/api/recordings?from=" + std::to_string(q.from) +
                       "&to=" + std::to_string(q.to) + "&number=" + q.number + "&limit=100");
        // The time is taken before the status check and the JSON parsing, so the figure is the
        // HTTP exchange alone. The limit of 100 is the one in DirectMs; without the same limit the
        // two row totals could not be compared.
        api.push_back(Ms(q0));
        if (!r || r->status != 200)
            return std::fprintf(stderr, "query failed: %d\n", r ? r->status : -1), 1;
        api_rows += json::parse(r->body)["recordings"].size();
    }
    sqlite3 *direct_db = nullptr;
    // The console is still running on this index. The connection is read-only, and write-ahead
    // logging lets it read beside the other process.
    sqlite3_open_v2(db.c_str(), &direct_db, SQLITE_OPEN_READONLY, nullptr);
    for (const Query &q : qs) {
        size_t n = 0;
        direct.push_back(DirectMs(direct_db, q, &n));
        direct_rows += n;
    }
    sqlite3_close(direct_db);
    auto a = yrbench::SpreadOf(api), d = yrbench::SpreadOf(direct);
    std::printf("%d queries, a day and 3 digits each: %zu rows through the API, %zu directly\n",
                queries, api_rows, direct_rows);
    std::printf("\n| figure | median | p99 | max |\n|---|---|---|---|\n");
    std::printf("| GET /api/recordings | %.2f ms | %.2f ms | %.2f ms |\n", a.p50, a.p99, a.max);
    std::printf("| the same query in SQLite, in-process (bound) | %.2f ms | %.2f ms | %.2f ms |\n",
                d.p50, d.p99, d.max);
    std::printf("| ratio | %.1fx | %.1fx | |\n", a.p50 / d.p50, a.p99 / d.p99);
    std::printf("\ntarget: p99 < %.0f ms: %s\n", kTargetP99Ms,
                a.p99 < kTargetP99Ms ? "met" : "NOT met");
    // A fast answer that leaves rows out is no answer.
    if (api_rows != direct_rows) {
        std::printf("the API found %zu rows where SQLite finds %zu: FAILED\n", api_rows,
                    direct_rows);
        return 1;
    }

    // The page's first paint, by the browser harness of the tests.
    std::string cmd = std::string("node ") + YRC_SOURCE_DIR + "/bench/console_paint.mjs " +
                      "http://127.0.0.1:" + std::to_string(con.port) + "/ 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    // Only the first line is parsed, and with exceptions off bad input gives a discarded value
    // that is not an object. Since the command sends stderr into the same pipe, the other branch
    // can print why node gave no figure.
    json paint = json::parse(out.substr(0, out.find('\n')), nullptr, false);
    if (paint.is_object() && paint.contains("console_ms")) {
        double c = paint["console_ms"]["median"], b = paint["plain_ms"]["median"];
        std::printf("\n| first contentful paint, median of 5 loads | ms |\n|---|---|\n");
        std::printf(
            "| yrconsole's page | %.0f |\n| a one-line page served by node (bound) | %.0f |\n", c,
            b);
        std::printf("| ratio | %.1fx |\n\ntarget: < %.0f ms: %s\n", c / b, kTargetPaintMs,
                    c < kTargetPaintMs ? "met" : "NOT met");
    } else {
        std::printf("\nfirst paint not measured: %s\n", out.c_str());
    }
    // The exit code depends on the row totals and on a clean stop of the console. A missed time
    // target or an unmeasured paint is only printed.
    return con.child->Stop() == 0 ? 0 : 1;
}

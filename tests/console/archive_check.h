// The console's archive as seen from outside: its index read by SQLite
// beside the running console (WAL), its files, and what differs from the
// simulator's manifest.
#pragma once

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_process.h"
#include "sha256_hex.h"
#include "sim_manifest.h"

namespace e2e {

using consoletest::Sha256Hex;

struct Row {
    std::string terminal, remote, sha256, path;
    int64_t size = 0;
};

// The index as another reader sees it (WAL: while the console writes).
inline std::vector<Row> IndexRows(const fs::path &db_path, std::string *error) {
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

inline int64_t Count(const fs::path &db_path, const char *table) {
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

inline std::vector<fs::path> PartFiles(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->path().extension() == ".part" && it->is_regular_file(ec)) out.push_back(it->path());
    return out;
}

// What is wrong with the indexed `rows` against the manifest: a recording
// indexed twice, one the terminals never had, a file whose size or SHA-256
// is not the one the index or the manifest gives. Empty when all is well.
inline std::vector<std::string> ArchiveProblems(const fs::path &data, const std::vector<Row> &rows,
                                                const std::map<Key, std::string> &want) {
    std::vector<std::string> out;
    std::set<Key> once;
    for (const Row &r : rows) {
        Key k{r.terminal, r.remote};
        if (!once.insert(k).second) out.push_back(r.remote + " indexed twice");
        auto it = want.find(k);
        if (it == want.end()) {
            out.push_back(r.terminal + " " + r.remote + " is in no manifest");
            continue;
        }
        if (r.sha256 != it->second) out.push_back(r.remote + ": the index has another SHA-256");
        fs::path file = fs::path(r.path).is_absolute() ? fs::path(r.path) : data / r.path;
        std::string bytes = ReadFile(file);
        if (bytes.size() != static_cast<size_t>(r.size))
            out.push_back(file.string() + ": " + std::to_string(bytes.size()) + " bytes, indexed " +
                          std::to_string(r.size));
        if (Sha256Hex(bytes) != it->second)
            out.push_back(file.string() + " differs from the terminal's file");
    }
    return out;
}

}  // namespace e2e

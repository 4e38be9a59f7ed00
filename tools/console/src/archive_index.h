// The index store in SQLite: one console's index in one file (also a fleet
// node's outbox while PostgreSQL is away). Numbers are searched by their
// trigrams (FTS5) when few recordings hold the piece.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "index_store.h"

namespace yrconsole {

class SqliteIndex : public IndexStore {
  public:
    static constexpr int kSchemaVersion = 1;
    // A piece of a number in this many recordings or more is never looked up
    // by its trigrams; below, when reading its matches costs less than the
    // walk through the time range would (a match read by rowid costs about
    // kMatchCost index entries of the walk).
    static constexpr int kMatchCount = 20000;
    static constexpr double kMatchCost = 5.0;

    // Opens (or makes) the index; nullptr with a reason in *error, also for
    // an index of a newer schema than this program knows.
    static std::unique_ptr<SqliteIndex> Open(const std::string &path, std::string *error);
    ~SqliteIndex() override;

    bool Indexed(const std::string &terminal, const std::string &remote) override;
    bool PathTaken(const std::string &path) override;
    bool AddPending(const std::string &terminal, const CatalogueEntry &e) override;
    int AddPending(const std::string &terminal,
                   const std::vector<CatalogueEntry> &entries) override;
    std::vector<CatalogueEntry> Pending(const std::string &terminal) override;
    void RemovePending(const std::string &terminal, const std::string &remote) override;
    int64_t Insert(const RecordingRow &r) override;

    std::vector<RecordingRow> Search(const SearchQuery &q) override;
    // How SQLite would run that search (EXPLAIN QUERY PLAN), line by line.
    std::string Plan(const SearchQuery &q);
    std::optional<RecordingRow> Get(int64_t id) override;
    // For the outbox: a row copied elsewhere is taken out; how many are left.
    bool Remove(int64_t id);
    int64_t RowCount();

    int64_t LastStart(const std::string &terminal) override;
    void NoteStart(const std::string &terminal, int64_t start) override;
    void Counts(const std::string &terminal, int64_t *archived, int64_t *pending) override;

    SqliteIndex(const SqliteIndex &) = delete;
    SqliteIndex &operator=(const SqliteIndex &) = delete;

  private:
    class Statement;
    explicit SqliteIndex(sqlite3 *db) : db_(db) {}
    bool Exec(const char *sql);
    bool ByTrigrams(const SearchQuery &q, int limit);  // under mu_
    bool AddPendingLocked(const std::string &terminal, const CatalogueEntry &e);
    static std::string Phrase(const std::string &part);
    static std::string SearchSql(const SearchQuery &q, bool rare);
    sqlite3_stmt *Prepared(const std::string &sql);  // cached by its text, under mu_

    std::mutex mu_;
    sqlite3 *db_;
    std::vector<std::pair<std::string, sqlite3_stmt *>> cache_;
};

}  // namespace yrconsole

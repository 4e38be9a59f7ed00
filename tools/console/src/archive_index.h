// The archive's SQLite index: recordings that are whole and checked, the
// ones seen in a catalogue but not yet fetched, and how far each terminal's
// catalogue has been read. Every value goes in as a bound parameter.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"
#include "backend.h"

namespace yrconsole {

class ArchiveIndex {
  public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kMaxLimit = 1000;
    // A piece of a number in this many recordings or more is never looked up
    // by its trigrams; below, when reading its matches costs less than the
    // walk through the time range would (a match read by rowid costs about
    // kMatchCost index entries of the walk).
    static constexpr int kMatchCount = 20000;
    static constexpr double kMatchCost = 5.0;

    // Opens (or makes) the index; nullptr with a reason in *error, also for
    // an index of a newer schema than this program knows.
    static std::unique_ptr<ArchiveIndex> Open(const std::string &path, std::string *error);
    ~ArchiveIndex();

    bool Indexed(const std::string &terminal, const std::string &remote);
    // A recording of the index is kept at this local path.
    bool PathTaken(const std::string &path);
    // Adds a catalogue entry to fetch unless it is indexed or pending already;
    // true when it was added.
    bool AddPending(const std::string &terminal, const CatalogueEntry &e);
    // The same for a whole catalogue, in one transaction; how many were added.
    int AddPending(const std::string &terminal, const std::vector<CatalogueEntry> &entries);
    std::vector<CatalogueEntry> Pending(const std::string &terminal);  // oldest first
    void RemovePending(const std::string &terminal, const std::string &remote);
    // Indexes a whole, checked recording and drops its pending row, as one
    // transaction; the new id, or 0 when it failed (or was indexed already).
    int64_t Insert(const RecordingRow &r);

    std::vector<RecordingRow> Search(const SearchQuery &q);
    // How SQLite would run that search (EXPLAIN QUERY PLAN), line by line.
    std::string Plan(const SearchQuery &q);
    std::optional<RecordingRow> Get(int64_t id);

    int64_t LastStart(const std::string &terminal);              // 0 when never seen
    void NoteStart(const std::string &terminal, int64_t start);  // keeps the latest
    void Counts(const std::string &terminal, int64_t *archived, int64_t *pending);

    ArchiveIndex(const ArchiveIndex &) = delete;
    ArchiveIndex &operator=(const ArchiveIndex &) = delete;

  private:
    class Statement;
    explicit ArchiveIndex(sqlite3 *db) : db_(db) {}
    bool Exec(const char *sql);
    bool ByTrigrams(const SearchQuery &q, int limit);  // under mu_
    static int Limit(const SearchQuery &q) {
        return q.limit <= 0 ? 100 : std::min(q.limit, kMaxLimit);
    }
    bool AddPendingLocked(const std::string &terminal, const CatalogueEntry &e);
    static std::string Phrase(const std::string &part);
    static std::string SearchSql(const SearchQuery &q, bool rare);
    sqlite3_stmt *Prepared(const std::string &sql);  // cached by its text, under mu_

    std::mutex mu_;
    sqlite3 *db_;
    std::vector<std::pair<std::string, sqlite3_stmt *>> cache_;
};

}  // namespace yrconsole

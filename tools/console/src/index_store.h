// The archive's index as the rest of the console sees it: recordings that are
// whole and checked, the ones seen in a catalogue but not yet fetched, and how
// far each terminal's catalogue has been read. Kept in SQLite (one console) or
// PostgreSQL (a fleet of consoles sharing one database); every value goes in
// as a bound parameter in both.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"
#include "backend.h"

namespace yrconsole {

class IndexStore {
  public:
    static constexpr int kMaxLimit = 1000;

    virtual ~IndexStore() = default;

    virtual bool Indexed(const std::string &terminal, const std::string &remote) = 0;
    // A recording of the index is kept at this local path.
    virtual bool PathTaken(const std::string &path) = 0;
    // Adds a catalogue entry to fetch unless it is indexed or pending already;
    // true when it was added.
    virtual bool AddPending(const std::string &terminal, const CatalogueEntry &e) = 0;
    // The same for a whole catalogue, in one transaction; how many were added.
    virtual int AddPending(const std::string &terminal,
                           const std::vector<CatalogueEntry> &entries) = 0;
    virtual std::vector<CatalogueEntry> Pending(const std::string &terminal) = 0;  // oldest first
    virtual void RemovePending(const std::string &terminal, const std::string &remote) = 0;
    // Indexes a whole, checked recording and drops its pending row, as one
    // transaction; the new id, or 0 when it failed (or was indexed already,
    // by this console or another).
    virtual int64_t Insert(const RecordingRow &r) = 0;

    virtual std::vector<RecordingRow> Search(const SearchQuery &q) = 0;
    virtual std::optional<RecordingRow> Get(int64_t id) = 0;

    virtual int64_t LastStart(const std::string &terminal) = 0;              // 0: never seen
    virtual void NoteStart(const std::string &terminal, int64_t start) = 0;  // keeps the latest
    virtual void Counts(const std::string &terminal, int64_t *archived, int64_t *pending) = 0;
    // Work the store does now and then (the PostgreSQL one copies in its
    // outbox); quick, it never waits for the database.
    virtual void Tick() {}

  protected:
    // A search's row limit: 100 when unset, never above kMaxLimit.
    static int LimitOf(const SearchQuery &q) {
        return q.limit <= 0 ? 100 : std::min(q.limit, kMaxLimit);
    }
};

// Opens the store `db` names: "" or "sqlite:" (the default file
// <data_dir>/index.sqlite), "sqlite:PATH", or a "postgresql://" / "postgres://"
// connection URI. Applies the schema's migrations; refuses a database whose
// schema is newer than this program knows. nullptr with a reason in *error
// (never holding the password). With PostgreSQL, recordings indexed while the
// database is away wait in <data_dir>/nodes/<node>/outbox.sqlite (node ""
// is "default").
std::unique_ptr<IndexStore> OpenIndexStore(const std::string &db, const std::string &data_dir,
                                           const std::string &node, std::string *error);
std::unique_ptr<IndexStore> OpenIndexStore(const std::string &db, const std::string &data_dir,
                                           std::string *error);

}  // namespace yrconsole

// The index store in PostgreSQL, shared by the consoles of a fleet. A small
// pool of connections, so a search from the page does not wait behind the
// archiver's writes. While the database is away a recording that was fetched
// and checked is indexed in a local outbox (a SQLite store) and copied in
// once the database answers again; nothing is fetched twice meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive_index.h"
#include "index_store.h"
#include "pg_conn.h"

namespace yrconsole {

class PgIndex : public IndexStore {
  public:
    static constexpr int kPoolSize = 3;
    // A connection found down is tried again after this long, not sooner.
    static constexpr std::chrono::seconds kRetryAfter{2};

    // Connects to `uri`, migrates, opens the outbox at `outbox_path` and
    // copies in what it holds; nullptr with the reason in *error (a database
    // that cannot be reached at start is an error).
    static std::unique_ptr<PgIndex> Open(const std::string &uri, const std::string &outbox_path,
                                         std::string *error);
    ~PgIndex() override;

    bool Indexed(const std::string &terminal, const std::string &remote) override;
    bool PathTaken(const std::string &path) override;
    bool AddPending(const std::string &terminal, const CatalogueEntry &e) override;
    int AddPending(const std::string &terminal,
                   const std::vector<CatalogueEntry> &entries) override;
    std::vector<CatalogueEntry> Pending(const std::string &terminal) override;
    void RemovePending(const std::string &terminal, const std::string &remote) override;
    int64_t Insert(const RecordingRow &r) override;
    std::vector<RecordingRow> Search(const SearchQuery &q) override;
    std::optional<RecordingRow> Get(int64_t id) override;
    int64_t LastStart(const std::string &terminal) override;
    void NoteStart(const std::string &terminal, int64_t start) override;
    void Counts(const std::string &terminal, int64_t *archived, int64_t *pending) override;
    // Wakes the outbox's copier (it also runs every kRetryAfter by itself).
    void Tick() override;

    // Copies the outbox into the database now; how many rows are left in it.
    int64_t FlushOutbox();
    int64_t OutboxSize() const { return outbox_rows_.load(); }
    bool HasTrigrams() const { return trigrams_; }

    PgIndex(const PgIndex &) = delete;
    PgIndex &operator=(const PgIndex &) = delete;

  private:
    class Borrowed;
    struct Slot {
        std::unique_ptr<PgConn> conn;
        bool busy = false;
    };
    using Params = std::vector<PgConn::Param>;

    PgIndex() = default;
    // Runs one statement on a free connection (reconnecting one that is
    // down, at most every kRetryAfter); *away set when the database did not
    // answer (connection down, timed out).
    PgConn::Result Run(const std::string &sql, const Params &params, bool *away = nullptr);
    void CopierLoop();

    std::string shown_;  // the URI, redacted
    std::mutex pool_mu_;
    std::condition_variable pool_cv_;
    std::vector<Slot> pool_;
    std::atomic<int64_t> next_try_ms_{0};  // steady clock: no reconnecting before this

    std::unique_ptr<SqliteIndex> outbox_;
    std::atomic<int64_t> outbox_rows_{0};
    std::mutex flush_mu_;  // one copy at a time
    bool trigrams_ = false;

    // What the archiver last read, answered while the database is away.
    std::mutex known_mu_;
    std::map<std::string, int64_t> last_start_;
    std::map<std::string, std::pair<int64_t, int64_t>> counts_;
    std::set<std::string> unsure_;  // a catalogue of these was not stored

    std::mutex copier_mu_;
    std::condition_variable copier_cv_;
    bool stop_ = false, woken_ = false;
    std::thread copier_;
};

}  // namespace yrconsole

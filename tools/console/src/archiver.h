// The archive: every recording of every terminal, fetched once, checked and
// indexed. Per terminal one operation runs at a time (a catalogue query or a
// download), driven by the library's events; there is no thread per
// terminal. The library calls go through `post` (the bridge's workers).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adapter.h"
#include "board.h"
#include "index_store.h"
#include "options.h"

namespace yrconsole {

class Archiver {
  public:
    using Post = std::function<void(int key, std::function<void()>)>;
    using Clock = std::chrono::steady_clock;

    Archiver(IndexStore &index, Board &board, std::string archive_dir, Post post,
             ArchiveTimes times = {});

    // The terminal is connected and its identity known: its catalogue is read.
    void OnReady(int id, const std::string &address, const std::string &identity);
    void OnDisconnected(int id);
    // A recording finished on the terminal: its catalogue is read again
    // (once, however many come while an operation runs).
    void OnRecordingDone(int id);
    // A catalogue or transfer event of the terminal; false when it is none.
    bool OnEvent(int id, uint16_t code, const std::string &text);
    // Retries and watchdogs; called now and then.
    void Tick();
    // Stops running in-band downloads (their .part stays for the next start).
    void StopAll();

    // Where a recording goes, from the terminal's own texts made safe.
    static std::string LocalPath(const std::string &archive_dir, const std::string &identity,
                                 const CatalogueEntry &e);

  private:
    enum class Phase { kIdle, kQuerying, kDownloading, kFinishing };
    enum class Method { kFast, kResume, kWhole };
    // A recording that failed is tried again later, ever more rarely, but
    // never dropped while the terminal stays connected.
    struct Failure {
        int count = 0;
        Clock::time_point not_before{};
    };
    struct Job {
        std::string address, identity;
        bool connected = false;
        bool fast_ok = true;       // until a fast transfer of this terminal fails
        bool fast_proven = false;  // a fast transfer of it succeeded in this run
        Phase phase = Phase::kIdle;
        bool query_wanted = false;
        Clock::time_point retry_at{}, deadline{};
        CatalogueEntry current;
        Method method = Method::kWhole;
        std::string part;
        int64_t part_seen = -1;                   // the .part's size at the last look
        std::map<std::string, Failure> failures;  // per terminal path, this run
        // The pending rows, oldest first, as last read from the index.
        std::vector<CatalogueEntry> queue;
        bool queue_read = false;
        int64_t archived = 0, pending = 0;
        uint64_t run = 0;  // changes with each operation; late outcomes of older ones are dropped
    };

    void Kick(int id, Job &j);  // under mu_
    void StartQuery(int id, Job &j);
    void StartDownload(int id, Job &j, const CatalogueEntry &e);
    void QueryDone(int id, const std::string &result_path, bool complete);
    void Finish(int id, uint64_t run, CatalogueEntry e, std::string part);
    void Failed(int id, Job &j, bool later);              // under mu_
    void NoteFailure(Job &j, const std::string &remote);  // under mu_
    void Publish(int id, const Job &j);
    void Done(Job &j, const std::string &remote);  // leaves the queue; under mu_

    IndexStore &index_;
    Board &board_;
    std::string dir_;
    Post post_;
    const ArchiveTimes times_;
    std::mutex mu_;
    std::map<int, Job> jobs_;
};

}  // namespace yrconsole

// The console's back end as a whole: the library started with its terminals,
// the board, the archive and live listening behind the Backend interface.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archiver.h"
#include "backend.h"
#include "board.h"
#include "fleet.h"
#include "fleet_events.h"
#include "index_store.h"
#include "library_bridge.h"
#include "live_hub.h"
#include "media.h"
#include "options.h"

namespace yrconsole {

class Console : public Backend {
  public:
    static constexpr size_t kMaxTerminals = 300;

    // Starts the library and connects the terminals; nullptr with a reason.
    // One Console at a time per process (the library is one per process).
    static std::unique_ptr<Console> Start(const Options &o, std::string *error);
    ~Console() override;  // Stop()
    // Ends listens and downloads (a .part stays for the next start), closes
    // the library and the index. Idempotent.
    void Stop();

    std::vector<TerminalView> Terminals() override;
    std::vector<BoardEvent> Recent(int terminal, int line, size_t max) override;
    std::vector<BoardEvent> Events(int64_t after_seq, std::chrono::milliseconds timeout) override;
    int64_t LastSeq() override;
    std::vector<RecordingRow> Search(const SearchQuery &q) override;
    bool IndexReachable() override;
    std::optional<RecordingRow> Recording(int64_t id) override;
    std::string Converted(int64_t id, bool mp3) override;
    std::shared_ptr<LiveListener> Listen(int terminal, int line, std::string *why) override;
    std::vector<NodeView> Nodes() override;
    int AddTerminal(const NewTerminal &t, std::string *why) override;
    std::string HolderUrl(int terminal) override;

  private:
    using Clock = std::chrono::steady_clock;
    enum class Link { kDown, kConnecting, kUp };
    struct Conn {
        int id = 0;
        TerminalSetting setting;
        bool dialled_in = false;  // listen mode: the terminal dialled us
        std::string address;      // "a.b.c.d:port" once known
        Link link = Link::kDown;
        std::chrono::seconds backoff{1};
        Clock::time_point next_try{}, deadline{};
        std::string identity;
        bool ready = false;  // handed to the archiver
        bool held = true;    // in a fleet: this console holds its lease
        // A refused or unanswered identity query is asked again: the
        // archive's folder (and, in a fleet, the key of every recording)
        // must not change with a busy moment.
        int identity_tries = 0;
        Clock::time_point identity_retry{};  // {}: no retry waiting
        // In a fleet: let go, waiting for the library to say it is closed.
        bool releasing = false;
        Clock::time_point release_by{};
    };

    explicit Console(const Options &o);
    bool StartFleet(std::string *error);
    void Gained(int id, const TerminalSetting &s);
    void LetGo(int id, const std::string &why);
    void Refreshed();
    void ReportHeld();
    void OnEvent(const MsgInfo &m);
    void OnTick();
    void Dial(Conn &c);                                // under mu_
    void Lost(Conn &c, const std::string &why = "");   // under mu_
    void Ready(Conn &c, const std::string &identity);  // under mu_
    Conn *Find(const std::string &address);            // under mu_
    void Query(int id, const std::string &address, int32_t (*call)(char *, int32_t));

    Options options_;
    std::string data_;
    Board board_;
    std::unique_ptr<IndexStore> index_;
    std::unique_ptr<Archiver> archiver_;
    std::unique_ptr<Media> media_;
    LiveHub live_;
    std::unique_ptr<LibraryBridge> bridge_;
    std::mutex mu_;
    std::map<int, std::unique_ptr<Conn>> conns_;  // by board id
    std::map<std::string, int> by_address_;
    // The fleet, when the index is PostgreSQL; null for a single console.
    std::unique_ptr<FleetEvents> events_;
    std::unique_ptr<Fleet> fleet_;
    Clock::time_point next_report_{};
    bool library_open_ = false;
    std::atomic<bool> stopped_{false};
};

}  // namespace yrconsole

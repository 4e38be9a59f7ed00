// The fleet: consoles ("nodes") sharing one PostgreSQL database lease the
// terminals of one shared list among themselves. Each node registers, beats
// its heartbeat, renews what it holds, claims up to its share and hands back
// what is beyond it; nothing but the database is shared. No library calls
// here: the Console reacts to the callbacks.
//
// Safety: a node counts its own deadline on its steady clock from the moment
// before it sent its last successful renewal, a margin short of the lease;
// past it, it gives up every terminal, while another node may claim only
// after the lease ran out on the database's clock. So no terminal is ever
// connected from two nodes. The deadline is watched by a thread of its own,
// so a slow or hung statement of the rounds' thread cannot hold it up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "board.h"
#include "options.h"
#include "terminal_secret.h"

namespace yrconsole {

class PgConn;

// One terminal of the shared list as its row says.
struct FleetTerminal {
    int id = 0;
    std::string host;
    int port = 0;
    std::string name;     // "" = "host:port"
    std::string holder;   // "" while nobody holds it
    TerminalState state;  // as its holder wrote it
};

struct FleetSettings {
    std::string uri;       // PostgreSQL
    std::string data_dir;  // the shared folder with fleet.key
    std::string node;      // this node's name
    std::string url;       // its page
    int max_terminals = 300;
    std::chrono::milliseconds lease{15000};
    // Added to the shared list at start when their host:port is not there.
    std::vector<TerminalSetting> terminals;
};

// The standard checks of a terminal to add; false with the reason.
bool CheckNewTerminal(const NewTerminal &t, std::string *why);

class Fleet {
  public:
    struct Callbacks {
        // This node holds the terminal now: connect it.
        std::function<void(int id, const TerminalSetting &setting)> gained;
        // It must let go of it: disconnect, then call Released(id). The lease
        // is renewed (while the database answers) until then.
        std::function<void(int id, const std::string &why)> lost;
        // A round read the list and the nodes afresh.
        std::function<void()> refreshed;
    };

    // Registers the node (refused when its name is in use by a running
    // console) and adds the settings' terminals. nullptr with a reason that
    // never holds a password.
    static std::unique_ptr<Fleet> Join(const FleetSettings &s, Callbacks cb, std::string *error);
    // Starts the node's threads; the first round runs at once. The callbacks
    // come from them.
    void Run();
    ~Fleet();  // Stop()

    // Clean stop: lost() for every terminal held, waits (bounded) for their
    // Released(), hands them back, marks the node stopped and wakes the others.
    void Stop();
    // Ends the threads without a word to the database, as a node that died
    // would (for tests).
    void Abandon();

    void Released(int id);
    // Runs a round at once (a NOTIFY "leases" does the same).
    void Wake();

    // Adds a terminal to the shared list and wakes the nodes; its id, or one
    // of AddRefusal with the reason.
    int Add(const NewTerminal &t, std::string *why);
    // What this node writes into the row of a terminal it holds (each round).
    void Report(int id, const TerminalState &state);

    std::vector<FleetTerminal> List();
    std::vector<NodeView> Nodes();
    std::set<int> Held();  // held and not being let go
    std::string Holder(int id);
    std::string NodeUrl(const std::string &node);
    const std::string &node() const { return s_.node; }
    std::chrono::milliseconds renew() const { return renew_; }
    // Until when (steady clock) this node may keep what it holds.
    std::chrono::steady_clock::time_point Deadline();

    static constexpr const char *kChannel = "yrconsole_fleet";

  private:
    using Clock = std::chrono::steady_clock;
    enum class Hold { kHeld, kReleasing, kReleased };

    explicit Fleet(const FleetSettings &s);
    bool Register(std::string *error);
    bool AddAtStart(std::string *error);
    // A round: what to renew, hand back and write, read under the lock; one
    // transaction; then the held set, the deadline and the callbacks.
    struct Plan {
        std::vector<int> keep, released, known;
        std::set<int> skip;  // not to be claimed
        std::map<int, TerminalState> writes;
        bool stopping = false;
    };
    struct Outcome {
        std::set<int> renewed;
        std::vector<std::vector<std::optional<std::string>>> claimed;  // the rows
        int share = 0;
    };
    bool Round();  // false when the database did not answer
    Plan MakePlan();
    bool Transact(const Plan &p, Outcome &out);
    void Settle(const Plan &p, const Outcome &out, Clock::time_point sent);
    bool Refresh();
    void Rounds();
    void Watch();
    void LetGo(const std::vector<int> &ids, const std::string &why);
    void WaitForWork(Clock::time_point until);
    std::optional<TerminalSetting> Setting(const std::vector<std::optional<std::string>> &row);

    FleetSettings s_;
    std::chrono::milliseconds renew_, margin_;
    std::string instance_;
    std::optional<TerminalSecret> secret_;
    Callbacks cb_;
    std::unique_ptr<PgConn> db_;      // rounds (the round thread only)
    std::unique_ptr<PgConn> listen_;  // LISTEN yrconsole_fleet (the round thread only)
    std::unique_ptr<PgConn> api_;     // Add() (under api_mu_)
    std::mutex api_mu_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, Hold> held_;
    std::set<int> unopenable_;  // sealed with another key: not claimed again
    std::map<int, TerminalState> reported_, written_;
    Clock::time_point deadline_{};
    std::vector<FleetTerminal> list_;
    std::vector<NodeView> nodes_;

    std::atomic<bool> wake_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    std::thread rounds_, watch_;
};

}  // namespace yrconsole

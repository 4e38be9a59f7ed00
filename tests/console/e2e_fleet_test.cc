// Three yrconsole processes on one PostgreSQL database and one data folder
// share 30 simulated terminals: the leases spread them, each held by one
// console at a time (the simulator's connection log proves it); a killed
// console's terminals pass to the others and it takes a share back when it
// returns; the database away for 20 s crashes nobody; every node's board
// shows the others' events and sends a listen to the holder; and in the end
// every recording is in the index exactly once, its bytes the terminal's.
// One scenario in order, each claim its own assertion.
#include "e2e_fleet.h"

#include <gtest/gtest.h>

#include "pg_server.h"

namespace {

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using yrconsole::test::PgServer;

constexpr int kTerminals = 30;
constexpr int kLeaseSeconds = 5;
const std::string kPassword = "fleet-test-passphrase";
const std::vector<std::string> kNames = {"node-a", "node-b", "node-c"};

// Polls `pred` every 200 ms until it holds or `limit` passes.
bool Within(std::chrono::milliseconds limit, const std::function<bool()> &pred) {
    auto end = Clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(200ms);
    }
}

class FleetEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(YRC_CONSOLE).empty()) GTEST_SKIP() << "built without yrconsole";
        if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(pg_.Running()) << pg_.Log();
        const std::string name = pg_.CreateDatabase();
        ASSERT_FALSE(name.empty()) << pg_.Log();
        uri_ = pg_.Uri(name);
        std::string error;
        db_ = yrconsole::PgConn::Open(uri_, &error);
        ASSERT_TRUE(db_) << error;
    }

    std::vector<std::string> NodeArgs() const {
        std::vector<std::string> args{"--db",
                                      uri_,
                                      "--data",
                                      data_.string(),
                                      "--lease-seconds",
                                      std::to_string(kLeaseSeconds)};
        for (int i = 0; i < kTerminals; ++i) {
            args.push_back("--terminal");
            args.push_back(sim_.Host(static_cast<size_t>(i)) + ":" + std::to_string(sim_.port));
        }
        return args;
    }
    Node &Start(size_t i, int port = 0) {
        nodes_[i] = StartNode(YRC_CONSOLE, dir_.path(), kNames[i], NodeArgs(), kPassword, port);
        return nodes_[i];
    }

    std::map<int, std::string> Holders() {
        std::string error;
        auto h = DbHolders(*db_, &error);
        if (!error.empty()) db_->Reset();
        return h;
    }
    // Every terminal held, by the nodes named only, each of them at least `least`.
    bool SpreadOver(const std::set<std::string> &names, int least) {
        auto h = Holders();
        if (static_cast<int>(h.size()) != kTerminals) return false;
        auto shares = Shares(h);
        for (const auto &[node, n] : shares)
            if (!names.count(node)) return false;
        for (const auto &name : names)
            if (shares[name] < least) return false;
        return true;
    }
    std::string SharesNow() { return Describe(Shares(Holders())); }

    TempDir dir_;
    const fs::path data_ = dir_.path() / "data";
    PgServer pg_;
    std::string uri_;
    std::unique_ptr<yrconsole::PgConn> db_;
    Sim sim_;
    Node nodes_[3];
};

TEST_F(FleetEndToEnd, LeasesSpreadSurviveAKillAndAnOutageAndArchiveOnce) {
    const fs::path manifest = dir_.path() / "manifest.tsv";
    const fs::path connections = dir_.path() / "connections.log";
    // Short seeded recordings to archive at once, and calls on two lines a
    // terminal for line events (and a few new recordings) all along.
    sim_ = StartSim(YRC_SIM, dir_.path(), kTerminals,
                    {"--lines", "2", "--event-rate", "3", "--seed-recordings", "3",
                     "--recording-seconds", "2", "--manifest", manifest.string(),
                     "--connection-log", connections.string(), "--seconds", "300"});
    ASSERT_TRUE(sim_.child) << ReadFile(dir_.path() / "yrsim.err");
    ManifestWatch recordings(manifest);

    // One at a time: the first takes every terminal and hands its excess
    // over as the others come.
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Start(i).child) << kNames[i] << " did not start: " << nodes_[i].failure;
    const std::set<std::string> all(kNames.begin(), kNames.end());

    // --- the terminals spread over the three, each held by exactly one.
    EXPECT_TRUE(Within(20s, [&] { return SpreadOver(all, 1); }))
        << "not spread over the three: " << SharesNow();
    EXPECT_TRUE(Within(10s,
                       [&] {
                           auto s = Shares(Holders());
                           return s["node-a"] == 10 && s["node-b"] == 10 && s["node-c"] == 10;
                       }))
        << "shares are not ceil(30 / 3) each: " << SharesNow();
    std::vector<std::unique_ptr<Session>> sessions;
    for (auto &n : nodes_) {
        sessions.push_back(std::make_unique<Session>(n.port));
        ASSERT_TRUE(sessions.back()->Login(kPassword)) << n.name;
    }
    // Each board agrees with the database (a board reads the list each round).
    auto board_mismatches = [&] {
        std::vector<std::string> out;
        auto holders = Holders();
        for (size_t i = 0; i < 3; ++i) {
            std::string error;
            auto board = BoardHolders(*sessions[i], &error);
            if (!error.empty()) out.push_back(kNames[i] + ": " + error);
            if (board.size() != holders.size()) out.push_back(kNames[i] + " lists another set");
            for (const auto &[id, holder] : holders) {
                const std::string where = kNames[i] + ", terminal " + std::to_string(id) + ": ";
                if (board[id].node != holder)
                    out.push_back(where + "held by \"" + board[id].node + "\", not " + holder);
                if (board[id].local != (holder == kNames[i]))
                    out.push_back(where + "local is " + (board[id].local ? "true" : "false"));
            }
        }
        return out;
    };
    std::vector<std::string> mismatches;
    Within(5s, [&] { return (mismatches = board_mismatches()).empty(); });
    EXPECT_EQ(mismatches, std::vector<std::string>{});

    // --- one board: each node shows a line event of a terminal another holds.
    {
        std::vector<std::unique_ptr<EventTap>> taps;
        for (size_t i = 0; i < 3; ++i)
            taps.push_back(std::make_unique<EventTap>(nodes_[i].port, sessions[i]->Headers()));
        auto holders = Holders();
        auto foreign = [&](size_t i) {
            for (const auto &e : taps[i]->Lines()) {
                auto it = holders.find(e.value("terminal", -1));
                if (it != holders.end() && !it->second.empty() && it->second != kNames[i])
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(Within(15s, [&] { return foreign(0) && foreign(1) && foreign(2); }));
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(foreign(i)) << kNames[i] << " showed no event of another node's terminal ("
                                    << taps[i]->Lines().size() << " line events in all)";
    }

    // --- a listen on a line another node holds is sent there.
    {
        auto holders = Holders();
        int theirs = -1;
        for (const auto &[id, holder] : holders)
            if (holder == "node-b") theirs = id;
        ASSERT_GE(theirs, 0);
        const std::string t = std::to_string(theirs);
        auto r = sessions[0]->Get("/api/live/" + t + "/0");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 409) << r->body;
        json body = json::parse(r->body, nullptr, false);
        EXPECT_EQ(body.value("node", ""), "node-b") << r->body;
        EXPECT_EQ(body.value("url", ""), nodes_[1].url + "?listen=" + t + ".0") << r->body;
    }

    // --- node-c killed: its terminals pass to the others within lease + 10 s.
    std::set<int> of_c;
    for (const auto &[id, holder] : Holders())
        if (holder == "node-c") of_c.insert(id);
    ASSERT_FALSE(of_c.empty());
    const int c_port = nodes_[2].port;
    auto max_id = [&] {
        auto r = db_->Exec("SELECT coalesce(max(id), 0) FROM recordings");
        return r.ok && !r.rows.empty() ? std::stoll(r.rows[0][0].value_or("0")) : int64_t{0};
    };
    const int64_t before_kill = max_id();
    nodes_[2].child->Signal(SIGKILL);
    ASSERT_TRUE(nodes_[2].child->Wait(5s));
    const auto killed = Clock::now();
    EXPECT_TRUE(Within(std::chrono::seconds(kLeaseSeconds + 10),
                       [&] {
                           return SpreadOver({"node-a", "node-b"}, 1);
                       }))
        << "node-c's terminals were not taken over: " << SharesNow();
    std::fprintf(stderr, "[ fleet ] takeover after the kill: %.1f s\n",
                 std::chrono::duration<double>(Clock::now() - killed).count());
    // Archiving goes on for node-c's terminals under their new holders.
    std::string ids_of_c = "{";
    for (int id : of_c) ids_of_c += (ids_of_c.size() > 1 ? "," : "") + std::to_string(id);
    ids_of_c += "}";
    auto archived_for_c = [&] {
        auto r = db_->Exec(
            "SELECT count(*) FROM recordings r JOIN terminals t ON t.identity = r.terminal "
            "WHERE r.id > $1 AND t.id = ANY($2::int[])",
            {std::to_string(before_kill), ids_of_c});
        return r.ok && !r.rows.empty() && std::stoll(r.rows[0][0].value_or("0")) > 0;
    };
    EXPECT_TRUE(Within(25s, archived_for_c))
        << "nothing new of node-c's terminals was archived after the kill";

    // --- node-c back: it takes a share again.
    ASSERT_TRUE(Start(2, c_port).child) << "node-c did not start again: " << nodes_[2].failure;
    sessions[2] = std::make_unique<Session>(nodes_[2].port);
    ASSERT_TRUE(sessions[2]->Login(kPassword)) << "node-c again";
    EXPECT_TRUE(Within(20s, [&] { return SpreadOver(all, 1); }))
        << "node-c took no share back: " << SharesNow();

    // --- PostgreSQL away for 20 s: no console crashes, the boards answer.
    pg_.Stop();
    const auto outage = Clock::now();
    while (Clock::now() - outage < 20s) {
        std::this_thread::sleep_for(2s);
        for (size_t i = 0; i < 3; ++i) {
            auto started = Clock::now();
            auto r = sessions[i]->Get("/api/terminals");
            EXPECT_TRUE(r && r->status == 200)
                << kNames[i] << " did not answer while the database was away";
            EXPECT_LT(Clock::now() - started, 3s) << kNames[i] << "'s board waited on the database";
        }
    }
    ASSERT_TRUE(pg_.Start()) << pg_.Log();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(nodes_[i].running()) << kNames[i] << " ended: " << nodes_[i].child->Stderr();
    db_->Reset();
    EXPECT_TRUE(Within(30s, [&] { return SpreadOver(all, 1); }))
        << "the leases did not come back after the outage: " << SharesNow();
    for (size_t i = 0; i < 3; ++i) {
        auto r = sessions[i]->Get("/api/terminals");
        EXPECT_TRUE(r && r->status == 200) << kNames[i] << " after the outage";
    }

    // --- in the end every recording is indexed once, with the terminal's bytes.
    const std::map<Key, std::string> now = recordings.Now();
    ASSERT_GE(now.size(), static_cast<size_t>(3 * kTerminals));
    std::set<Key> missing;
    auto all_indexed = [&] {
        std::string error;
        std::set<Key> have;
        for (const Row &r : DbRows(*db_, &error)) have.insert({r.terminal, r.remote});
        missing.clear();
        for (const auto &[k, sha] : now)
            if (!have.count(k)) missing.insert(k);
        return error.empty() && missing.empty();
    };
    EXPECT_TRUE(Within(40s, all_indexed)) << missing.size() << " recordings never indexed, e.g. "
                                          << (missing.empty() ? "" : missing.begin()->second);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(nodes_[i].child->Stop(), 0) << kNames[i] << ": " << nodes_[i].child->Stderr();

    std::string error;
    std::vector<Row> rows = DbRows(*db_, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(ArchiveProblems(data_, rows, recordings.Ever()), std::vector<std::string>{});
    // What is indexed is whole: no partial file of it is left.
    for (const Row &r : rows) {
        fs::path file = fs::path(r.path).is_absolute() ? fs::path(r.path) : data_ / r.path;
        EXPECT_FALSE(fs::exists(file.string() + ".part")) << file << ".part left";
    }
    // The outboxes were copied into the database and emptied.
    for (const auto &name : kNames) {
        fs::path outbox = data_ / "nodes" / name / "outbox.sqlite";
        if (fs::exists(outbox)) {
            EXPECT_EQ(Count(outbox, "recordings"), 0) << name << "'s outbox";
        }
    }
    size_t lines = 0;
    EXPECT_EQ(DoubleSessions(connections, &lines), std::vector<std::string>{})
        << "a terminal had two consoles connected at once";
    EXPECT_GE(lines, static_cast<size_t>(kTerminals)) << "the connection log is nearly empty";
    std::fprintf(stderr,
                 "[ fleet ] %zu recordings indexed (%zu ever listed), %zu connection log lines\n",
                 rows.size(), recordings.Ever().size(), lines);
}

}  // namespace

// Consoles sharing one PostgreSQL database: leases spread to shares, a
// terminal never held by two, hand-back on a clean stop, lapse on death or a
// lost database, the node name and the sealed passwords, and events relayed
// between nodes. In-process Fleet objects with short leases on a throw-away
// server; every wait bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "backend_fixture.h"
#include "board.h"
#include "fleet.h"
#include "fleet_events.h"
#include "index_store.h"
#include "pg_conn.h"
#include "pg_server.h"

namespace yrconsole::test {
namespace {

constexpr auto kLease = std::chrono::seconds(3);

// Who is connected to which terminal, across every node of a test: what
// must never be two at once.
class Connections {
  public:
    void Up(int id, const std::string &node) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!by_id_.emplace(id, node).second) ++doubles_;
    }
    void Down(int id, const std::string &node) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = by_id_.find(id);
        if (it != by_id_.end() && it->second == node) by_id_.erase(it);
    }
    void DropNode(const std::string &node) {
        std::lock_guard<std::mutex> lock(mu_);
        std::erase_if(by_id_, [&](auto &kv) { return kv.second == node; });
    }
    int doubles() {
        std::lock_guard<std::mutex> lock(mu_);
        return doubles_;
    }

  private:
    std::mutex mu_;
    std::map<int, std::string> by_id_;
    int doubles_ = 0;
};

// One console of the fleet, less the library: it "connects" on gained and
// "disconnects" on lost, then tells the fleet.
struct Node {
    std::string name;
    Connections *conns = nullptr;
    std::unique_ptr<Fleet> fleet;
    std::mutex mu;
    std::map<int, TerminalSetting> gained;
    std::vector<std::pair<int, std::string>> lost;
    std::chrono::steady_clock::time_point last_lost{};

    size_t Lost() {
        std::lock_guard<std::mutex> lock(mu);
        return lost.size();
    }
};

class FleetDb : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
        if (!SharedPgServer().Running()) {
            ASSERT_TRUE(SharedPgServer().Start());
        }
        uri_ = SharedPgServer().Uri(SharedPgServer().CreateDatabase());
        std::string error;
        // The schema's migrations, as a console's index store makes them.
        ASSERT_TRUE(OpenIndexStore(uri_, data_.path(), "test", &error)) << error;
        db_ = PgConn::Open(uri_, &error);
        ASSERT_TRUE(db_) << error;
    }
    void TearDown() override {
        for (auto &n : nodes_)
            if (n->fleet) n->fleet->Abandon();
        if (!SharedPgServer().Running()) SharedPgServer().Start();
    }

    FleetSettings Settings(const std::string &name, std::vector<TerminalSetting> terminals = {}) {
        FleetSettings s;
        s.uri = uri_;
        s.data_dir = data_.path();
        s.node = name;
        s.url = "http://" + name + ".test:8080/";
        s.lease = kLease;
        s.terminals = std::move(terminals);
        return s;
    }

    // Joins and runs a node; nullptr (with the reason) when refused.
    Node *Join(const std::string &name, std::vector<TerminalSetting> terminals = {},
               std::string *error = nullptr) {
        auto n = std::make_unique<Node>();
        n->name = name;
        n->conns = &conns_;
        Node *p = n.get();
        Fleet::Callbacks cb;
        cb.gained = [p](int id, const TerminalSetting &s) {
            p->conns->Up(id, p->name);
            std::lock_guard<std::mutex> lock(p->mu);
            p->gained[id] = s;
        };
        cb.lost = [p](int id, const std::string &why) {
            p->conns->Down(id, p->name);
            {
                std::lock_guard<std::mutex> lock(p->mu);
                p->gained.erase(id);
                p->lost.emplace_back(id, why);
                p->last_lost = std::chrono::steady_clock::now();
            }
            p->fleet->Released(id);
        };
        std::string why;
        n->fleet = Fleet::Join(Settings(name, std::move(terminals)), std::move(cb), &why);
        if (error) *error = why;
        if (!n->fleet) return nullptr;
        n->fleet->Run();
        nodes_.push_back(std::move(n));
        return p;
    }

    static std::vector<TerminalSetting> Terminals(int n) {
        std::vector<TerminalSetting> out;
        for (int i = 0; i < n; ++i) {
            TerminalSetting t;
            t.host = "127.0.0." + std::to_string(10 + i);
            t.password = "pw-" + std::to_string(i);
            t.name = "T" + std::to_string(i);
            out.push_back(t);
        }
        return out;
    }

    // The table's holders with a live lease, by id.
    std::map<int, std::string> Holders() {
        PgConn::Result r = db_->Exec(
            "SELECT id, holder FROM terminals WHERE holder IS NOT NULL AND lease_until > now()");
        std::map<int, std::string> out;
        for (auto &row : r.rows) out[std::stoi(*row[0])] = *row[1];
        return out;
    }

    // Each node's own held set against the others' and the table's, at once.
    void CheckOneHolder() {
        std::map<int, std::string> table = Holders();
        std::set<int> seen;
        for (auto &n : nodes_) {
            if (!n->fleet) continue;
            for (int id : n->fleet->Held()) {
                EXPECT_TRUE(seen.insert(id).second) << "terminal " << id << " held twice";
                auto it = table.find(id);
                if (it != table.end()) {
                    EXPECT_EQ(it->second, n->name) << "terminal " << id;
                }
            }
        }
        EXPECT_EQ(conns_.doubles(), 0);
    }

    // Waits (checking all along) until the nodes hold these many.
    bool Spread(const std::vector<std::pair<Node *, size_t>> &want,
                std::chrono::milliseconds limit) {
        return WaitFor(
            [&] {
                CheckOneHolder();
                for (auto &[n, count] : want)
                    if (n->fleet->Held().size() != count) return false;
                return true;
            },
            limit);
    }

    TempDir data_;
    std::string uri_;
    std::unique_ptr<PgConn> db_;
    Connections conns_;
    std::vector<std::unique_ptr<Node>> nodes_;
};

TEST_F(FleetDb, LeasesSpreadToSharesAndCleanStopsHandBackAtOnce) {
    Node *a = Join("node-a", Terminals(7));
    ASSERT_TRUE(a);
    ASSERT_TRUE(Spread({{a, 7}}, 5s));
    {
        std::lock_guard<std::mutex> lock(a->mu);
        EXPECT_EQ(a->gained.begin()->second.password, "pw-0");
        EXPECT_EQ(a->gained.begin()->second.name, "T0");
    }
    Node *b = Join("node-b");
    ASSERT_TRUE(b);
    ASSERT_TRUE(Spread({{a, 4}, {b, 3}}, 5s));  // ceil(7 / 2) each at most
    Node *c = Join("node-c");
    ASSERT_TRUE(c);
    ASSERT_TRUE(Spread({{a, 3}, {b, 3}, {c, 1}}, 5s));
    for (auto &[id, why] : a->lost) EXPECT_EQ(why, "handed to another console");

    std::vector<NodeView> nodes = b->fleet->Nodes();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[1].name, "node-b");
    EXPECT_TRUE(nodes[1].self);
    EXPECT_FALSE(nodes[0].self);
    EXPECT_EQ(nodes[0].url, "http://node-a.test:8080/");
    for (const NodeView &n : nodes) EXPECT_TRUE(n.alive) << n.name;

    // A clean stop: the others take its share well before its lease would lapse.
    auto t0 = std::chrono::steady_clock::now();
    a->fleet->Stop();
    EXPECT_TRUE(a->fleet->Held().empty());
    // Whoever claims first: 7 between two, neither above its share of 4.
    ASSERT_TRUE(WaitFor(
        [&] {
            CheckOneHolder();
            size_t nb = b->fleet->Held().size(), nc = c->fleet->Held().size();
            return nb + nc == 7 && nb <= 4 && nc <= 4;
        },
        5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kLease);
    WaitFor(
        [&] {
            for (const NodeView &n : b->fleet->Nodes())
                if (n.name == "node-a") return !n.alive;
            return false;
        },
        5s);
    for (const NodeView &n : b->fleet->Nodes()) {
        if (n.name == "node-a") {
            EXPECT_FALSE(n.alive);
        }
    }
    CheckOneHolder();
}

TEST_F(FleetDb, ADeadNodesTerminalsGoToOthersOnlyAfterItsLease) {
    Node *a = Join("node-a", Terminals(4));
    ASSERT_TRUE(a);
    ASSERT_TRUE(Spread({{a, 4}}, 5s));
    Node *b = Join("node-b");
    ASSERT_TRUE(b);
    ASSERT_TRUE(Spread({{a, 2}, {b, 2}}, 5s));

    // Dies: no word to the database, its connections gone with it.
    auto died = std::chrono::steady_clock::now();
    a->fleet->Abandon();
    conns_.DropNode("node-a");
    // While its leases run, its terminals stay with it.
    while (std::chrono::steady_clock::now() < died + kLease - 1s) {
        EXPECT_EQ(b->fleet->Held().size(), 2u);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(Spread({{b, 4}}, kLease + 3s));
    CheckOneHolder();
}

TEST_F(FleetDb, ANodeWhoseDatabaseGoesAwayLetsGoBeforeItsLeaseCouldBeTaken) {
    Node *a = Join("node-a", Terminals(3));
    ASSERT_TRUE(a);
    ASSERT_TRUE(Spread({{a, 3}}, 5s));
    auto deadline = a->fleet->Deadline();
    ASSERT_TRUE(WaitFor([&] { return a->fleet->Deadline() > deadline; }, 3s));  // a renewal
    auto before = std::chrono::steady_clock::now();
    SharedPgServer().Stop();
    ASSERT_TRUE(WaitFor([&] { return a->Lost() == 3; }, kLease + 2s));
    // Its last renewal went before the stop: the lease it gave runs at
    // least until before + lease on the database's clock.
    EXPECT_LT(a->last_lost, before + kLease);
    for (auto &[id, why] : a->lost) EXPECT_EQ(why, "lease lapsed");
    EXPECT_TRUE(a->fleet->Held().empty());

    ASSERT_TRUE(SharedPgServer().Start());
    ASSERT_TRUE(Spread({{a, 3}}, 10s));
    CheckOneHolder();
}

TEST_F(FleetDb, ANodeNameInUseIsRefused) {
    Node *a = Join("node-a");
    ASSERT_TRUE(a);
    std::string error;
    EXPECT_FALSE(Join("node-a", {}, &error));
    EXPECT_EQ(error, "node name node-a is in use by a running console");
    a->fleet->Stop();
    EXPECT_TRUE(Join("node-a", {}, &error)) << error;
    // Joined but never run (its console did not start): the name is free.
    EXPECT_TRUE(Fleet::Join(Settings("node-x"), {}, &error)) << error;
    EXPECT_TRUE(Join("node-x", {}, &error)) << error;
}

TEST_F(FleetDb, AddedTerminalsAreSealedAndClaimed) {
    Node *a = Join("node-a");
    ASSERT_TRUE(a);
    NewTerminal t;
    t.host = "127.0.0.20";
    t.port = 12346;
    t.user = "ops";
    t.password = "Sup3r-s3cret-pw";
    t.name = "Front desk";
    std::string why;
    int id = a->fleet->Add(t, &why);
    ASSERT_GT(id, 0) << why;
    ASSERT_TRUE(WaitFor([&] { return a->fleet->Held().count(id) == 1; }, 3s));
    {
        std::lock_guard<std::mutex> lock(a->mu);
        EXPECT_EQ(a->gained[id].password, "Sup3r-s3cret-pw");
        EXPECT_EQ(a->gained[id].user, "ops");
        EXPECT_EQ(a->gained[id].port, 12346);
    }
    // Nowhere in the row's bytes.
    PgConn::Result r = db_->Exec(
        "SELECT encode(convert_to(t::text, 'UTF8'), 'escape'), encode(secret, 'escape') FROM "
        "terminals t WHERE id = $1",
        {std::to_string(id)});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0]->find("Sup3r"), std::string::npos);
    EXPECT_EQ(r.rows[0][1]->find("Sup3r"), std::string::npos);

    struct Refused {
        std::string host;
        uint16_t port;
        int code;
    } refused[] = {{"127.0.0.20", 12346, kAddConflict},
                   {"127.0.0.20; DROP TABLE terminals", 1, kAddBadValue},
                   {"127.0.0.21", 0, kAddBadValue}};
    for (const Refused &x : refused) {
        NewTerminal n = t;
        n.host = x.host;
        n.port = x.port;
        EXPECT_EQ(a->fleet->Add(n, &why), x.code) << x.host;
        EXPECT_EQ(why.find("Sup3r"), std::string::npos);
    }
    SharedPgServer().Stop();
    NewTerminal n = t;
    n.host = "127.0.0.22";
    EXPECT_EQ(a->fleet->Add(n, &why), kAddUnavailable);
}

TEST_F(FleetDb, EventsReachTheOtherNodesBoardInOrder) {
    Board board_a, board_b;
    board_a.PutTerminal(1, "127.0.0.10:12345", "", "node-a", true);
    board_b.PutTerminal(1, "127.0.0.10:12345", "", "node-a", false);
    std::string error;
    auto relay = [](Board &b) {
        return [&b](int t, int line, const std::string &kind, const std::string &data, int64_t at) {
            b.ApplyRemote(t, line, kind, data, at);
        };
    };
    auto ev_a = FleetEvents::Start(uri_, "node-a", relay(board_a), &error);
    ASSERT_TRUE(ev_a) << error;
    auto ev_b = FleetEvents::Start(uri_, "node-b", relay(board_b), &error);
    ASSERT_TRUE(ev_b) << error;
    board_a.SetSink([&](const BoardEvent &e) { ev_a->Publish(e); });
    std::this_thread::sleep_for(100ms);  // both listening

    const int kEvents = 400;
    for (int i = 0; i < kEvents; ++i)
        board_a.OnLineEvent(1, i % 4, YR_SOCKET_ON_CID_FSK,
                            std::to_string(i) + std::string(300, '7'));
    ASSERT_TRUE(WaitFor([&] { return board_b.LastSeq() == kEvents; }, 5s)) << board_b.LastSeq();
    auto got = board_b.Events(0, 0ms);
    ASSERT_EQ(got.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(got[i].kind, "CID");
        EXPECT_EQ(got[i].line, i % 4);
        EXPECT_EQ(got[i].data.rfind(std::to_string(i) + "777", 0), 0u) << i;
        EXPECT_EQ(got[i].data.size(), FleetEvents::kMaxData);
    }
    EXPECT_EQ(board_b.Terminals()[0].lines[3].state, "ringing");
    EXPECT_EQ(board_a.LastSeq(), kEvents);  // its own batches are not applied to it again
    board_a.SetSink(nullptr);
    ev_a->Stop();
    ev_b->Stop();
}

}  // namespace
}  // namespace yrconsole::test

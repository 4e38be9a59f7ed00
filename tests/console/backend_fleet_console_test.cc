// A Console in fleet mode beside another node of the same database (an
// in-process Fleet, as the library is one per process): its board lists the
// shared list, it connects only what it holds, writes its terminals' rows,
// relays events both ways, and takes over what the other hands back.
#include <fstream>
#include <functional>
#include <mutex>

#include "archiver.h"
#include "backend_fixture.h"
#include "fleet.h"
#include "fleet_events.h"
#include "index_store.h"
#include "pg_conn.h"
#include "pg_server.h"
#include "sim/wire.h"

namespace yrconsole::test {
namespace {

class ConsoleFleet : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
        if (!SharedPgServer().Running()) {
            ASSERT_TRUE(SharedPgServer().Start());
        }
        uri_ = SharedPgServer().Uri(SharedPgServer().CreateDatabase());
    }
    void TearDown() override {
        StopConsole();
        if (other_) other_->Stop();
        if (other_events_) other_events_->Stop();
        ConsoleFixture::TearDown();
    }

    static TerminalSetting Setting(yrsim::Terminal &t) {
        TerminalSetting s;
        s.host = t.address();
        s.port = t.port();
        s.name = "sim " + t.endpoint();
        return s;
    }

    // The other node, holding `terminals` before this console starts; it
    // never connects them, and lets go at once when asked.
    void StartOther(const std::vector<yrsim::Terminal *> &terminals) {
        std::string error;
        // The schema, as a console's index store makes it.
        ASSERT_TRUE(OpenIndexStore(uri_, Data(), "node-b", &error)) << error;
        FleetSettings s;
        s.uri = uri_;
        s.data_dir = Data();
        s.node = "node-b";
        s.url = "http://node-b.test:8080/";
        s.lease = std::chrono::seconds(3);
        for (yrsim::Terminal *t : terminals) s.terminals.push_back(Setting(*t));
        std::filesystem::create_directories(Data());
        Fleet::Callbacks cb;
        cb.gained = [this](int id, const TerminalSetting &setting) {
            if (on_other_gained) on_other_gained(setting);
            std::lock_guard<std::mutex> lock(mu_);
            other_held_.insert(id);
        };
        cb.lost = [this](int id, const std::string &) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                other_held_.erase(id);
            }
            other_->Released(id);
        };
        other_ = Fleet::Join(s, std::move(cb), &error);
        ASSERT_TRUE(other_) << error;
        other_events_ = FleetEvents::Start(
            uri_, "node-b",
            [this](int t, int, const std::string &kind, const std::string &, int64_t) {
                std::lock_guard<std::mutex> lock(mu_);
                other_saw_.emplace_back(t, kind);
            },
            &error);
        ASSERT_TRUE(other_events_) << error;
        other_->Run();
        ASSERT_TRUE(WaitFor([&] { return OtherHolds() == terminals.size(); }, 5s));
    }
    size_t OtherHolds() {
        std::lock_guard<std::mutex> lock(mu_);
        return other_held_.size();
    }
    // This console: node-a of the fleet, with a short lease.
    Options FleetOptions() {
        Options o;
        o.data_dir = Data();
        o.db = uri_;
        o.node_name = "node-a";
        o.url = "http://node-a.test:8080/";
        o.lease_seconds = 3;
        return o;
    }
    void StartFleetConsole() {
        Options o = FleetOptions();
        std::string error;
        console_ = Console::Start(o, &error);
        ASSERT_TRUE(console_) << error;
    }

    TerminalView ViewOf(int id) {
        for (const TerminalView &v : console_->Terminals())
            if (v.id == id) return v;
        return {};
    }

    std::string uri_;
    std::unique_ptr<Fleet> other_;
    std::unique_ptr<FleetEvents> other_events_;
    std::mutex mu_;
    std::set<int> other_held_;
    std::vector<std::pair<int, std::string>> other_saw_;           // events relayed to it
    std::function<void(const TerminalSetting &)> on_other_gained;  // before StartOther
};

TEST_F(ConsoleFleet, SharesTheListWithAnotherNodeAndTakesOverItsTerminals) {
    yrsim::Terminal &t1 = fleet_.Add({.address = "127.0.0.2"});
    yrsim::Terminal &t2 = fleet_.Add({.address = "127.0.0.3"});

    ASSERT_NO_FATAL_FAILURE(StartOther({&t1, &t2}));
    ASSERT_NO_FATAL_FAILURE(StartFleetConsole());

    // One each.
    auto held_here = [&] {
        std::vector<TerminalView> local;
        for (const TerminalView &v : console_->Terminals())
            if (v.local && v.node == "node-a") local.push_back(v);
        return local;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return held_here().size() == 1 && OtherHolds() == 1 &&
                   console_->Terminals().size() == 2;
        },
        8s));
    TerminalView mine = held_here()[0];
    int theirs = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        theirs = *other_held_.begin();
    }
    ASSERT_NE(mine.id, theirs);
    yrsim::Terminal &t_mine = mine.address == t1.endpoint() ? t1 : t2;
    yrsim::Terminal &t_theirs = &t_mine == &t1 ? t2 : t1;
    ASSERT_TRUE(WaitFor([&] { return ViewOf(mine.id).identity == t_mine.identity(); }, 5s));
    EXPECT_EQ(ViewOf(theirs).node, "node-b");
    EXPECT_FALSE(ViewOf(theirs).local);
    EXPECT_EQ(t_theirs.stats().accepts, 0);  // never dialled from here
    EXPECT_EQ(console_->HolderUrl(theirs), "http://node-b.test:8080/");
    EXPECT_EQ(console_->HolderUrl(mine.id), "");
    std::string why;
    EXPECT_FALSE(console_->Listen(theirs, 0, &why));
    EXPECT_EQ(why, "held by node-b");
    std::vector<NodeView> nodes = console_->Nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(nodes[0].self);
    EXPECT_EQ(nodes[0].terminals, 1);

    // The holder's row tells the other node what it knows.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const FleetTerminal &f : other_->List())
                if (f.id == mine.id)
                    return f.state.connected && f.state.identity == t_mine.identity();
            return false;
        },
        5s));
    // Events both ways: a ring here reaches the other node, one there this board.
    t_mine.SendEvent(YR_SOCKET_ON_RING, 2, {'1'});
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto &[t, kind] : other_saw_)
                if (t == mine.id && kind == "RING") return true;
            return false;
        },
        5s));
    BoardEvent e;
    e.type = "line";
    e.terminal = theirs;
    e.line = 1;
    e.kind = "CID";
    e.data = "5550101";
    e.at_ms = 1798106400000;
    other_events_->Publish(e);
    ASSERT_TRUE(WaitFor([&] { return ViewOf(theirs).lines.at(1).caller == "5550101"; }, 5s));

    // Added from this console: into the shared list, claimed by one of them.
    NewTerminal added;
    added.host = "127.0.0.4";
    added.port = 12399;
    int id = console_->AddTerminal(added, &why);
    ASSERT_GT(id, 0) << why;
    EXPECT_EQ(console_->AddTerminal(added, &why), kAddConflict);
    ASSERT_TRUE(WaitFor([&] { return !ViewOf(id).node.empty(); }, 5s));

    // The other stops cleanly: this console takes its terminals over.
    other_->Stop();
    ASSERT_TRUE(WaitFor([&] { return ViewOf(theirs).local && ViewOf(theirs).connected; }, 8s));
    EXPECT_EQ(t_theirs.stats().accepts, 1);
}

TEST_F(ConsoleFleet, ADeadNodesUnfinishedDownloadGoesOnFromItsPart) {
    // In-band only, so the part is resumed where it ends.
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2", .ftp = false});
    auto recs = Recordings(2, 30000, 3);
    Serve(t, recs);
    // Another node held it and died mid-download: its part is in the shared
    // archive, its lease still runs.
    ASSERT_NO_FATAL_FAILURE(StartOther({&t}));
    CatalogueEntry e;
    e.remote = recs[0].remote;
    e.start = recs[0].start;
    std::string local = Archiver::LocalPath(Data() + "/archive", t.identity(), e);
    std::filesystem::create_directories(std::filesystem::path(local).parent_path());
    std::string whole(recs[0].data.begin(), recs[0].data.end());
    std::ofstream(local + ".part", std::ios::binary) << whole.substr(0, 12000);
    other_->Abandon();

    ASSERT_NO_FATAL_FAILURE(StartFleetConsole());
    ASSERT_TRUE(WaitFor([&] { return console_->Search({}).size() == 2; }, 15s));
    EXPECT_EQ(ReadFile(local), whole);
    EXPECT_EQ(t.stats().accepts, 1);
    // The first block asked of that file was at the part's end.
    std::optional<uint32_t> first_offset;
    bool in_file = false;
    for (const yrsim::Received &p : t.Packets()) {
        if (p.cmd == yrsim::wire::cmd::kStartDownFile)
            in_file = yrsim::wire::TextUntilNul(p.payload).find("00_0.pcm") != std::string::npos;
        if (in_file && p.cmd == yrsim::wire::cmd::kDownFile && !first_offset)
            first_offset = yrsim::wire::GetU32(p.payload, 0);
    }
    ASSERT_TRUE(first_offset);
    EXPECT_EQ(*first_offset, 12000u);
}

TEST_F(ConsoleFleet, WithTheDatabaseAwayItsTerminalsGoDownInTimeAndComeBackAfter) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    std::string error;
    Options o = FleetOptions();
    o.archive = false;
    o.terminals = {Setting(t)};
    console_ = Console::Start(o, &error);
    ASSERT_TRUE(console_) << error;
    int id = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            auto all = console_->Terminals();
            if (all.size() != 1 || !all[0].connected) return false;
            id = all[0].id;
            return true;
        },
        5s));
    int64_t mark = console_->LastSeq();

    auto away = std::chrono::steady_clock::now();
    ASSERT_TRUE(SharedPgServer().Stop());
    // Down before the lease it gave last could pass on the database's clock.
    ASSERT_TRUE(WaitFor([&] { return !ViewOf(id).connected; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - away, std::chrono::seconds(3));
    ASSERT_TRUE(WaitFor([&] { return t.stats().peer_closes >= 1; }, 2s));
    bool said = false;
    for (const BoardEvent &e : console_->Events(mark, 0ms))
        said |= e.kind == "disconnected" && e.data == "lease lapsed";
    EXPECT_TRUE(said);
    EXPECT_EQ(ViewOf(id).node, "");  // not held, as far as it knows
    EXPECT_FALSE(ViewOf(id).local);
    // Not dialled again while it holds no lease.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(t.stats().accepts, 1);

    ASSERT_TRUE(SharedPgServer().Start());
    ASSERT_TRUE(WaitFor([&] { return ViewOf(id).connected && ViewOf(id).local; }, 10s));
    EXPECT_EQ(t.stats().accepts, 2);
}

// The library closes a connection on a thread of its own, after the
// terminal answers the close or its time-out passes: a terminal handed to
// another node goes only once that connection is gone.
TEST_F(ConsoleFleet, AHandedBackTerminalGoesOnlyOnceItsConnectionIsClosed) {
    yrsim::Terminal &t1 = fleet_.Add({.address = "127.0.0.2"});
    yrsim::Terminal &t2 = fleet_.Add({.address = "127.0.0.3"});
    Options o = FleetOptions();
    o.terminals = {Setting(t1), Setting(t2)};
    std::string error;
    console_ = Console::Start(o, &error);
    ASSERT_TRUE(console_) << error;
    auto open_sessions = [](yrsim::Terminal &t) {
        yrsim::Stats s = t.stats();
        return s.accepts - s.peer_closes - s.own_closes;
    };
    ASSERT_TRUE(WaitFor([&] { return open_sessions(t1) == 1 && open_sessions(t2) == 1; }, 8s));
    // Neither answers the close: the library closes after its time-out.
    for (yrsim::Terminal *t : {&t1, &t2}) t->SetReply(0x2F, yrsim::Reply::Silent().Times(1));

    std::mutex mu;
    std::vector<int> open_when_gained;
    on_other_gained = [&](const TerminalSetting &s) {
        yrsim::Terminal &t = s.host == t1.address() ? t1 : t2;
        std::lock_guard<std::mutex> lock(mu);
        open_when_gained.push_back(open_sessions(t));
    };
    // A second node: each gets one, this console hands the other back.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StartOther({}));
    ASSERT_TRUE(WaitFor([&] { return OtherHolds() == 1; }, 15s));
    EXPECT_GT(std::chrono::steady_clock::now() - asked, 3s);  // the library's time-out
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(open_when_gained, std::vector<int>{0})
        << "gained while this console's session was open";
}

TEST_F(ConsoleFleet, TheSharedListMayHoldMoreThanOneConsoleTakes) {
    Options o = FleetOptions();
    o.archive = false;
    o.max_terminals = 5;
    for (int i = 0; i < 301; ++i) {
        TerminalSetting t;
        t.host = "127.0.0.9";
        t.port = static_cast<uint16_t>(20000 + i);  // nothing answers there
        o.terminals.push_back(t);
    }
    std::string error;
    console_ = Console::Start(o, &error);
    ASSERT_TRUE(console_) << error;
    auto held = [&] {
        int n = 0;
        for (const TerminalView &v : console_->Terminals()) n += v.local;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return console_->Terminals().size() == 301u && held() == 5; }, 5s))
        << console_->Terminals().size() << " listed, " << held() << " held";
    ASSERT_EQ(console_->Nodes().size(), 1u);
    EXPECT_EQ(console_->Nodes()[0].terminals, 5);
}

}  // namespace
}  // namespace yrconsole::test

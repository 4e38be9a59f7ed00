// What only the PostgreSQL store has: migrations shared by nodes, inserts of
// one recording by two nodes at once, searches without pg_trgm, and the
// outbox that keeps recordings indexed while the database is away.
#include "pg_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "backend_test_util.h"
#include "pg_conn.h"
#include "pg_schema.h"
#include "pg_server.h"

namespace yrconsole {
namespace {

using namespace std::chrono_literals;
using test::PgServer;

RecordingRow Row(const std::string &remote, int64_t start, const std::string &number = "555") {
    RecordingRow r;
    r.terminal = "T";
    r.remote = remote;
    r.start = start;
    r.duration = 10;
    r.direction = "in";
    r.number = number;
    r.format = "alaw";
    r.size = 80000;
    r.sha256 = std::string(64, 'b');
    r.path = "/x/T" + remote;
    return r;
}

bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class PgIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
        ASSERT_TRUE(pg().Running()) << pg().Log();
        db_ = pg().CreateDatabase();
        ASSERT_FALSE(db_.empty());
    }
    virtual PgServer &pg() { return test::SharedPgServer(); }
    std::unique_ptr<IndexStore> Open(const std::string &node = "n1", std::string *error = nullptr) {
        std::string e;
        auto ix = OpenIndexStore(pg().Uri(db_), dir_.path(), node, error ? error : &e);
        EXPECT_TRUE(ix || error) << e;
        return ix;
    }
    // One value the database answers, "" when none.
    std::string Scalar(const std::string &sql) {
        std::string error;
        auto c = PgConn::Open(pg().Uri(db_), &error);
        if (!c) return "";
        auto r = c->Exec(sql);
        return r.ok && !r.rows.empty() && r.rows[0][0] ? *r.rows[0][0] : "";
    }
    test::TempDir dir_;
    std::string db_;
};

TEST_F(PgIndexTest, MigratesOnceAndRefusesANewerSchema) {
    // Nodes starting together: each step runs once, under the lock.
    std::vector<std::unique_ptr<IndexStore>> stores(4);
    std::vector<std::string> errors(stores.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stores.size(); ++i)
        threads.emplace_back([&, i] {
            stores[i] =
                OpenIndexStore(pg().Uri(db_), dir_.path(), "n" + std::to_string(i), &errors[i]);
        });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < stores.size(); ++i) ASSERT_TRUE(stores[i]) << errors[i];
    EXPECT_EQ(Scalar("SELECT count(*) || ':' || max(version) FROM yrconsole_schema"),
              "1:" + std::to_string(PgSchemaKnown()));
    // The fleet's tables come with the first version.
    for (const char *table : {"recordings", "pending", "seen", "nodes", "terminals"})
        EXPECT_EQ(Scalar(std::string("SELECT to_regclass('") + table + "') IS NOT NULL"), "t")
            << table;
    stores.clear();

    int newer = PgSchemaKnown() + 1;
    ASSERT_TRUE(pg().Psql(db_, "UPDATE yrconsole_schema SET version = " + std::to_string(newer)));
    std::string error;
    EXPECT_FALSE(Open("n1", &error));
    EXPECT_EQ(error, "database " + RedactUri(pg().Uri(db_)) + " has yrconsole schema " +
                         std::to_string(newer) + "; this yrconsole knows up to " +
                         std::to_string(PgSchemaKnown()) + ": upgrade yrconsole");
}

TEST_F(PgIndexTest, OneRecordingInsertedByTwoNodesAtOnceIsIndexedOnce) {
    auto a = Open("a"), b = Open("b");
    ASSERT_TRUE(a && b);
    constexpr int kRows = 40;
    for (int i = 0; i < kRows; ++i) {
        CatalogueEntry e;
        e.remote = "\\r\\" + std::to_string(i);
        e.start = i;
        ASSERT_TRUE(a->AddPending("T", e));
    }
    std::vector<int64_t> ids_a(kRows), ids_b(kRows);
    std::atomic<bool> go{false};
    auto run = [&](IndexStore &ix, std::vector<int64_t> &ids) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kRows; ++i) ids[i] = ix.Insert(Row("\\r\\" + std::to_string(i), i));
    };
    std::thread ta(run, std::ref(*a), std::ref(ids_a)), tb(run, std::ref(*b), std::ref(ids_b));
    go = true;
    ta.join();
    tb.join();
    for (int i = 0; i < kRows; ++i)
        EXPECT_TRUE((ids_a[i] != 0) != (ids_b[i] != 0)) << i << ": " << ids_a[i] << " " << ids_b[i];
    EXPECT_EQ(Scalar("SELECT count(*) FROM recordings"), std::to_string(kRows));
    EXPECT_EQ(Scalar("SELECT count(*) FROM pending"), "0");
    auto pa = dynamic_cast<PgIndex *>(a.get());
    ASSERT_TRUE(pa);
    EXPECT_EQ(pa->OutboxSize(), 0);
}

TEST_F(PgIndexTest, NumberPiecesAreFoundWithoutTrigrams) {
    // A role that may make tables but not extensions: the store opens all
    // the same and searches scan.
    ASSERT_TRUE(pg().Psql(db_, "CREATE ROLE plain LOGIN; GRANT CREATE ON SCHEMA public TO plain"));
    std::string uri = pg().Uri(db_);
    uri.replace(uri.find("yrconsole@"), 10, "plain@");
    std::string error;
    auto ix = OpenIndexStore(uri, dir_.path(), "n1", &error);
    ASSERT_TRUE(ix) << error;
    auto *p = dynamic_cast<PgIndex *>(ix.get());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->HasTrigrams());
    ix->Insert(Row("\\r\\a", 1, "4401234567"));
    ix->Insert(Row("\\r\\b", 2, "44%_\\9"));
    SearchQuery q;
    q.number = "1234";
    ASSERT_EQ(ix->Search(q).size(), 1u);
    q.number = "%_\\";
    ASSERT_EQ(ix->Search(q).size(), 1u);
    EXPECT_EQ(ix->Search(q)[0].remote, "\\r\\b");

    // The owner's store makes the trigram index, and finds the same.
    auto owned = Open();
    ASSERT_TRUE(owned);
    EXPECT_TRUE(dynamic_cast<PgIndex *>(owned.get())->HasTrigrams());
    EXPECT_EQ(owned->Search(q).size(), 1u);
}

// These stop the server: each has one of its own.
class PgOutbox : public PgIndexTest {
  protected:
    PgServer &pg() override { return own_; }
    PgServer own_;
};

TEST_F(PgOutbox, RecordingsIndexedWhileAwayAreCopiedInOnce) {
    auto ix = Open();
    ASSERT_TRUE(ix);
    auto *p = dynamic_cast<PgIndex *>(ix.get());
    ASSERT_TRUE(p);
    ASSERT_NE(ix->Insert(Row("\\r\\before", 10)), 0);
    ix->NoteStart("T", 500);
    EXPECT_EQ(ix->LastStart("T"), 500);

    ASSERT_TRUE(pg().Stop());
    // Whole and checked while the database is away: indexed locally.
    EXPECT_NE(ix->Insert(Row("\\r\\away", 20)), 0);
    EXPECT_NE(ix->Insert(Row("\\r\\reached", 30)), 0);
    EXPECT_EQ(ix->Insert(Row("\\r\\away", 20)), 0) << "the outbox holds it once";
    EXPECT_EQ(p->OutboxSize(), 2);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/nodes/n1/outbox.sqlite"));
    EXPECT_TRUE(ix->Indexed("T", "\\r\\away"));  // not fetched again meanwhile
    EXPECT_TRUE(ix->PathTaken(Row("\\r\\away", 20).path));
    EXPECT_TRUE(ix->Search({}).empty()) << "searches answer from the database only";
    EXPECT_EQ(ix->LastStart("T"), 500) << "the last mark known";
    // A catalogue that could not be stored does not move the mark.
    CatalogueEntry e;
    e.remote = "\\r\\later";
    e.start = 900;
    EXPECT_FALSE(ix->AddPending("T", e));
    ix->NoteStart("T", 900);

    ASSERT_TRUE(pg().Start());
    // As if the row had reached the database before its answer was lost.
    ASSERT_TRUE(pg().Psql(
        db_,
        "INSERT INTO recordings(terminal, remote, line, start, duration,"
        " direction, number, format, size, sha256, path) VALUES ('T',"
        " '\\r\\reached', 0, 30, 10, 'in', '555', 'alaw', 80000, '', '/x/T\\r\\reached')"));
    ix->Tick();
    ASSERT_TRUE(WaitFor([&] { return p->OutboxSize() == 0; }, 10s)) << p->OutboxSize();
    EXPECT_EQ(Scalar("SELECT count(*) FROM recordings"), "3");
    EXPECT_EQ(Scalar("SELECT count(*) FROM recordings WHERE remote = '\\r\\away'"), "1");
    EXPECT_EQ(ix->Search({}).size(), 3u);
    EXPECT_EQ(ix->LastStart("T"), 500);
    EXPECT_TRUE(ix->AddPending("T", e)) << "the store works again";
}

TEST_F(PgOutbox, AnOutboxLeftByAStoppedNodeIsCopiedInAtTheNextStart) {
    auto ix = Open();
    ASSERT_TRUE(ix);
    ASSERT_TRUE(pg().Stop());
    EXPECT_NE(ix->Insert(Row("\\r\\a", 1)), 0);
    ix.reset();
    std::string error;
    EXPECT_FALSE(Open("n1", &error)) << "an unreachable database at start is an error";
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
    ASSERT_TRUE(pg().Start());
    ix = Open();
    ASSERT_TRUE(ix);
    EXPECT_EQ(dynamic_cast<PgIndex *>(ix.get())->OutboxSize(), 0);
    EXPECT_EQ(Scalar("SELECT remote FROM recordings"), "\\r\\a");
}

}  // namespace
}  // namespace yrconsole

// The archive index in both stores (a SQLite file, a PostgreSQL database):
// insert and search, paging, uniqueness, pending rows; then what only the
// SQLite one has: its schema version, trigram table and query plans.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "archive_index.h"
#include "backend_test_util.h"
#include "pg_server.h"

namespace yrconsole {
namespace {

RecordingRow Row(const std::string &terminal, const std::string &remote, int64_t start, int line,
                 const std::string &number) {
    RecordingRow r;
    r.terminal = terminal;
    r.remote = remote;
    r.start = start;
    r.line = line;
    r.number = number;
    r.duration = 10;
    r.direction = "in";
    r.format = "alaw";
    r.size = 80000;
    r.sha256 = std::string(64, 'a');
    r.path = "/x/" + terminal + remote;
    return r;
}

// The same behaviour whichever store holds the index.
class IndexStores : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "PostgreSQL") {
            if (!test::PgServer::Available()) GTEST_SKIP() << test::PgServer::kSkip;
            test::PgServer &pg = test::SharedPgServer();
            ASSERT_TRUE(pg.Running()) << pg.Log();
            std::string name = pg.CreateDatabase();
            ASSERT_FALSE(name.empty());
            db_ = pg.Uri(name);
        } else {
            db_ = "sqlite:" + dir_.path() + "/index.sqlite";
        }
        Open();
    }
    void Open() {
        std::string error;
        ix_.reset();
        ix_ = OpenIndexStore(db_, dir_.path(), "n1", &error);
        ASSERT_TRUE(ix_) << error;
    }
    std::vector<int64_t> Ids(const SearchQuery &q) {
        std::vector<int64_t> ids;
        for (const RecordingRow &r : ix_->Search(q)) ids.push_back(r.id);
        return ids;
    }
    test::TempDir dir_;
    std::string db_;
    std::unique_ptr<IndexStore> ix_;
};

INSTANTIATE_TEST_SUITE_P(, IndexStores, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto &info) { return info.param; });

TEST_P(IndexStores, SearchFiltersNewestFirst) {
    // ids 1..6; starts not in id order, so ordering by id would be wrong.
    int64_t a = ix_->Insert(Row("T1", "\\r\\a", 300, 0, "5551234"));
    int64_t b = ix_->Insert(Row("T1", "\\r\\b", 100, 1, "5559999"));
    int64_t c = ix_->Insert(Row("T2", "\\r\\a", 200, 0, "0301234"));
    int64_t d = ix_->Insert(Row("T2", "\\r\\d", 400, 1, ""));
    ASSERT_TRUE(a && b && c && d);
    SearchQuery all;
    EXPECT_EQ(Ids(all), (std::vector<int64_t>{d, a, c, b}));
    SearchQuery q;
    q.from = 150;
    q.to = 350;
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{a, c}));
    q = {};
    q.terminal = "T1";
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{a, b}));
    q = {};
    q.line = 1;
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{d, b}));
    q = {};
    q.number = "1234";  // a part of the number, anywhere in it
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{a, c}));
    q.number = "%";  // no pattern language leaks through
    EXPECT_TRUE(Ids(q).empty());
    q.number = "' OR 1=1 --";
    EXPECT_TRUE(Ids(q).empty());

    auto got = ix_->Get(c);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->terminal, "T2");
    EXPECT_EQ(got->number, "0301234");
    EXPECT_EQ(got->path, "/x/T2\\r\\a");
    EXPECT_EQ(got->remote, "\\r\\a");
    EXPECT_FALSE(ix_->Get(9999));
}

TEST_P(IndexStores, PagingVisitsEveryRowOnce) {
    // Many rows share a start: the page bound must break the ties by id.
    std::vector<int64_t> ids;
    for (int i = 0; i < 57; ++i)
        ids.push_back(ix_->Insert(Row("T", "\\r\\" + std::to_string(i), 1000 + i / 5, i % 4, "")));
    SearchQuery q;
    q.limit = 10;
    std::vector<int64_t> seen;
    for (int page = 0; page < 20; ++page) {
        auto rows = ix_->Search(q);
        if (rows.empty()) break;
        for (size_t k = 1; k < rows.size(); ++k)
            ASSERT_TRUE(rows[k - 1].start > rows[k].start ||
                        (rows[k - 1].start == rows[k].start && rows[k - 1].id > rows[k].id));
        for (auto &r : rows) seen.push_back(r.id);
        q.before_id = rows.back().id;
    }
    std::sort(seen.begin(), seen.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(seen, ids);

    q = {};
    q.limit = 5000;
    EXPECT_EQ(ix_->Search(q).size(), 57u);
}

TEST_P(IndexStores, LimitIsCappedAtOneThousand) {
    for (int i = 0; i < 1005; ++i) ix_->Insert(Row("T", "\\r\\" + std::to_string(i), i, 0, ""));
    SearchQuery q;
    q.limit = 100000;
    EXPECT_EQ(ix_->Search(q).size(), 1000u);
}

TEST_P(IndexStores, PendingAndUniqueness) {
    CatalogueEntry e;
    e.remote = "\\r\\a";
    e.start = 50;
    e.size = 10;
    e.direction = "in";
    e.format = "alaw";
    EXPECT_TRUE(ix_->AddPending("T", e));
    EXPECT_FALSE(ix_->AddPending("T", e));  // already pending
    EXPECT_TRUE(ix_->AddPending("U", e));   // another terminal's is another recording
    ASSERT_EQ(ix_->Pending("T").size(), 1u);

    // Indexing drops the pending row in the same transaction.
    EXPECT_NE(ix_->Insert(Row("T", "\\r\\a", 50, 0, "")), 0);
    EXPECT_TRUE(ix_->Pending("T").empty());
    EXPECT_TRUE(ix_->Indexed("T", "\\r\\a"));
    EXPECT_FALSE(ix_->AddPending("T", e));                     // indexed: never pending again
    EXPECT_EQ(ix_->Insert(Row("T", "\\r\\a", 50, 0, "")), 0);  // and never indexed twice
    // One file is one recording: another row on its path is refused.
    RecordingRow other = Row("T", "\\r\\b", 60, 0, "");
    other.path = Row("T", "\\r\\a", 50, 0, "").path;
    EXPECT_TRUE(ix_->PathTaken(other.path));
    EXPECT_EQ(ix_->Insert(other), 0);
    EXPECT_FALSE(ix_->PathTaken("/x/elsewhere"));
    int64_t archived = 0, pending = 0;
    ix_->Counts("T", &archived, &pending);
    EXPECT_EQ(archived, 1);
    EXPECT_EQ(pending, 0);
    ix_->Counts("U", &archived, &pending);
    EXPECT_EQ(archived, 0);
    EXPECT_EQ(pending, 1);

    ix_->NoteStart("T", 500);
    ix_->NoteStart("T", 400);  // an older one does not move it back
    EXPECT_EQ(ix_->LastStart("T"), 500);
    EXPECT_EQ(ix_->LastStart("never"), 0);
}

TEST_P(IndexStores, RowsSurviveReopening) {
    ix_->Insert(Row("T", "\\r\\a", 1, 0, "1"));
    ix_->NoteStart("T", 77);
    Open();
    EXPECT_EQ(ix_->Search({}).size(), 1u);
    EXPECT_EQ(ix_->LastStart("T"), 77);
}

TEST_P(IndexStores, NumberPiecesAreTakenLiterally) {
    // Pattern characters and quotes from outside match only themselves.
    const std::vector<std::string> numbers = {"12%34", "12_34", "12\\34", "o'neil", "1234", "1\"2"};
    std::vector<int64_t> ids;
    for (size_t i = 0; i < numbers.size(); ++i)
        ids.push_back(ix_->Insert(Row("T", "\\r\\" + std::to_string(i), 100 + i, 0, numbers[i])));
    struct Case {
        std::string piece;
        std::vector<size_t> want;  // indexes into numbers, newest first
    } cases[] = {
        {"%", {0}},           {"_", {1}}, {"\\", {2}},       {"2%3", {0}}, {"2_3", {1}},
        {"12\\3", {2}},       {"'", {3}}, {"o'n", {3}},      {"\"", {5}},  {"1\"2", {5}},
        {"34", {4, 2, 1, 0}}, {"%%", {}}, {"' OR ''='", {}},
    };
    for (const Case &c : cases) {
        SearchQuery q;
        q.number = c.piece;
        std::vector<int64_t> want;
        for (size_t k : c.want) want.push_back(ids[k]);
        EXPECT_EQ(Ids(q), want) << c.piece;
    }
}

// What only the SQLite store has.
class BackendIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ix_ = SqliteIndex::Open(dir_.path() + "/index.sqlite", &error);
        ASSERT_TRUE(ix_) << error;
    }
    test::TempDir dir_;
    std::unique_ptr<SqliteIndex> ix_;
};

TEST_F(BackendIndex, NewerSchemaIsRefused) {
    ix_.reset();
    std::string path = dir_.path() + "/index.sqlite";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string set = "PRAGMA user_version=" + std::to_string(SqliteIndex::kSchemaVersion + 1);
    ASSERT_EQ(sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    EXPECT_FALSE(SqliteIndex::Open(path, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;

    std::ofstream(dir_.path() + "/junk.sqlite") << "this is not a database at all, not at all";
    EXPECT_FALSE(SqliteIndex::Open(dir_.path() + "/junk.sqlite", &error));
}

TEST_P(IndexStores, NumberPartsAgreeWithAPlainFilter) {
    // Pieces of three or more characters that few numbers have go by the
    // trigram table, shorter ones by the time range: both must give exactly
    // the rows a plain filter gives, in order.
    std::vector<RecordingRow> all;
    uint32_t x = 12345;
    for (int i = 0; i < 400; ++i) {
        x = x * 1103515245 + 12345;
        std::string number = std::to_string(100000 + (x >> 8) % 900000);
        if (i % 50 == 0) number = "12\"3\"" + number;  // quotes in a number from outside
        if (i % 2 == 0) number = "808" + number;       // a piece in half of them
        RecordingRow r = Row(i % 2 ? "T1" : "T2", "\\r\\" + std::to_string(i),
                             1000 + (x >> 4) % 500, i % 3, number);
        r.id = ix_->Insert(r);
        ASSERT_NE(r.id, 0);
        all.push_back(r);
    }
    std::sort(all.begin(), all.end(), [](const RecordingRow &a, const RecordingRow &b) {
        return a.start != b.start ? a.start > b.start : a.id > b.id;
    });
    for (const char *part :
         {"12", "7", "808", "0808", "123", "4567", "999999", "2\"3", "\"", "12\"3\"1", "x"}) {
        for (const char *terminal : {"", "T1"}) {
            SearchQuery q;
            q.number = part;
            q.terminal = terminal;
            q.from = 1100;
            q.to = 1400;
            q.limit = 1000;
            std::vector<int64_t> want;
            for (const RecordingRow &r : all)
                if (r.number.find(part) != std::string::npos && r.start >= q.from &&
                    r.start <= q.to && (q.terminal.empty() || r.terminal == q.terminal))
                    want.push_back(r.id);
            EXPECT_EQ(Ids(q), want) << part << " " << terminal;
        }
    }
    // SQLite took both ways: the common piece walks the range, a rare one
    // goes by the trigram table.
    if (auto *sqlite = dynamic_cast<SqliteIndex *>(ix_.get())) {
        SearchQuery q;
        q.number = "808";
        EXPECT_EQ(sqlite->Plan(q).find("numbers"), std::string::npos) << sqlite->Plan(q);
        q.number = "999999";
        EXPECT_NE(sqlite->Plan(q).find("numbers"), std::string::npos) << sqlite->Plan(q);
    }
}

TEST_F(BackendIndex, RowsWrittenByPlainSqlAreFoundByANumberPiece) {
    // The trigram table follows the rows by itself, whoever writes them:
    // another program on the same file, or a row taken out by hand.
    ASSERT_NE(ix_->Insert(Row("T1", "\\r\\kept", 100, 0, "4401234567")), 0);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() + "/index.sqlite").c_str(), &db), SQLITE_OK);
    const char *sql =
        "INSERT INTO recordings(terminal, remote, line, start, duration, direction, number,"
        " format, size, sha256, path) VALUES('T2', '\\r\\outside', 1, 200, 5, 'in',"
        " '4409876543', 'alaw', 40000, '', '/x/outside');"
        "UPDATE recordings SET number = '4405550000' WHERE remote = '\\r\\kept';";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    auto numbers = [&](const char *piece) {
        SearchQuery q;
        q.number = piece;
        std::vector<std::string> out;
        for (const RecordingRow &r : ix_->Search(q)) out.push_back(r.number);
        return out;
    };
    EXPECT_EQ(numbers("9876543"), (std::vector<std::string>{"4409876543"}));
    EXPECT_EQ(numbers("5550000"), (std::vector<std::string>{"4405550000"}));
    EXPECT_TRUE(numbers("1234567").empty());
    ASSERT_EQ(
        sqlite3_exec(db, "DELETE FROM recordings WHERE terminal = 'T2'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    EXPECT_TRUE(numbers("9876543").empty());
}

TEST_F(BackendIndex, SearchesWalkAnIndexNeverTheWholeTable) {
    for (int i = 0; i < 50; ++i)
        ix_->Insert(Row(i % 2 ? "T1" : "T2", "\\r\\" + std::to_string(i), i, i % 3,
                        "555" + std::to_string(i)));
    struct Case {
        const char *what;
        SearchQuery q;
    } cases[] = {
        {"range", {100, 200, "", -1, "", 100, 0}},
        {"range and number", {100, 200, "", -1, "12", 100, 0}},
        {"rare number", {0, INT64_MAX, "", -1, "55549", 100, 0}},
        {"terminal", {0, INT64_MAX, "T1", -1, "", 100, 0}},
        {"terminal, line, page", {0, INT64_MAX, "T1", 2, "", 100, 7}},
    };
    for (const Case &c : cases) {
        std::string plan = ix_->Plan(c.q);
        ASSERT_FALSE(plan.empty()) << c.what;
        EXPECT_EQ(plan.find("SCAN recordings\n"), std::string::npos) << c.what << ":\n" << plan;
        // Newest first comes from the index order, not a sort of the range.
        if (c.q.number.size() < 3) {
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.what << ":\n" << plan;
        }
    }
}

}  // namespace
}  // namespace yrconsole

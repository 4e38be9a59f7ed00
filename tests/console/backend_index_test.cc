// The archive index: insert and search, paging, uniqueness, pending rows and
// the schema version.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "archive_index.h"
#include "backend_test_util.h"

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
    r.path = "/x/" + remote;
    return r;
}

class BackendIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ix_ = ArchiveIndex::Open(dir_.path() + "/index.sqlite", &error);
        ASSERT_TRUE(ix_) << error;
    }
    std::vector<int64_t> Ids(const SearchQuery &q) {
        std::vector<int64_t> ids;
        for (const RecordingRow &r : ix_->Search(q)) ids.push_back(r.id);
        return ids;
    }
    test::TempDir dir_;
    std::unique_ptr<ArchiveIndex> ix_;
};

TEST_F(BackendIndex, SearchFiltersNewestFirst) {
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
    EXPECT_EQ(got->path, "/x/\\r\\a");
    EXPECT_EQ(got->remote, "\\r\\a");
    EXPECT_FALSE(ix_->Get(9999));
}

TEST_F(BackendIndex, PagingVisitsEveryRowOnce) {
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

TEST_F(BackendIndex, LimitIsCappedAtOneThousand) {
    for (int i = 0; i < 1005; ++i) ix_->Insert(Row("T", "\\r\\" + std::to_string(i), i, 0, ""));
    SearchQuery q;
    q.limit = 100000;
    EXPECT_EQ(ix_->Search(q).size(), 1000u);
}

TEST_F(BackendIndex, PendingAndUniqueness) {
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

TEST_F(BackendIndex, RowsSurviveReopening) {
    ix_->Insert(Row("T", "\\r\\a", 1, 0, "1"));
    ix_.reset();
    std::string error;
    ix_ = ArchiveIndex::Open(dir_.path() + "/index.sqlite", &error);
    ASSERT_TRUE(ix_) << error;
    EXPECT_EQ(ix_->Search({}).size(), 1u);
}

TEST_F(BackendIndex, NewerSchemaIsRefused) {
    ix_.reset();
    std::string path = dir_.path() + "/index.sqlite";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string set = "PRAGMA user_version=" + std::to_string(ArchiveIndex::kSchemaVersion + 1);
    ASSERT_EQ(sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    EXPECT_FALSE(ArchiveIndex::Open(path, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;

    std::ofstream(dir_.path() + "/junk.sqlite") << "this is not a database at all, not at all";
    EXPECT_FALSE(ArchiveIndex::Open(dir_.path() + "/junk.sqlite", &error));
}

TEST_F(BackendIndex, RangeQueriesUseTheStartIndex) {
    // The plan of a time range with a number part walks an index, never the table.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() + "/index.sqlite").c_str(), &db), SQLITE_OK);
    auto plan = [&](const char *sql) {
        std::string out;
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &s,
                                     nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW)
            out += reinterpret_cast<const char *>(sqlite3_column_text(s, 3)) + std::string("\n");
        sqlite3_finalize(s);
        return out;
    };
    std::string p = plan(
        "SELECT id FROM recordings WHERE start >= 1 AND start <= 2 AND instr(number, '5') > 0"
        " ORDER BY start DESC, id DESC LIMIT 100");
    EXPECT_NE(p.find("USING INDEX recordings_start"), std::string::npos) << p;
    EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
    p = plan(
        "SELECT id FROM recordings WHERE start >= 1 AND start <= 2 AND terminal = 'T'"
        " ORDER BY start DESC, id DESC LIMIT 100");
    EXPECT_NE(p.find("recordings_terminal_start"), std::string::npos) << p;
    EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
    sqlite3_close(db);
}

}  // namespace
}  // namespace yrconsole

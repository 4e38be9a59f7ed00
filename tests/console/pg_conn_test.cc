// The PostgreSQL connection: bound parameters, the password kept out of
// every text, reconnecting, notifications.
#include "pg_conn.h"

#include <gtest/gtest.h>

#include "pg_server.h"

namespace yrconsole {
namespace {

using test::PgServer;
using test::SharedPgServer;

TEST(RedactUri, ReplacesEveryFormOfThePassword) {
    struct Case {
        std::string in, redacted, password;
    } cases[] = {
        {"postgresql://u:s3cret@db.example/yr", "postgresql://u:***@db.example/yr", "s3cret"},
        {"postgres://u:p%40ss@h:5432/yr?sslmode=require",
         "postgres://u:***@h:5432/yr?sslmode=require", "p@ss"},
        {"postgresql://u:pa/ss@h/yr", "postgresql://u:***@h/yr", "pa/ss"},
        {"postgresql://u@/yr?host=/run/pg&password=xyz&port=5",
         "postgresql://u@/yr?host=/run/pg&password=***&port=5", "xyz"},
        {"postgresql://u@/yr?host=/tmp", "postgresql://u@/yr?host=/tmp", ""},
        {"host=/tmp user=u password=abc dbname=yr", "host=/tmp user=u password=*** dbname=yr",
         "abc"},
        {"password = 'a b\\'c' dbname=yr", "password = *** dbname=yr", "a b'c"},
        {"dbname=yr", "dbname=yr", ""},
        {"mysql://u:typo@h/d", "mysql://u:***@h/d", "typo"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RedactUri(c.in), c.redacted) << c.in;
        EXPECT_EQ(UriPassword(c.in), c.password) << c.in;
    }
}

TEST(PgConn, BindsParametersAsTextAndNulls) {
    if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
    PgServer &pg = SharedPgServer();
    ASSERT_TRUE(pg.Running()) << pg.Log();
    std::string db = pg.CreateDatabase();
    std::string error;
    auto c = PgConn::Open(pg.Uri(db), &error);
    ASSERT_TRUE(c) << error;
    ASSERT_TRUE(c->Exec("CREATE TABLE t(a text, b int)").ok);
    const std::string tricky = "x'); DROP TABLE t; --";
    auto ins = c->Exec("INSERT INTO t VALUES ($1, $2), ($3, NULL)", {tricky, "7", std::nullopt});
    ASSERT_TRUE(ins.ok) << ins.error;
    EXPECT_EQ(ins.affected, 2);
    auto rows = c->Exec("SELECT a, b FROM t ORDER BY b NULLS LAST");
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0][0], tricky);
    EXPECT_EQ(rows.rows[0][1], "7");
    EXPECT_FALSE(rows.rows[1][0].has_value());
    EXPECT_FALSE(rows.rows[1][1].has_value());

    auto bad = c->Exec("INSERT INTO t VALUES ($1, $2)", {"a", "not a number"});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.sqlstate, "22P02");
    EXPECT_TRUE(c->Exec("SELECT 1").ok) << "the connection is usable after an error";
}

TEST(PgConn, NoErrorTextHoldsThePassword) {
    if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
    PgServer pg("Right-Horse-7");
    ASSERT_TRUE(pg.Running()) << pg.Log();
    std::string db = pg.CreateDatabase();
    ASSERT_FALSE(db.empty());
    std::string error;
    ASSERT_TRUE(PgConn::Open(pg.Uri(db), &error)) << error;

    const std::string wrong = "Wrong-Battery-9";
    EXPECT_FALSE(PgConn::Open(pg.Uri(db, wrong), &error));
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    EXPECT_NE(error.find("***"), std::string::npos) << error;
    EXPECT_EQ(error.find(wrong), std::string::npos) << error;

    ASSERT_TRUE(pg.Stop());
    EXPECT_FALSE(PgConn::Open(pg.Uri(db), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(pg.Password()), std::string::npos) << error;
    // A malformed URI that libpq quotes back in its message.
    std::string odd = "postgresql://yrconsole:Odd%zzSecret@/" + db;
    EXPECT_FALSE(PgConn::Open(odd, &error));
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
}

TEST(PgConn, ResetsAfterTheServerRestartsAndListensAgain) {
    if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
    PgServer pg;
    ASSERT_TRUE(pg.Running()) << pg.Log();
    std::string db = pg.CreateDatabase();
    std::string error;
    auto listener = PgConn::Open(pg.Uri(db), &error);
    auto sender = PgConn::Open(pg.Uri(db), &error);
    ASSERT_TRUE(listener && sender) << error;
    ASSERT_TRUE(listener->Listen("yr_events"));
    ASSERT_TRUE(sender->Exec("SELECT pg_notify('yr_events', $1)", {"one"}).ok);
    auto got = listener->WaitNotify(std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(std::string("yr_events"), std::string("one")));
    EXPECT_TRUE(listener->WaitNotify(std::chrono::milliseconds(50)).empty());

    ASSERT_TRUE(pg.Stop());
    auto down = sender->Exec("SELECT 1");
    EXPECT_FALSE(down.ok);
    EXPECT_FALSE(sender->Healthy());
    EXPECT_TRUE(listener->WaitNotify(std::chrono::milliseconds(200)).empty());
    EXPECT_FALSE(listener->Healthy());
    EXPECT_FALSE(sender->Reset());

    ASSERT_TRUE(pg.Start());
    ASSERT_TRUE(sender->Reset()) << sender->Error();
    ASSERT_TRUE(listener->Reset()) << listener->Error();
    ASSERT_TRUE(sender->Exec("SELECT pg_notify('yr_events', $1)", {"two"}).ok);
    got = listener->WaitNotify(std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, "two");
}

}  // namespace
}  // namespace yrconsole

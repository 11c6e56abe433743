// Prepared statements kept per attachment and reused by queries of the same
// text; what empties the cache (DDL, Close) and what must never share one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/firebird.h"
#include "support/fbtest.h"

namespace tessaro::db {
namespace {

using test::FirebirdTest;

class StatementCacheTest : public FirebirdTest {
 public:
  static void SetUpTestSuite() { SetUpDatabase({"test_types.sql"}); }

 protected:
  // The server's id of the statement that runs this text: it finds itself in
  // the monitoring tables by the marker in its own text.
  static constexpr const char* kProbe =
      "select MON$STATEMENT_ID from MON$STATEMENTS where MON$ATTACHMENT_ID = current_connection"
      " and MON$SQL_TEXT containing '-- statement cache probe'"
      " -- statement cache probe";

  static std::int64_t ProbeStatementId(Connection& c) {
    Query q(c, kProbe);
    q.Open();
    EXPECT_TRUE(q.Next());
    std::int64_t id = q[0].AsInteger();
    EXPECT_FALSE(q.Next());
    c.Commit();  // a new monitoring snapshot for the next probe
    return id;
  }
};

TEST_F(StatementCacheTest, AQueryOfTheSameTextRunsTheStatementPreparedBefore) {
  Connection c(Params());
  std::int64_t first = ProbeStatementId(c);
  std::int64_t second = ProbeStatementId(c);
  EXPECT_EQ(second, first);  // the same statement on the server, not a new one

  for (std::int64_t n : {2, 7, 3}) {  // a kept statement takes new values
    Query q(c, "select N, QUADRADO from PRC_SEQUENCIA(:n, 1)");
    q.Set("n", Param::Int(n));
    q.Open();
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Field("QUADRADO").AsInteger(), n * n);
  }
  Connection::StatementCacheStats s = c.StatementCache();
  EXPECT_EQ(s.prepared, 2u);
  EXPECT_EQ(s.reused, 3u);
  EXPECT_EQ(s.cached, 2u);

  ConnectParams none = Params();
  none.statementCacheSize = 0;
  Connection off(none);
  EXPECT_NE(ProbeStatementId(off), ProbeStatementId(off));
  EXPECT_EQ(off.StatementCache().reused, 0u);
  EXPECT_EQ(off.StatementCache().cached, 0u);
}

TEST_F(StatementCacheTest, TwoLiveQueriesOfTheSameTextHaveTheirOwnCursors) {
  Connection c(Params());
  const std::string sql = "select N from PRC_SEQUENCIA(:inicio, 4)";
  {
    Query warm(c, sql);  // leaves a kept statement behind
    warm.Set("inicio", Param::Int(0));
    warm.Open();
  }
  Query a(c, sql);
  Query b(c, sql);
  a.Set("inicio", Param::Int(10));
  b.Set("inicio", Param::Int(20));
  a.Open();
  ASSERT_TRUE(a.Next());
  b.Open();
  std::vector<std::int64_t> seenA{a[0].AsInteger()}, seenB;
  while (b.Next()) seenB.push_back(b[0].AsInteger());
  while (a.Next()) seenA.push_back(a[0].AsInteger());
  EXPECT_EQ(seenA, (std::vector<std::int64_t>{10, 11, 12, 13}));
  EXPECT_EQ(seenB, (std::vector<std::int64_t>{20, 21, 22, 23}));
  EXPECT_EQ(c.StatementCache().prepared, 2u);  // one kept, one fresh for the second
  EXPECT_EQ(c.StatementCache().reused, 1u);
}

TEST_F(StatementCacheTest, LeastRecentlyUsedTextIsDroppedBeyondTheSize) {
  ConnectParams p = Params();
  p.statementCacheSize = 2;
  Connection c(p);
  auto run = [&](const char* sql) {
    Query q(c, sql);
    q.Open();
    ASSERT_TRUE(q.Next());
  };
  const char* a = "select 1 from RDB$DATABASE";
  const char* b = "select 2 from RDB$DATABASE";
  const char* x = "select 3 from RDB$DATABASE";
  run(a);
  run(b);
  run(a);  // a is now the most recent
  run(x);  // drops b
  EXPECT_EQ(c.StatementCache().cached, 2u);
  EXPECT_EQ(c.StatementCache().prepared, 3u);
  run(a);
  run(x);
  EXPECT_EQ(c.StatementCache().prepared, 3u);
  run(b);
  EXPECT_EQ(c.StatementCache().prepared, 4u);

  c.SetStatementCacheSize(1);
  EXPECT_EQ(c.StatementCache().cached, 1u);
  c.SetStatementCacheSize(0);
  EXPECT_EQ(c.StatementCache().cached, 0u);
  run(a);
  run(a);
  EXPECT_EQ(c.StatementCache().prepared, 6u);
}

// After DDL on this attachment a query sees the new shape of the table, and
// the kept statements do not hold the table in use.
TEST_F(StatementCacheTest, DdlEmptiesTheCacheAndLaterQueriesSeeTheChange) {
  Connection c(Params());
  c.ExecuteImmediate("create table TMP_CACHE (A integer)");
  c.Commit();
  const std::string sql = "select * from TMP_CACHE";
  {
    Query q(c, sql);
    q.Open();
    EXPECT_EQ(q.FieldCount(), 1);
  }
  Query heldAcross(c, sql);
  EXPECT_TRUE(heldAcross.IsSelect());  // prepared, in use while the table changes
  c.ExecuteImmediate("alter table TMP_CACHE add B integer");
  c.Commit();
  EXPECT_EQ(c.StatementCache().cached, 0u);
  heldAcross.SetSql("select 1 from RDB$DATABASE");  // gives back a statement of the old shape
  {
    Query q(c, sql);
    q.Open();
    EXPECT_EQ(q.FieldCount(), 2);
    EXPECT_TRUE(q.HasField("B"));
  }
  EXPECT_EQ(c.StatementCache().cached, 1u);
  c.ExecuteImmediate("drop table TMP_CACHE");
  c.Commit();
  Query gone(c, sql);
  EXPECT_THROW(gone.Open(), Error);
}

// DDL from another attachment does not reach kept statements: a kept
// "select *" keeps the columns it was prepared with until the cache lets it
// go.
TEST_F(StatementCacheTest, AnotherAttachmentsAlterIsSeenOnceTheCacheIsCleared) {
  Connection owner(Params());
  owner.ExecuteImmediate("create table TMP_OUTRA (A integer)");
  owner.Commit();
  Connection c(Params());
  auto columns = [&] {
    Query q(c, "select * from TMP_OUTRA");
    q.Open();
    int n = q.FieldCount();
    c.Commit();
    return n;
  };
  EXPECT_EQ(columns(), 1);
  owner.ExecuteImmediate("alter table TMP_OUTRA add B integer");
  owner.Commit();
  EXPECT_EQ(columns(), 1);
  c.ClearStatementCache();
  EXPECT_EQ(columns(), 2);
}

TEST_F(StatementCacheTest, CloseAndReconnectEmptyTheCache) {
  Connection c(Params());
  ProbeStatementId(c);
  EXPECT_EQ(c.StatementCache().cached, 1u);
  c.Close();
  EXPECT_EQ(c.StatementCache().cached, 0u);
  ProbeStatementId(c);  // prepared again on the new attachment
  c.Reconnect();
  EXPECT_EQ(c.StatementCache().cached, 0u);
  ProbeStatementId(c);
  EXPECT_EQ(c.StatementCache().prepared, 3u);
  EXPECT_EQ(c.StatementCache().reused, 0u);
}

}  // namespace
}  // namespace tessaro::db

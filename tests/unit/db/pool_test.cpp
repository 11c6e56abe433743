// The attachment pool (bound, wait and time-out, rollback on return, idle
// reuse) and reconnection after the server drops an attachment.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/firebird.h"
#include "db/pool.h"
#include "support/fbtest.h"

namespace tessaro::db {
namespace {

using namespace std::chrono_literals;
using test::FirebirdTest;

// Reads the server's id for the attachment c uses; the tests compare ids to tell a reused
// attachment from a newly made one.
std::int64_t AttachmentId(Connection& c) {
  Query q(c, "select current_connection from RDB$DATABASE");
  q.Open();
  EXPECT_TRUE(q.Next());
  return q[0].AsInteger();
}

// Which of these attachments the server still has.
std::set<std::int64_t> Alive(Connection& observer, const std::vector<std::int64_t>& ids) {
  observer.Commit();  // a fresh monitoring snapshot
  std::set<std::int64_t> alive;
  for (std::int64_t id : ids) {
    Query q(observer, "select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :id");
    q.Set("id", Param::Int(id));
    q.Open();
    EXPECT_TRUE(q.Next());
    // The count is 1 only while the server still lists that attachment, so the set holds only the
    // ids still alive.
    if (q[0].AsInteger() == 1) alive.insert(id);
  }
  return alive;
}

// Ends an attachment from another one, as a database shutdown or an
// administrator would.
void KillAttachment(Connection& admin, std::int64_t id) {
  admin.ExecuteImmediate("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " + std::to_string(id));
  admin.Commit();
}

// Fixture whose suite setup builds the database once with test_types.sql, which provides
// TBL_TIPOS_TESTE for the inserts below.
class PoolTest : public FirebirdTest {
 public:
  static void SetUpTestSuite() { SetUpDatabase({"test_types.sql"}); }

 protected:
  // max bounds the attachments open at once, idle bounds how many returned ones are kept, and
  // timeout is how long Acquire waits when all are in use.
  PoolOptions Options(std::size_t max, std::size_t idle, std::chrono::milliseconds timeout = 50ms) {
    PoolOptions o;
    o.params = Params();
    o.maxAttachments = max;
    o.maxIdle = idle;
    o.acquireTimeout = timeout;
    return o;
  }
};

// With both slots taken, the third Acquire waits at least the 50 ms timeout, then throws
// PoolExhausted. It counts one timeout and leaves no waiter behind.
TEST_F(PoolTest, ExhaustedPoolWaitsItsTimeOutThenRefuses) {
  Pool pool(Options(2, 2, 50ms));
  PooledConnection a = pool.Acquire();
  PooledConnection b = pool.Acquire();
  EXPECT_NE(AttachmentId(*a), AttachmentId(*b));
  EXPECT_EQ(pool.GetCounts().inUse, 2u);

  auto start = std::chrono::steady_clock::now();
  try {
    pool.Acquire();
    FAIL() << "a third attachment beyond the bound";
  } catch (const PoolExhausted& e) {
    EXPECT_NE(std::string(e.what()).find("No free database connection"), std::string::npos) << e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  Pool::Counts n = pool.GetCounts();
  EXPECT_EQ(n.inUse, 2u);
  EXPECT_EQ(n.timeouts, 1u);
  EXPECT_EQ(n.waiting, 0u);

  std::int64_t idOfA = AttachmentId(*a);
  // Return empties the handle, so it then tests false, and puts the attachment back as idle for
  // the next Acquire.
  a.Return();
  EXPECT_FALSE(a);
  PooledConnection again = pool.Acquire();  // the one given back, not a new one
  EXPECT_EQ(AttachmentId(*again), idOfA);
}

// The long 10 s timeout keeps the waiter from timing out. The loop spins until the pool counts it
// as waiting, so the Return happens while it is queued and it receives that same attachment.
TEST_F(PoolTest, AWaiterGetsTheConnectionGivenBack) {
  Pool pool(Options(1, 1, 10s));
  PooledConnection held = pool.Acquire();
  std::int64_t id = AttachmentId(*held);
  std::int64_t got = 0;
  std::thread waiter([&] {
    PooledConnection c = pool.Acquire();
    got = AttachmentId(*c);
  });
  while (pool.GetCounts().waiting == 0) std::this_thread::yield();
  held.Return();
  waiter.join();
  EXPECT_EQ(got, id);
  EXPECT_EQ(pool.GetCounts().timeouts, 0u);
}

// Giving a connection back rolls back its open work and resets the requested isolation to
// ReadCommitted. It also makes queries still open on it throw.
TEST_F(PoolTest, ReturnRollsBackAndCutsOffLiveQueries) {
  Pool pool(Options(1, 1));
  Connection observer(Params());
  Query count(observer, "select count(*) from TBL_TIPOS_TESTE where ID = 3101");
  // Committing the observer first lets each count see the latest committed rows.
  auto rows = [&] {
    observer.Commit();
    count.Open();
    EXPECT_TRUE(count.Next());
    return count[0].AsInteger();
  };
  {
    PooledConnection c = pool.Acquire();
    c->SetRequestedIsolation(Isolation::Snapshot);
    c->ExecuteImmediate("insert into TBL_TIPOS_TESTE (ID) values (3101)");
    Query left(*c, "select ID from TBL_TIPOS_TESTE");
    left.Open();
    c.Return();
    EXPECT_EQ(rows(), 0);
    EXPECT_THROW(left.Next(), Error);  // not on the next owner's connection
    EXPECT_THROW(left.Open(), Error);
  }
  PooledConnection next = pool.Acquire();
  EXPECT_FALSE(next->InTransaction());
  EXPECT_EQ(next->RequestedIsolation(), Isolation::ReadCommitted);
  // Inserting ID 3101 again and committing works only because the first insert was rolled back on
  // Return.
  next->ExecuteImmediate("insert into TBL_TIPOS_TESTE (ID) values (3101)");
  next->Commit();
  EXPECT_EQ(rows(), 1);
}

// Ending the scope returns all three connections. With an idle limit of 1, one is kept and two are
// detached, and the next Acquire reuses the kept one.
TEST_F(PoolTest, KeepsUpToTheIdleLimitAndDetachesTheRest) {
  Pool pool(Options(3, 1));
  Connection observer(Params());
  std::vector<std::int64_t> ids;
  {
    std::vector<PooledConnection> out;
    for (int i = 0; i < 3; ++i) {
      out.push_back(pool.Acquire());
      ids.push_back(AttachmentId(*out.back()));
    }
    EXPECT_EQ(Alive(observer, ids).size(), 3u);
  }
  Pool::Counts n = pool.GetCounts();
  EXPECT_EQ(n.inUse, 0u);
  EXPECT_EQ(n.idle, 1u);
  std::set<std::int64_t> alive = Alive(observer, ids);
  ASSERT_EQ(alive.size(), 1u);
  PooledConnection reused = pool.Acquire();
  EXPECT_EQ(AttachmentId(*reused), *alive.begin());
  EXPECT_EQ(pool.GetCounts().idle, 0u);
}

// A connection closed by its user, or one whose attachment was killed, is dropped on Return
// instead of being kept idle.
TEST_F(PoolTest, DeadOrClosedConnectionsAreNotKept) {
  Pool pool(Options(2, 2));
  Connection admin(Params());
  PooledConnection closed = pool.Acquire();
  closed->Close();
  closed.Return();
  EXPECT_EQ(pool.GetCounts().idle, 0u);

  PooledConnection dead = pool.Acquire();
  // Starting a transaction means Return has a rollback to attempt on the killed attachment.
  dead->Start();
  KillAttachment(admin, AttachmentId(*dead));
  dead.Return();  // its rollback fails: it is dropped
  EXPECT_EQ(pool.GetCounts().idle, 0u);
  EXPECT_EQ(pool.GetCounts().inUse, 0u);
}

// Attaching to a missing file raises an Error naming the path, not PoolExhausted. Looping twice
// with a bound of 1 shows the failed attempt gave its slot back.
TEST_F(PoolTest, FailedAttachDoesNotHoldASlot) {
  PoolOptions o = Options(1, 1);
  o.params.database = DatabasePath() + ".missing";
  Pool pool(o);
  for (int i = 0; i < 2; ++i) {
    try {
      pool.Acquire();
      FAIL() << "attached to a missing database";
    } catch (const PoolExhausted& e) {
      FAIL() << "slot still held: " << e.what();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(".missing"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(pool.GetCounts().inUse, 0u);
}

// Destroying the pool leaves an acquired connection usable, and returning it afterwards does not
// fail.
TEST_F(PoolTest, ConnectionsOutliveThePool) {
  auto pool = std::make_unique<Pool>(Options(1, 1));
  PooledConnection c = pool->Acquire();
  pool.reset();
  EXPECT_GT(AttachmentId(*c), 0);
  c.Return();  // detached, nothing to return to
}

// ---------------------------------------------------------------- Reconnect

using ReconnectTest = PoolTest;

// The attachment is killed under an open cursor. The next query reports a lost connection, and
// Reconnect attaches anew with no transaction. The old cursor throws, and reopening prepares the
// query again, reading the three rows of PRC_SEQUENCIA(1, 3).
TEST_F(ReconnectTest, ReconnectReplacesADeadAttachment) {
  Connection admin(Params());
  Connection c(Params());
  Query q(c, "select N from PRC_SEQUENCIA(1, 3)");
  q.Open();
  ASSERT_TRUE(q.Next());
  std::int64_t before = AttachmentId(c);
  KillAttachment(admin, before);

  try {
    Query probe(c, "select 1 from RDB$DATABASE");
    probe.Open();
    FAIL() << "the dead attachment answered";
  } catch (const Error& e) {
    EXPECT_TRUE(e.IsConnectionLost()) << e.what();
  }
  c.Reconnect();
  EXPECT_TRUE(c.IsOpen());
  EXPECT_FALSE(c.InTransaction());
  EXPECT_NE(AttachmentId(c), before);
  EXPECT_THROW(q.Next(), Error);  // its cursor went with the old attachment
  q.Open();                       // prepared again on the new one
  int n = 0;
  while (q.Next()) ++n;
  EXPECT_EQ(n, 3);
}

// Reconnect opens a closed connection. On a live one it rolls back uncommitted work, so the count
// of ID 3201 is 0. When the database cannot be reached it throws and leaves the connection closed.
TEST_F(ReconnectTest, ReconnectOpensClosedAndLiveConnections) {
  Connection c(Params());
  c.Reconnect();  // closed: just opens
  EXPECT_TRUE(c.IsOpen());
  std::int64_t first = AttachmentId(c);
  c.ExecuteImmediate("insert into TBL_TIPOS_TESTE (ID) values (3201)");
  c.Reconnect();  // live: rolled back, new attachment
  EXPECT_NE(AttachmentId(c), first);
  Query q(c, "select count(*) from TBL_TIPOS_TESTE where ID = 3201");
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q[0].AsInteger(), 0);

  ConnectParams p = Params();
  p.database += ".missing";
  Connection bad(p);
  EXPECT_THROW(bad.Reconnect(), Error);
  EXPECT_FALSE(bad.IsOpen());
}

}  // namespace
}  // namespace tessaro::db

// Transactions, statements, generators, procedures and errors on an embedded
// database.
#include <gtest/gtest.h>

#include <ibase.h>

#include "db/firebird.h"
#include "support/fbtest.h"

namespace tessaro::db {
namespace {

using test::FirebirdTest;

// Every test shares one database seeded from test_types.sql. Each test uses its own ID range
// (1001, 1101, 1201…) so that rows committed by one test do not change the counts of another.
class ConnectionTest : public FirebirdTest {
 public:
  static void SetUpTestSuite() { SetUpDatabase({"test_types.sql"}); }

 protected:
  // Uses EXPECT rather than ASSERT because googletest's ASSERT macros can only be used in
  // functions returning void. The where text is pasted into the SQL as is.
  static std::int64_t Count(Connection& c, const std::string& where) {
    Query q(c, "select count(*) from TBL_TIPOS_TESTE where " + where);
    q.Open();
    EXPECT_TRUE(q.Next());
    return q[0].AsInteger();
  }
  // Runs inside whatever transaction c has, starting the default one if none is active, and never
  // commits.
  static void Insert(Connection& c, std::int64_t id, const std::string& nome) {
    Query q(c, "insert into TBL_TIPOS_TESTE (ID, NOME) values (:id, :nome)");
    q.Set("id", Param::Int(id));
    q.Set("nome", Param::Text(nome));
    q.Execute();
  }
};

TEST_F(ConnectionTest, ReadsTheSeededTabletSettings) {
  Connection c(Params());
  Query q(c,
          "select TBL_CONFIG_TABLET.OCULTA_CLIENTES_INATIVOS ,    TBL_CONFIG_TABLET.USA_CLIENTE_SEM_CPF_CNPJ ,"
          "    TBL_CONFIG_TABLET.COD_FILIAL_FDV    FROM TBL_CONFIG_TABLET ");
  q.Open();
  ASSERT_TRUE(q.Next());
  // The flag column is read as text, so the expected value is the string "0".
  EXPECT_EQ(q.Field("USA_CLIENTE_SEM_CPF_CNPJ").AsString(), "0");
  EXPECT_EQ(q.Field("OCULTA_CLIENTES_INATIVOS").AsInteger(), 0);
  EXPECT_EQ(q.Field("COD_FILIAL_FDV").AsInteger(), 1);
  EXPECT_FALSE(q.Next());
}

// The connection attaches and starts its transaction lazily: neither exists until the first
// statement runs. The default is read committed, no wait, read-write.
TEST_F(ConnectionTest, QueryStartsTheDefaultTransactionWhenNoneIsActive) {
  Connection c(Params());
  EXPECT_FALSE(c.IsOpen());
  EXPECT_FALSE(c.InTransaction());
  Query q(c, "select 1 from RDB$DATABASE");
  q.Open();
  EXPECT_TRUE(c.IsOpen());
  EXPECT_TRUE(c.InTransaction());
  EXPECT_EQ(c.CurrentTxOptions().isolation, Isolation::ReadCommitted);
  EXPECT_FALSE(c.CurrentTxOptions().wait);
  EXPECT_FALSE(c.CurrentTxOptions().readOnly);
  // Only one transaction at a time: Start throws while one is active.
  EXPECT_THROW(c.Start(), Error);  // one transaction at a time
  c.Commit();
  EXPECT_FALSE(c.InTransaction());
  c.Commit();    // nothing to do
  c.Rollback();  // nothing to do
}

TEST_F(ConnectionTest, CommitKeepsAndRollbackDiscards) {
  Connection c(Params());
  Connection other(Params());
  c.Start();
  Insert(c, 1001, "fica");
  c.Commit();
  c.Start();
  Insert(c, 1002, "sai");
  c.Rollback();
  // other runs in its own transaction and sees only what c committed: 1001 counts, 1002 was rolled
  // back.
  EXPECT_EQ(Count(other, "ID in (1001, 1002)"), 1);
  EXPECT_EQ(Count(other, "ID = 1001"), 1);
}

// Close discards the uncommitted insert. The query keeps its SQL and bound id, so Open can prepare
// again on a fresh attachment.
TEST_F(ConnectionTest, CloseRollsBackAndTheConnectionReopensOnDemand) {
  Connection c(Params());
  Insert(c, 1101, "perdido");
  Query q(c, "select count(*) from TBL_TIPOS_TESTE where ID = :id");
  q.Set("id", Param::Int(1101));
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q[0].AsInteger(), 1);
  c.Close();
  EXPECT_FALSE(c.IsOpen());
  EXPECT_FALSE(c.InTransaction());
  q.Open();  // prepares again on a new attachment
  ASSERT_TRUE(q.Next());
  // A count of 0 with the same id 1101 proves the insert was rolled back, not merely hidden.
  EXPECT_EQ(q[0].AsInteger(), 0);
}

// Leaving the scope destroys c, which must roll back rather than commit the pending row.
TEST_F(ConnectionTest, DestroyingTheConnectionRollsBack) {
  {
    Connection c(Params());
    Insert(c, 1201, "nunca");
  }
  Connection other(Params());
  EXPECT_EQ(Count(other, "ID = 1201"), 0);
}

TEST_F(ConnectionTest, QueryOutlivingItsConnectionFailsCleanly) {
  auto c = std::make_unique<Connection>(Params());
  Query q(*c, "select 1 from RDB$DATABASE");
  q.Open();
  c.reset();
  // Once the connection is gone, reopening reports an Error instead of touching freed state.
  EXPECT_THROW(q.Open(), Error);
}

// PRC_SEQUENCIA(1, 5) yields the five rows 1..5. Commit ends the transaction under the open
// cursor.
TEST_F(ConnectionTest, CursorCutByCommitRefusesToGoOn) {
  Connection c(Params());
  Query q(c, "select N from PRC_SEQUENCIA(1, 5)");
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q[0].AsInteger(), 1);
  c.Commit();
  EXPECT_EQ(q[0].AsInteger(), 1);  // the row read stays readable
  EXPECT_THROW(q.Next(), Error);   // but the rest of the rows are gone
  q.Open();                        // opening again works in a new transaction
  int n = 0;
  while (q.Next()) ++n;
  EXPECT_EQ(n, 5);
}

// The scanner skips names inside string literals, block comments and line comments. It treats :v
// and :V as one name, so binding "v" fills both real occurrences and leaves the quoted ones as
// text.
TEST_F(ConnectionTest, NamedParametersBindEveryOccurrence) {
  Connection c(Params());
  Query q(c,
          "select cast(:v as varchar(10)) || ' :v '':v'' /* :v */ ' || cast(:V as varchar(10)) as R,"
          " cast(:nada as integer) as N -- :comentario\n from RDB$DATABASE");
  q.Set("v", Param::Text("x"));
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Field("R").AsString(), "x :v ':v' /* :v */ x");
  EXPECT_TRUE(q.Field("N").IsNull());  // never bound: NULL
  // A name that appears only in a comment is not a parameter, so setting it fails just like an
  // absent one.
  EXPECT_THROW(q.Set("comentario", Param::Int(1)), Error);
  EXPECT_THROW(q.Set("ausente", Param::Int(1)), Error);
}

TEST_F(ConnectionTest, RowsAffectedCountsTheChangedRows) {
  Connection c(Params());
  Insert(c, 1301, "a");
  Insert(c, 1302, "b");
  Query q(c, "update TBL_TIPOS_TESTE set QTDE = 1 where ID between :de and :ate");
  q.Set("de", Param::Int(1301));
  q.Set("ate", Param::Int(1399));
  q.Execute();
  // The range 1301..1399 matches exactly the two rows inserted above. The rollback then removes
  // both inserts and the update.
  EXPECT_EQ(q.RowsAffected(), 2);
  c.Rollback();
}

// Generators advance outside transaction control, so a rollback does not return the number. The
// lower-case name resolves to the same generator, giving first + 1.
TEST_F(ConnectionTest, GeneratorsGiveNewNumbersEvenAfterRollback) {
  Connection c(Params());
  std::int64_t first = c.NextGenerator("GEN_ORCA_ID");
  c.Rollback();
  std::int64_t second = c.NextGenerator("gen_orca_id");
  EXPECT_EQ(second, first + 1);
  // These names are expected to exist in the seeded schema, and each must give a positive value.
  for (const char* name : {"GEN_PRODORCA_ID", "CONT_CODCLI", "CONT_ID_FLUXOCAIXA", "CONTADOR_IDNOTAF",
                           "CONTADOR_PRODNF", "GEN_ID_TBL_NFE_REF", "GEN_TBL_CONFERENCIA_CEGA_ID",
                           "GEN_TBL_CONFERENCIA_NOTAS_ID", "GEN_TBL_CONFERENCIA_CEGA_PROD_I",
                           "GEN_ID_PRODUTO_VALIDADE", "ID_ECF"}) {
    EXPECT_GT(c.NextGenerator(name), 0) << name;
  }
  Query q(c, " select DIGITO from ID_COLETA");
  q.Open();
  ASSERT_TRUE(q.Next());
  std::int64_t a = q[0].AsInteger();
  // Each Open runs the statement again and reads a value one greater than the last.
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q[0].AsInteger(), a + 1);
}

// Names are checked locally as plain identifiers: empty, leading digit, space, SQL text, quotes
// and punctuation are all refused.
TEST_F(ConnectionTest, GeneratorNameMustBeAPlainIdentifier) {
  Connection c(Params());
  for (const char* bad : {"", "1GEN", "GEN ORCA", "GEN_ORCA_ID, 100) from RDB$DATABASE --",
                          "\"GEN_ORCA_ID\"", "GEN;"}) {
    try {
      c.NextGenerator(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid generator name"), std::string::npos) << bad;
    }
  }
  // The connection never attached, which proves the check ran before any database access.
  EXPECT_FALSE(c.IsOpen());  // refused before touching the database
  try {
    // A well-formed but unknown name does reach the server, and the error message names the
    // generator.
    c.NextGenerator("GEN_QUE_NAO_EXISTE");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("GEN_QUE_NAO_EXISTE"), std::string::npos) << e.what();
  }
}

TEST_F(ConnectionTest, SelectableProcedureReturnsRows) {
  Connection c(Params());
  Query q(c, "select * from PRC_SEQUENCIA(:inicio, :qtde)");
  q.Set("inicio", Param::Int(3));
  // qtde is bound as text "3" and still converted to a count. Rows come back as (n, n*n) from 3:
  // (3,9), (4,16), (5,25).
  q.Set("qtde", Param::Text("3"));
  q.Open();
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  while (q.Next()) rows.emplace_back(q.Field("N").AsInteger(), q.Field("quadrado").AsInteger());
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 9}, {4, 16}, {5, 25}}));
  // After Next has returned false, Eof is true and further Next calls stay false.
  EXPECT_TRUE(q.Eof());
  EXPECT_FALSE(q.Next());
}

TEST_F(ConnectionTest, ExecuteProcedureLeavesItsOutputsInTheFields) {
  Connection c(Params());
  Query q(c, "execute procedure PRC_SOMA(:a, :b, :rotulo)");
  q.Set("a", Param::Dec("10.25"));
  // "3,5" uses a decimal comma and is read as 3.5, so 10.25 + 3.5 = 13.75. AsString shows TOTAL
  // with a comma, while DESCRICAO is text built by the procedure itself.
  q.Set("b", Param::Text("3,5"));
  q.Set("rotulo", Param::Text("Soma"));
  // execute procedure returns values but is not a select: Execute runs it and the outputs are read
  // through Field.
  EXPECT_FALSE(q.IsSelect());
  EXPECT_EQ(q.StatementType(), static_cast<unsigned>(isc_info_sql_stmt_exec_procedure));
  q.Execute();
  EXPECT_EQ(q.Field("TOTAL").AsString(), "13,75");
  EXPECT_EQ(q.Field("DESCRICAO").AsString(), "Soma: 13.75");
}

struct KindCase {
  const char* sql;
  bool select;
  unsigned type;
};

// The queries are only prepared, never run. So the create table and the unrestricted delete change
// nothing, and select for update has its own type yet still counts as a select.
TEST_F(ConnectionTest, IsSelectFollowsTheStatementType) {
  const KindCase cases[] = {
      {"select 1 from RDB$DATABASE", true, isc_info_sql_stmt_select},
      {"select * from PRC_SEQUENCIA(1, 2)", true, isc_info_sql_stmt_select},
      {"select ID from TBL_TIPOS_TESTE for update", true, isc_info_sql_stmt_select_for_upd},
      {"insert into TBL_TIPOS_TESTE (ID) values (1)", false, isc_info_sql_stmt_insert},
      {"update TBL_TIPOS_TESTE set QTDE = 1", false, isc_info_sql_stmt_update},
      {"delete from TBL_TIPOS_TESTE", false, isc_info_sql_stmt_delete},
      {"execute procedure PRC_SOMA(1, 2, 'x')", false, isc_info_sql_stmt_exec_procedure},
      {"create table TMP_X (A integer)", false, isc_info_sql_stmt_ddl},
  };
  Connection c(Params());
  for (const KindCase& k : cases) {
    Query q(c, k.sql);
    EXPECT_EQ(q.IsSelect(), k.select) << k.sql;
    EXPECT_EQ(q.StatementType(), k.type) << k.sql;
  }
  c.Rollback();  // nothing was executed
}

TEST_F(ConnectionTest, OpenRefusesStatementsThatReturnNoRows) {
  Connection c(Params());
  Query q(c, "update TBL_CONFIG_TABLET set COD_FILIAL_FDV = 9");
  // Open refuses a statement that returns no rows before executing it: the check below, in the
  // same transaction, still reads 1.
  EXPECT_THROW(q.Open(), Error);
  Query check(c, "select COD_FILIAL_FDV from TBL_CONFIG_TABLET");
  check.Open();
  ASSERT_TRUE(check.Next());
  EXPECT_EQ(check[0].AsInteger(), 1);  // the update never ran
}

// The connection owns its transaction: statements that would end or replace
// it behind its back are refused.
TEST_F(ConnectionTest, TransactionStatementsAreRefused) {
  Connection c(Params());
  Insert(c, 1701, "pendente");
  // Transaction-control statements are refused both through Query and through ExecuteImmediate,
  // and the pending insert's transaction survives each attempt.
  for (const char* sql : {"commit", "rollback", "set transaction", "COMMIT WORK"}) {
    Query q(c, sql);
    EXPECT_THROW(q.Execute(), Error) << sql;
    EXPECT_THROW(c.ExecuteImmediate(sql), Error) << sql;
    EXPECT_TRUE(c.InTransaction()) << sql;
  }
  // Ordinary DML through ExecuteImmediate runs in the connection's current transaction, so the
  // rollback undoes it too.
  c.ExecuteImmediate("update TBL_TIPOS_TESTE set QTDE = 5 where ID = 1701");
  EXPECT_EQ(Count(c, "ID = 1701 and QTDE = 5"), 1);
  c.Rollback();
  EXPECT_EQ(Count(c, "ID = 1701"), 0);
}

struct ErrorCase {
  const char* sql;
  int sqlCode;
  const char* fragment;
};

// Each error carries the server's SQLCODE, a nonzero GDS code and the engine's message text. None
// of these failures counts as a lock conflict.
TEST_F(ConnectionTest, BadStatementsReportFirebirdsMessage) {
  const ErrorCase cases[] = {
      {"select * from TABELA_QUE_NAO_EXISTE", -204, "Table unknown\n-TABELA_QUE_NAO_EXISTE"},
      {"selec 1 from RDB$DATABASE", -104, "Token unknown"},
      {"select COLUNA_X from RDB$DATABASE", -206, "Column unknown\n-COLUNA_X"},
      {"insert into TBL_TIPOS_TESTE (ID, SIGLA) values (1, 'texto longo demais')", -802,
       "string right truncation"},
  };
  Connection c(Params());
  for (const ErrorCase& k : cases) {
    Query q(c, k.sql);
    try {
      q.Execute();
      ADD_FAILURE() << "no error: " << k.sql;
    } catch (const Error& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(k.fragment), std::string::npos) << what;
      EXPECT_EQ(e.sqlCode(), k.sqlCode) << what;
      EXPECT_NE(e.gdsCode(), 0);
      EXPECT_FALSE(e.IsLockConflict());
    }
  }
  // A failed statement leaves the connection usable.
  Query ok(c, "select 1 from RDB$DATABASE");  // the connection is still usable
  ok.Open();
  EXPECT_TRUE(ok.Next());
}

// Both connections use the default no-wait transactions, so B's update fails at once instead of
// blocking on A's uncommitted change.
TEST_F(ConnectionTest, LockConflictFailsAtOnceWithoutWait) {
  Connection a(Params());
  Connection b(Params());
  Insert(a, 1401, "original");
  a.Commit();

  Query ua(a, "update TBL_TIPOS_TESTE set NOME = :n where ID = 1401");
  ua.Set("n", Param::Text("de A"));
  ua.Execute();  // A holds the row, uncommitted

  Query ub(b, "update TBL_TIPOS_TESTE set NOME = :n where ID = 1401");
  ub.Set("n", Param::Text("de B"));
  try {
    ub.Execute();
    FAIL() << "no conflict";
  } catch (const Error& e) {
    // The engine reports the row held by another transaction as an update conflict.
    EXPECT_TRUE(e.IsLockConflict()) << e.what();
    EXPECT_TRUE(e.Has(isc_update_conflict)) << e.what();
    EXPECT_NE(std::string(e.what()).find("update conflicts with concurrent update"), std::string::npos)
        << e.what();
  }
  // B's failed transaction is rolled back first. The next Execute starts a new read-committed one
  // that sees A's commit and updates the row.
  b.Rollback();
  a.Commit();
  ub.Execute();  // free now
  EXPECT_EQ(ub.RowsAffected(), 1);
  b.Commit();
}

// The snapshot reads as of its start, so the writer's later commit stays invisible to it. Read
// committed sees it immediately.
TEST_F(ConnectionTest, SnapshotDoesNotSeeLaterCommitsButReadCommittedDoes) {
  Connection snap(Params());
  Connection rc(Params());
  Connection writer(Params());
  snap.Start({Isolation::Snapshot});
  rc.Start({Isolation::ReadCommitted});
  EXPECT_EQ(Count(snap, "ID = 1501"), 0);
  EXPECT_EQ(Count(rc, "ID = 1501"), 0);

  Insert(writer, 1501, "novo");
  writer.Commit();

  EXPECT_EQ(Count(snap, "ID = 1501"), 0);
  EXPECT_EQ(Count(rc, "ID = 1501"), 1);
  EXPECT_EQ(snap.CurrentTxOptions().isolation, Isolation::Snapshot);
  snap.Commit();
  // Count after the commit starts a new default transaction, which sees the row.
  EXPECT_EQ(Count(snap, "ID = 1501"), 1);  // a new transaction sees it
}

TEST_F(ConnectionTest, ReadOnlyTransactionRefusesWrites) {
  Connection c(Params());
  TxOptions ro;
  ro.readOnly = true;
  c.Start(ro);
  Query read(c, "select count(*) from TBL_CONFIG_TABLET");
  read.Open();
  EXPECT_TRUE(read.Next());
  Query q(c, "update TBL_CONFIG_TABLET set COD_FILIAL_FDV = 2");
  try {
    q.Execute();
    FAIL() << "update accepted";
  } catch (const Error& e) {
    // The server rejects the write with isc_read_only_trans, while the earlier read in the same
    // transaction succeeded.
    EXPECT_TRUE(e.Has(isc_read_only_trans)) << e.what();
  }
  Query ins(c, "insert into TBL_TIPOS_TESTE (ID) values (1)");
  EXPECT_THROW(ins.Execute(), Error);
}

struct TpbCase {
  const char* label;
  // The expected values show TxOptions initialised in the order isolation, readOnly, wait, lock
  // timeout.
  TxOptions options;
  int connectionTimeout;
  int lockTimeout;  // as the server records it: 0 no wait, -1 wait for ever
  int isolation;    // 1 snapshot, 2 read committed record version
  int readOnly;
};

// The transaction parameters as the server sees them (MON$TRANSACTIONS).
TEST_F(ConnectionTest, TransactionOptionsReachTheServer) {
  // Without wait the lock timeout is 0. With wait and a timeout of 0, the connection's
  // lockTimeoutSeconds (5) is used. An own timeout such as 3 overrides it. With both at 0 the
  // transaction waits for ever (-1).
  const TpbCase cases[] = {
      {"default", {}, 5, 0, 2, 0},
      {"snapshot", {Isolation::Snapshot, false, false, 0}, 5, 0, 1, 0},
      {"read_only", {Isolation::ReadCommitted, true, false, 0}, 5, 0, 2, 1},
      {"wait_connection_default", {Isolation::ReadCommitted, false, true, 0}, 5, 5, 2, 0},
      {"wait_own_timeout", {Isolation::Snapshot, false, true, 3}, 5, 3, 1, 0},
      {"wait_for_ever", {Isolation::ReadCommitted, false, true, 0}, 0, -1, 2, 0},
  };
  for (const TpbCase& k : cases) {
    SCOPED_TRACE(k.label);
    ConnectParams p = Params();
    p.lockTimeoutSeconds = k.connectionTimeout;
    Connection c(p);
    c.Start(k.options);
    Query q(c,
            "select MON$LOCK_TIMEOUT, MON$ISOLATION_MODE, MON$READ_ONLY from MON$TRANSACTIONS"
            " where MON$TRANSACTION_ID = current_transaction");
    q.Open();
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q[0].AsInteger(), k.lockTimeout);
    EXPECT_EQ(q[1].AsInteger(), k.isolation);
    EXPECT_EQ(q[2].AsInteger(), k.readOnly);
  }
}

TEST_F(ConnectionTest, WrongDatabasePathFailsToOpen) {
  ConnectParams p = Params();
  // Construction succeeds. The missing file is only noticed by Open, whose message contains the
  // path.
  p.database = DatabasePath() + ".missing";
  Connection c(p);
  try {
    c.Open();
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(".missing"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(c.IsOpen());
}

TEST(ConnectionParamsTest, UnsupportedCharsetIsRefused) {
  ConnectParams p;
  p.charset = "ISO8859_5";
  // The charset is checked in the constructor, before any attempt to attach.
  EXPECT_THROW(Connection c(p), Error);
}

}  // namespace
}  // namespace tessaro::db

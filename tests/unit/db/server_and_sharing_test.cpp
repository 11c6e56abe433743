// Through a real Firebird server over TCP, and one database file opened by two
// processes with the embedded engine.
#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <fstream>
#include <iterator>

#include "db/firebird.h"
#include "support/fbtest.h"

namespace tessaro::db {
namespace {

using test::FirebirdTest;

// Needs a running server: scripts/firebird-server, then
// TESSARO_FB_SERVER=localhost/3050 and TESSARO_FB_PASSWORD.
class FirebirdServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto target = test::ServerFromEnvironment();
    if (!target) GTEST_SKIP() << "TESSARO_FB_SERVER is not set (start one with scripts/firebird-server)";
    target_ = *target;
    dir_ = std::make_unique<test::TempDir>("tessaro-fbsrv");
    path_ = dir_->File("server.fdb");
    test::CreateTestDatabase(path_, {"schema", "seed", "test_types.sql"});
  }

  test::ServerTarget target_;
  std::unique_ptr<test::TempDir> dir_;
  std::string path_;
};

TEST_F(FirebirdServerTest, ConnectsOverTcpWithUserAndPassword) {
  Connection c(target_.Params(path_));
  Query q(c,
          "select current_user as USUARIO, MON$REMOTE_PROTOCOL as PROTOCOLO from MON$ATTACHMENTS"
          " where MON$ATTACHMENT_ID = current_connection");
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Field("USUARIO").AsString(), "SYSDBA");
  EXPECT_EQ(q.Field("PROTOCOLO").AsString().rfind("TCP", 0), 0u) << q.Field("PROTOCOLO").AsString();
}

TEST_F(FirebirdServerTest, ValuesRoundTripThroughTheServer) {
  Connection c(target_.Params(path_));
  Query ins(c, "insert into TBL_TIPOS_TESTE (ID, NOME, VALOR, OBS, DADOS) values (1, :n, :v, :o, :d)");
  ins.Set("n", Param::Text("João Conceição"));
  ins.Set("v", Param::Dec("-12.5"));
  ins.Set("o", Param::Text("Observação"));
  ins.Set("d", Param::OfBlob(std::string("\0\xFF", 2)));
  ins.Execute();
  c.Commit();
  Query q(c, "select NOME, VALOR, OBS, DADOS from TBL_TIPOS_TESTE where ID = 1");
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Field("NOME").AsString(), "João Conceição");
  EXPECT_EQ(q.Field("VALOR").AsString(), "-12,5");
  EXPECT_EQ(q.Field("OBS").AsString(), "Observação");
  EXPECT_EQ(q.Field("DADOS").AsBytes(), std::string("\0\xFF", 2));
}

TEST_F(FirebirdServerTest, LockConflictBetweenTwoAttachments) {
  Connection a(target_.Params(path_));
  Connection b(target_.Params(path_));
  Query ua(a, "update TBL_CONFIG_TABLET set COD_FILIAL_FDV = 2");
  ua.Execute();
  Query ub(b, "update TBL_CONFIG_TABLET set COD_FILIAL_FDV = 3");
  try {
    ub.Execute();
    FAIL() << "no conflict";
  } catch (const Error& e) {
    EXPECT_TRUE(e.IsLockConflict()) << e.what();
  }
}

TEST_F(FirebirdServerTest, WrongPasswordIsRefused) {
  ConnectParams p = target_.Params(path_);
  p.password += "-errada";
  Connection c(p);
  try {
    c.Open();
    FAIL() << "attached with a wrong password";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("user name and password"), std::string::npos) << e.what();
  }
}

// A session whose attachment the server dropped sees a lost connection,
// reconnects once and goes on; also when its statement came from the cache
// (the client then still holds the close of its last cursor).
TEST_F(FirebirdServerTest, ReconnectAfterTheServerDropsTheAttachment) {
  Connection admin(target_.Params(path_));
  for (std::size_t cacheSize : {std::size_t{0}, std::size_t{64}}) {
    SCOPED_TRACE("statement cache size " + std::to_string(cacheSize));
    ConnectParams p = target_.Params(path_);
    p.statementCacheSize = cacheSize;
    Connection c(p);
    auto attachmentId = [&] {
      Query q(c, "select current_connection from RDB$DATABASE");
      q.Open();
      EXPECT_TRUE(q.Next());
      return q[0].AsInteger();
    };
    std::int64_t before = attachmentId();
    admin.ExecuteImmediate("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " +
                           std::to_string(before));
    admin.Commit();
    try {
      attachmentId();
      ADD_FAILURE() << "the dropped attachment answered";
    } catch (const Error& e) {
      EXPECT_TRUE(e.IsConnectionLost()) << e.what();
    }
    c.Reconnect();
    EXPECT_NE(attachmentId(), before);
  }
}

// The embedded engine runs SuperClassic here (the fixture selects the shared
// root), so another process can work on the file while this one has it open.
class SharedEmbeddedTest : public FirebirdTest {};

std::string RunIsql(const std::string& database, const std::string& script, int& rc) {
  test::TempDir dir("tessaro-isql");
  std::string file = dir.File("in.sql");
  std::ofstream(file) << script;
  Poco::Pipe out;
  Poco::ProcessHandle ph =
      Poco::Process::launch("isql-fb", {"-q", "-bail", "-user", "SYSDBA", "-i", file, database},
                            nullptr, &out, &out);
  Poco::PipeInputStream in(out);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  rc = ph.wait();
  return text;
}

TEST_F(SharedEmbeddedTest, AnotherProcessOpensTheFileWhileThisOneHasItOpen) {
  Connection c(Params());
  Query q(c, "update TBL_CONFIG_TABLET set COD_FILIAL_FDV = 7");
  q.Execute();
  c.Commit();
  Query keep(c, "select COD_FILIAL_FDV from TBL_CONFIG_TABLET");
  keep.Open();  // this process keeps its attachment and a transaction open
  ASSERT_TRUE(keep.Next());

  int rc = -1;
  std::string out = RunIsql(DatabasePath(),
                            "select 'FILIAL=' || COD_FILIAL_FDV from TBL_CONFIG_TABLET;\n"
                            "update TBL_CONFIG_TABLET set USA_CLIENTE_SEM_CPF_CNPJ = 1;\ncommit;\n",
                            rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("FILIAL=7"), std::string::npos) << out;

  c.Commit();
  Query after(c, "select USA_CLIENTE_SEM_CPF_CNPJ from TBL_CONFIG_TABLET");
  after.Open();
  ASSERT_TRUE(after.Next());
  EXPECT_EQ(after[0].AsInteger(), 1);  // the other process's commit is visible here
}

}  // namespace
}  // namespace tessaro::db

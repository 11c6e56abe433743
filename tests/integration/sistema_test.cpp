// The system routes under load and abuse: /sql never moves a generator and may
// run as a database user of its own; /teste refuses work when the background
// pool is full.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "db/firebird.h"
#include "server_fixture.h"
#include "util/background.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

using test::HttpCall;
using test::HttpResult;

// The exact body /sql answers when a statement would move a generator; every refusal below is
// compared to it byte for byte, so the status -2, the text and the escaped characters must all
// stay as written.
constexpr const char* kRefused = R"({"CodStatus":-2,"DescricaoStatus":"Erro post SQL :geradores (GEN_ID, NEXT VALUE FOR) n\u00E3o s\u00E3o permitidos"})";

// One server serves every test of the suite: it is started once with the Settings field
// endPointSql set to "S" and stopped after the last test.
class SqlRouteTest : public test::ServerTest {
 public:
  static void SetUpTestSuite() {
    StartServer({}, {}, [](tessaro::Settings& s) { s.endPointSql = "S"; });
  }
  static void TearDownTestSuite() { StopServer(); }

 protected:
  // Sends the statement as the "SQL" member of a JSON object in a POST to /sql and returns the raw
  // result, so tests compare whole bodies rather than parsed values.
  static HttpResult Sql(const std::string& sql) {
    HttpCall c;
    c.method = "POST";
    c.path = "/sql";
    c.body = json::Write(json::Value::Object().Add("SQL", json::Value::Str(sql)));
    return Main(c);
  }
  // The generator's value, read beside the server.
  std::int64_t Generator() {
    // Opens a connection of its own with Params(), apart from the server's, so the value read does
    // not depend on any state the server keeps.
    db::Connection c(Params());
    // An increment of 0 makes gen_id read the current value without moving it, so reading the
    // generator never changes what the test checks.
    db::Query q(c, "select gen_id(GEN_SRQCAIXAD, 0) from rdb$database");
    q.Open();
    q.Next();
    return q[0].AsInteger();
  }
};

TEST_F(SqlRouteTest, StatementsThatMoveAGeneratorAreRefusedBeforeTheyRun) {
  const std::int64_t before = Generator();
  // Each variant hides the generator call differently: changed case, spaces before the
  // parenthesis, a block comment, CRLF or a line comment between NEXT, VALUE and FOR, a string
  // before the call, a q'{'}' literal whose lone quote must not open a string that would swallow
  // the call, and a subquery.
  for (const char* sql : {
           "select gen_id(GEN_SRQCAIXAD, 1000) from rdb$database",
           "SELECT GEN_ID (GEN_SRQCAIXAD, 1) FROM RDB$DATABASE",
           "select Gen_Id/* */(GEN_SRQCAIXAD,1) from rdb$database",
           "select next value for GEN_SRQCAIXAD from rdb$database",
           "select NEXT\r\n  VALUE/* entre */FOR GEN_SRQCAIXAD from rdb$database",
           "select next -- fim de linha\nvalue for GEN_SRQCAIXAD from rdb$database",
           "select 'a' x, gen_id(GEN_SRQCAIXAD, 1) from rdb$database",
           "select q'{'}' x, gen_id(GEN_SRQCAIXAD, 1) from rdb$database",
           "select 1 from rdb$database where 1 = (select gen_id(GEN_SRQCAIXAD, 1) from rdb$database)",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Sql(sql).body, kRefused);
  }
  // The first statement alone would add 1000, so an unchanged value shows that every refusal came
  // before the statement reached the database.
  EXPECT_EQ(Generator(), before);

  // The words inside texts and comments are only words.
  struct Allowed {
    const char* sql;
    const char* answer;
  };
  // The same words inside a string, a q'{...}' literal, a block or line comment, or as part of the
  // identifier next_value must pass and run, each with its exact JSON rows as the answer.
  for (const Allowed& a : {
           Allowed{"select 'gen_id(GEN_SRQCAIXAD, 1)' x from rdb$database", R"j([{"x":"gen_id(GEN_SRQCAIXAD, 1)"}])j"},
           Allowed{"select 'next value for' x /* gen_id( */ from rdb$database -- next value for",
                   R"j([{"x":"next value for"}])j"},
           Allowed{"select q'{ gen_id(}' x from rdb$database", R"j([{"x":" gen_id("}])j"},
           Allowed{"select 1 as next_value from rdb$database", R"j([{"next_value":1}])j"},
       }) {
    SCOPED_TRACE(a.sql);
    EXPECT_EQ(Sql(a.sql).body, a.answer);
  }
}

// Inherits Sql, Generator and the suite teardown; this SetUpTestSuite hides the parent's and also
// sets sqlUsuario and sqlSenha, so /sql statements run under that database user.
class SqlOwnUserTest : public SqlRouteTest {
 public:
  static void SetUpTestSuite() {
    StartServer({}, {}, [](tessaro::Settings& s) {
      s.endPointSql = "S";
      s.sqlUsuario = "LEITOR_SQL";
      s.sqlSenha = "leitura";
    });
  }
};

TEST_F(SqlOwnUserTest, RunsAsItsOwnUserBoundByItsGrants) {
  // trim removes any padding from current_user, so the body can be compared exactly with the user
  // name set up above.
  EXPECT_EQ(Sql("select trim(current_user) u from rdb$database").body, R"([{"u":"LEITOR_SQL"}])");
  // The ERP's tables are the ERP user's: without a grant the reading user sees nothing.
  HttpResult r = Sql("select count(*) from SRQCLI");
  // rfind(prefix, 0) == 0 checks only that the body starts with the error prefix; the database
  // error text after it may vary.
  EXPECT_EQ(r.body.rfind(R"({"CodStatus":-2,"DescricaoStatus":"Erro post SQL :)", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("SRQCLI"), std::string::npos) << r.body;
  // Running under another user does not lift the generator refusal.
  EXPECT_EQ(Sql("select gen_id(GEN_SRQCAIXAD, 1) from rdb$database").body, kRefused);
  // The session's own work goes on as the ERP user.
  EXPECT_NE(MainGet("/hora").body.find("DATA_HORA_BD"), std::string::npos);
}

class TesteRouteFullTest : public test::ServerTest {
 public:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(TesteRouteFullTest, AFullBackgroundPoolAnswersTheErrorAnswer) {
  namespace bg = util::background;
  // The limits are saved here and restored at the end, because tests of other suites run in the
  // same process and share the background pool.
  const bg::Limits saved = bg::CurrentLimits();
  bg::StopAll();  // tasks of earlier tests end
  // With these limits a single running task fills the pool, as the refused /teste below shows.
  bg::Configure({1, 0});
  std::promise<void> release, running;
  // The lambda captures the shared_future by value, so the task can wait on its own copy of the
  // gate while the test keeps the promise.
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(bg::Start([&running, gate] {
    running.set_value();
    gate.wait();
  }));
  // Waiting until the task has started ensures the pool is occupied before /teste is asked.
  running.get_future().wait();

  EXPECT_EQ(MainGet("/teste").body,
            R"({"ERRO":"Erro teste: limite de tarefas em segundo plano atingido, tente novamente mais tarde"})");

  // Releasing the gate lets the task return; StopAll comes after the release so that the pool is
  // empty before /teste is asked again.
  release.set_value();
  bg::StopAll();
  EXPECT_EQ(MainGet("/teste").body, R"({"Inicio":"01.00.00.01"})");
  // The pool is stopped again before the saved limits return, so later tests start from the saved
  // configuration.
  bg::StopAll();
  bg::Configure(saved);
}

}  // namespace
}  // namespace tessaro

// The request pipeline over real listeners on loopback (HTTPS main listener,
// plain-HTTP token listener) with sessions on a real Firebird database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "routes/tablet.h"
#include "server_fixture.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/controller.h"
#include "web/engine.h"
#include "web/json/json.h"
#include "web/listener.h"

namespace tessaro {
namespace {

using test::HttpCall;
using test::HttpResult;
using test::kPass;
using test::kUser;

// Decompresses a whole response body in one inflate call into a 64 KiB buffer. It returns the text
// only when the stream reaches its end, and otherwise returns a marker that equals no expected
// body, so a bad stream fails the comparison instead of crashing.
std::string Inflate(const std::string& data, bool gzip) {
  z_stream zs{};
  // Window bits 15 expect a zlib-wrapped stream, which is the "deflate" content coding; 31 (15
  // plus 16) expects a gzip header and trailer instead.
  inflateInit2(&zs, gzip ? 31 : 15);
  std::string out(64 * 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for all output at once; a body inflating past 64 KiB would not reach
  // Z_STREAM_END and yields the failure marker.
  int rc = inflate(&zs, Z_FINISH);
  // total_out trims the zero-filled buffer to the bytes actually produced, for example 1025 for
  // the largest body used here.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<inflate failed>";
}

// Test routes that exercise the engine's rules without depending on the ERP's.
struct TestRoutes {
  // Fulfilled once by RequestsOfOneSessionRunOneAtATime; a promise cannot be set twice, so the
  // release holds for the rest of the suite and later /t/espera calls return at once.
  std::promise<void> release;
  // Shared so that every handler thread can wait on the same release.
  std::shared_future<void> released{release.get_future().share()};
  // running counts handlers currently inside /t/espera; maxRunning keeps the highest count ever
  // seen there.
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};

  void Register(web::Engine& e) {
    // Captures the engine by reference, so it is valid only during Register. Only POST routes get
    // body set, and only the /t/limite routes pass a nonzero minInterval.
    auto add = [&e](const char* method, std::string path, const char* action, web::Handler h, int interval = 0) {
      e.AddRoute({.method = method, .path = std::move(path), .action = action, .handler = std::move(h),
                  .minInterval = interval, .body = std::string(method) == "POST"});
    };
    // A body of exactly n bytes.
    add("GET", "/t/tamanho", "GetTamanho", [](web::Context& ctx) {
      // Takes the value of the first query parameter whatever its name; at() throws on an empty
      // query and stoul throws on a non-numeric value.
      size_t n = std::stoul(ctx.req.query.at(0).second);
      web::RenderText(ctx, std::string(n, 'a'), 200, "application/json");
    });
    // A listing that follows the snapshot rule: a new snapshot without skip.
    add("GET", "/t/linhas", "GetLinhas", [](web::Context& ctx) {
      // Any query string, such as ?skip=100, marks a later page; only a bare /t/linhas passes true
      // and asks for a new snapshot.
      bool first = ctx.req.query.empty();
      web::VerificaTransacao(ctx, db::Isolation::Snapshot, first);
      // Counts through the session's own connection, so the result shows what that session's
      // transaction can see.
      db::Query q(ctx.SessaoAtual().DM(), "select count(*) N from TESTE_LINHAS");
      q.Open();
      q.Next();
      json::Value o = web::CreateJson(ctx);
      o.Add("Count", json::Value::Int(q.Field("N").AsInteger()));
      web::EndsJson(ctx, o);
    });
    // Writes a row, then fails: nothing of it may survive.
    add("POST", "/t/falha", "SetFalha", [](web::Context& ctx) {
      web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
      try {
        db::Query q(ctx.SessaoAtual().DM(), "insert into TESTE_LINHAS (ID, VALOR) values (:id, 'falha')");
        // The request body is the row ID as text, for example "777"; a non-numeric body makes
        // stoll throw into the same catch.
        q.Set("id", db::Param::Int(std::stoll(ctx.req.body)));
        q.Execute();
        // Thrown only after the insert succeeded, so the row can disappear only if the action's
        // work is rolled back.
        throw std::runtime_error("falha depois da escrita");
      } catch (const std::exception& e) {
        // Gives the {"ERRO": ...} answer with status 200 that ChainAnswers expects for /t/falha.
        web::ErrorAnswer(ctx, std::string("Erro teste :") + e.what());
      }
    });
    // Updates a row and leaves the transaction open (the session's next
    // action commits it).
    add("POST", "/t/altera", "SetAltera", [](web::Context& ctx) {
      try {
        web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
        // Row 1 stays updated but uncommitted after this action, so another session's update of
        // the same row conflicts.
        db::Query q(ctx.SessaoAtual().DM(), "update TESTE_LINHAS set VALOR = :v where ID = 1");
        q.Set("v", db::Param::Text(ctx.req.body));
        q.Execute();
        web::Render(ctx, json::Value::Object().Add("ok", json::Value::Bool(true)));
      } catch (const std::exception& e) {
        web::ErrorAnswer(ctx, std::string("Erro altera :") + e.what());
      }
    });
    // Two actions with a process-wide minimum interval between calls.
    for (auto [action, interval] : {std::pair{"GetDashboardWeb_v2", 60}, std::pair{"GetFluxoCaixaWeb", 1}})
      add(
          "GET", std::string("/t/limite/") + action, action,
          [](web::Context& ctx) { web::Render(ctx, json::Value::Object().Add("ok", json::Value::Bool(true))); },
          interval);
    // Blocks until the test releases it; counts how many run at once.
    add("GET", "/t/espera", "GetEspera", [this](web::Context& ctx) {
      ctx.SessaoAtual();
      // Lock-free maximum: a failed compare-exchange reloads seen, so the loop ends once
      // maxRunning holds now or any larger value stored by another thread.
      int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      // Blocks until the test sets release; after that it never blocks again.
      released.wait();
      --running;
      web::Render(ctx, json::Value::Object().Add("ok", json::Value::Bool(true)));
    });
  }
};

// One server serves the whole suite. routes_ is allocated before StartServer because the
// registration callback dereferences it.
class PipelineTest : public test::ServerTest {
 public:
  static void SetUpTestSuite() {
    routes_ = new TestRoutes;
    // Loads the test_pipeline.sql schema, registers the test routes, and sets the endPointSql and
    // capturaFixtures settings that the /sql and capture tests depend on.
    StartServer({"test_pipeline.sql"}, [](web::Engine& e) { routes_->Register(e); },
                [](tessaro::Settings& s) {
                  s.endPointSql = "S";
                  s.capturaFixtures = "S";
                });
  }
  static void TearDownTestSuite() {
    // The server stops before routes_ is deleted, so no handler can still reach it.
    StopServer();
    delete routes_;
  }

 protected:
  static TestRoutes* routes_;
};
TestRoutes* PipelineTest::routes_;

TEST_F(PipelineTest, ChainAnswers) {
  struct Case {
    const char* what;
    std::string method, path;
    bool auth;
    std::string body;
    int status;
    std::string bodyStart;
  };
  // Each case gives the expected status and body prefix; every answer, including 401 and 404, must
  // still carry the CORS headers.
  const std::vector<Case> cases = {
      {"OPTIONS ends the chain without credentials", "OPTIONS", "/qualquer/coisa", false, "", 200, ""},
      {"no route", "GET", "/nao/existe", true, "", 404, "{"},
      {"route for another verb only", "POST", "/api", true, "{}", 404, "{"},
      {"no credentials", "GET", "/api", false, "", 401, "401: Not authorized\r\nMVC_TESSARO"},
      {"version", "GET", "/api", true, "", 200, "{\"Versao\":\"01.00.00.01\"}"},
      {"error answer", "POST", "/t/falha", true, "900", 200, "{\"ERRO\":\"Erro teste :falha depois da escrita\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpCall call;
    call.method = c.method;
    call.path = c.path;
    call.body = c.body;
    HttpResult r = Main(call, c.auth);
    EXPECT_EQ(r.status, c.status);
    // An empty bodyStart compares two empty strings, so such a case checks only the status and
    // headers.
    EXPECT_EQ(r.body.substr(0, c.bodyStart.size()), c.bodyStart);
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "POST,GET,OPTIONS,PUT,DELETE,PATCH");
    EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
    if (c.status == 401) {
      // rfind from position 0 checks a prefix, so any realm value after "Basic realm=" passes.
      EXPECT_EQ(r.Header("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
    }
    if (c.method == "OPTIONS") {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(PipelineTest, BodyLimitIsCheckedBeforeReading) {
  HttpCall atLimit;
  atLimit.method = "POST";
  atLimit.path = "/sql";
  // 5242880 bytes is 5120 KiB, exactly the limit named in the 413 text below; it is accepted, and
  // a blank body is then answered as not JSON.
  atLimit.body = std::string(5242880, ' ');
  HttpResult ok = Main(atLimit);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("\"CodStatus\":-1"), std::string::npos) << ok.body;  // blank body: not JSON

  // One byte more is refused from the headers alone: no byte of the body is sent.
  std::string refused = test::RawExchange(
      MainPort(), true,
      "POST /sql HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + test::BasicAuth(kUser, kPass) +
          "\r\nContent-Type: application/json\r\nContent-Length: 5242881\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused.substr(0, 200);
  EXPECT_NE(refused.find("Request size exceeded the max allowed size [5120 KiB]"), std::string::npos);
}

TEST_F(PipelineTest, CompressionAboveThresholdByFirstAcceptedToken) {
  struct Case {
    size_t size;
    std::string accept;
    std::string encoding;
  };
  // 1024 bytes stays plain and 1025 is compressed. The first supported token wins: "br" is passed
  // over, so deflate beats a later gzip. A token with parameters such as ";q=1" is not taken, and
  // case and surrounding spaces are ignored.
  const std::vector<Case> cases = {
      {1024, "gzip", ""},         {1025, "gzip", "gzip"},       {1025, "br, deflate, gzip", "deflate"},
      {1025, "gzip;q=1", ""},     {1025, "", ""},               {1025, " GZIP , deflate", "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.accept);
    std::vector<std::pair<std::string, std::string>> h;
    if (!c.accept.empty()) h.emplace_back("Accept-Encoding", c.accept);
    HttpResult r = MainGet("/t/tamanho?n=" + std::to_string(c.size), h);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Encoding"), c.encoding);
    // Picks the gzip or zlib header to match the encoding the server reported.
    std::string body = c.encoding.empty() ? r.body : Inflate(r.body, c.encoding == "gzip");
    EXPECT_EQ(body, std::string(c.size, 'a'));
  }
}

TEST_F(PipelineTest, SessionCookieCarriesTheLogin) {
  HttpResult first = MainGet("/api");
  // The first call authenticates with Basic and must receive a session cookie.
  std::string cookie = first.Cookie("dtsessionid");
  ASSERT_FALSE(cookie.empty());
  // The cookie alone passes, and keeps the same session.
  HttpCall again;
  again.path = "/api";
  again.headers = {{"Cookie", "dtsessionid=" + cookie}};
  HttpResult second = Main(again, false);
  EXPECT_EQ(second.status, 200);
  // Reusing an existing session sets no new cookie.
  EXPECT_TRUE(second.Cookie("dtsessionid").empty());
  // Without it a new session is made.
  EXPECT_NE(MainGet("/api").Cookie("dtsessionid"), cookie);
  // After /logout the old cookie no longer carries the login.
  HttpCall out;
  out.path = "/logout";
  out.headers = again.headers;
  HttpResult logout = Main(out, false);
  EXPECT_EQ(logout.status, 200);
  // The logout answer echoes the session ID that it closed.
  EXPECT_EQ(logout.body, "Logged out ID:" + cookie);
  // The same cookie, sent without Basic credentials, is now refused.
  EXPECT_EQ(Main(again, false).status, 401);
}

TEST_F(PipelineTest, DatabaseRoutes) {
  HttpResult hora = MainGet("/hora");
  // The database time comes back as dd/mm/yyyy hh:mm:ss inside a one-field object.
  EXPECT_TRUE(std::regex_match(hora.body, std::regex(R"(\{"DATA_HORA_BD":"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d"\})")))
      << hora.body;

  struct Case {
    std::string body;
    std::string expected;  // whole answer, or its start when it ends with '*'
  };
  const std::vector<Case> cases = {
      {R"({"SQL":"select 1 as X, cast(12.50 as numeric(9,2)) V, 'ção' T, null N from rdb$database"})",
       R"([{"x":1,"v":12.5,"t":"\u00E7\u00E3o","n":null}])"},
      {R"({"SQL":"update TESTE_LINHAS set VALOR = 'x'"})", R"({"CodStatus":-2,"DescricaoStatus":"Erro post SQL :*)"},
      {R"({"SQL":"execute block returns (x int) as begin update TESTE_LINHAS set VALOR = 'y'; x = 1; suspend; end"})",
       R"({"CodStatus":-2,"DescricaoStatus":"Erro post SQL :*)"},
      {R"([1,2])", R"({"CodStatus":-1,"DescricaoStatus":"Erro Json PDV n\u00E3o localizado JSON !","EndsAt":"*)"},
      {R"({})", R"({"CodStatus":-2,"DescricaoStatus":"Erro post SQL :*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpCall call;
    call.method = "POST";
    call.path = "/sql";
    call.body = c.body;
    HttpResult r = Main(call);
    // A trailing '*' marks a prefix comparison, and the star is dropped from both sides.
    if (c.expected.back() == '*')
      EXPECT_EQ(r.body.substr(0, c.expected.size() - 1), c.expected.substr(0, c.expected.size() - 1)) << r.body;
    else
      EXPECT_EQ(r.body, c.expected);
  }
  // Nothing was changed by the refused statements.
  db::Connection check(Params());
  db::Query q(check, "select count(*) N from TESTE_LINHAS where VALOR in ('x', 'y')");
  q.Open();
  q.Next();
  EXPECT_EQ(q.Field("N").AsInteger(), 0);
}

TEST_F(PipelineTest, PagesOfAListingShareOneSnapshot) {
  HttpCall page1;
  page1.path = "/t/linhas";
  HttpResult first = Main(page1);
  // The cookie ties the later pages to the session, and so to its transaction, opened by page 1.
  std::string cookie = "dtsessionid=" + first.Cookie("dtsessionid");
  auto count = [](const HttpResult& r) {
    auto v = json::Parse(r.body);
    // A missing or non-numeric Count yields "?" followed by the body, so the failure message shows
    // the answer.
    return v && v->Find("Count") ? v->Find("Count")->Text() : "?" + r.body;
  };
  std::string before = count(first);

  {  // another connection adds a row and commits
    // The row is committed between page 1 and page 2.
    db::Connection other(Params());
    other.ExecuteImmediate("insert into TESTE_LINHAS (ID, VALOR) values (100, 'nova')");
    other.Commit();
  }
  HttpCall page2;
  page2.path = "/t/linhas?skip=100";
  page2.headers = {{"Cookie", cookie}};
  // With skip, the session keeps page 1's snapshot and does not see row 100.
  EXPECT_EQ(count(Main(page2, false)), before);  // same snapshot as page 1
  page1.headers = {{"Cookie", cookie}};
  // A bare request takes a new snapshot, so the committed row is now counted: for example, 5
  // becomes "6".
  EXPECT_EQ(count(Main(page1, false)), std::to_string(std::stoi(before) + 1));  // a new snapshot
  // Deletes row 100 so the table returns to its earlier contents for the other tests.
  db::Connection other(Params());
  other.ExecuteImmediate("delete from TESTE_LINHAS where ID = 100");
  other.Commit();
}

TEST_F(PipelineTest, FailedActionIsRolledBack) {
  HttpCall fail;
  fail.method = "POST";
  fail.path = "/t/falha";
  fail.body = "777";
  HttpResult r = Main(fail);
  std::string cookie = "dtsessionid=" + r.Cookie("dtsessionid");
  // The session's next action commits whatever its transaction holds.
  HttpCall next;
  next.path = "/t/linhas";
  next.headers = {{"Cookie", cookie}};
  // This action commits whatever the session's transaction holds, so an insert that was never
  // rolled back would become visible here.
  Main(next, false);
  db::Connection check(Params());
  db::Query q(check, "select count(*) N from TESTE_LINHAS where ID = 777");
  q.Open();
  q.Next();
  EXPECT_EQ(q.Field("N").AsInteger(), 0);
}

TEST_F(PipelineTest, LockConflictFailsAtOnce) {
  HttpCall a;
  a.method = "POST";
  a.path = "/t/altera";
  a.body = "sessao A";
  HttpResult ra = Main(a);  // leaves its update uncommitted
  ASSERT_EQ(ra.body, "{\"ok\":true}");
  HttpCall b = a;
  b.body = "sessao B";
  auto start = std::chrono::steady_clock::now();
  HttpResult rb = Main(b);  // another session: conflicts, no waiting
  // Under three seconds shows the conflict is reported at once instead of waiting for session A's
  // transaction to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(rb.body.rfind("{\"ERRO\":\"Erro altera :", 0), 0u) << rb.body;
  EXPECT_NE(rb.body.find("update conflicts with concurrent update"), std::string::npos) << rb.body;
  // Session A's next action commits its work and frees the row.
  HttpCall commitA;
  commitA.path = "/t/linhas";
  commitA.headers = {{"Cookie", "dtsessionid=" + ra.Cookie("dtsessionid")}};
  // Session A's next action commits its update and frees row 1 for later tests.
  Main(commitA, false);
}

TEST_F(PipelineTest, RequestsOfOneSessionRunOneAtATime) {
  HttpResult login = MainGet("/api");
  std::string cookie = "dtsessionid=" + login.Cookie("dtsessionid");
  HttpCall wait;
  wait.path = "/t/espera";
  wait.headers = {{"Cookie", cookie}};
  // Both calls carry the same cookie and so belong to one session.
  auto f1 = std::async(std::launch::async, [&] { return Main(wait, false); });
  auto f2 = std::async(std::launch::async, [&] { return Main(wait, false); });
  // Let the first reach the action, and give the second a moment to arrive:
  // it must queue behind the first instead of running beside it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (routes_->running.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Gives the second call up to 100 ms to enter as well; if it ran beside the first, running would
  // reach 2 and maxRunning would record it.
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (routes_->running.load() < 2 && std::chrono::steady_clock::now() < settle) std::this_thread::yield();
  // Lets the first call finish; the queued second call then finds the future already ready and
  // returns at once.
  routes_->release.set_value();
  EXPECT_EQ(f1.get().status, 200);
  EXPECT_EQ(f2.get().status, 200);
  EXPECT_EQ(routes_->maxRunning.load(), 1);
}

TEST_F(PipelineTest, RateLimitIsPerActionForTheWholeProcess) {
  // Clears windows left by earlier calls in the same process.
  web::ResetRateLimitForTests();
  auto t0 = std::chrono::system_clock::now();
  // While clock lives, the test moves the time that the rate limit and session expiry read.
  util::FakeClock clock(t0);
  auto call = [](const char* action) { return MainGet(std::string("/t/limite/") + action); };
  EXPECT_EQ(call("GetDashboardWeb_v2").status, 200);
  clock.Set(t0 + std::chrono::seconds(10));
  // MainGet without a cookie opens a new session, yet the limit still applies because it is per
  // action, not per session.
  HttpResult refused = call("GetDashboardWeb_v2");  // another session, same window
  EXPECT_EQ(refused.status, 429);
  // The wait is the 60-second window minus the 10 seconds elapsed: 50 seconds.
  EXPECT_EQ(refused.body,
            "{\"ok\":false,\"erro\":\"Limite de 1 requisicao a cada 60 segundo(s) excedido. Aguarde 50 "
            "segundo(s) e tente novamente.\"}");
  clock.Set(t0 + std::chrono::seconds(59));
  EXPECT_EQ(call("GetDashboardWeb_v2").status, 429);
  // 61 seconds after the accepted call at t0 passes; had the refusals at 10 and 59 seconds
  // restarted the window, 61 would still be inside it.
  clock.Set(t0 + std::chrono::seconds(61));  // refused calls did not move the window
  EXPECT_EQ(call("GetDashboardWeb_v2").status, 200);
  // The other action keeps its own window.
  EXPECT_EQ(call("GetFluxoCaixaWeb").status, 200);
  // A second call at the same instant falls inside the 1-second window.
  EXPECT_EQ(call("GetFluxoCaixaWeb").status, 429);
  clock.Set(t0 + std::chrono::seconds(62));
  // One second after the accepted call at 61, the window has passed.
  EXPECT_EQ(call("GetFluxoCaixaWeb").status, 200);
}

TEST_F(PipelineTest, SessionsExpireAfterTenIdleMinutes) {
  auto t0 = std::chrono::system_clock::now();
  util::FakeClock clock(t0);
  HttpResult login = MainGet("/api");
  HttpCall again;
  again.path = "/api";
  again.headers = {{"Cookie", "dtsessionid=" + login.Cookie("dtsessionid")}};
  clock.Set(t0 + std::chrono::minutes(9));
  // At 9 minutes the session is still alive, and this use restarts its idle time.
  EXPECT_EQ(Main(again, false).status, 200);  // use refreshes the idle time
  clock.Set(t0 + std::chrono::minutes(18));
  // 18 minutes is 9 minutes after the last use, so the session is still alive.
  EXPECT_EQ(Main(again, false).status, 200);
  clock.Set(t0 + std::chrono::minutes(28) + std::chrono::seconds(1));
  // 28 minutes and 1 second is 10 minutes and 1 second after the last use at 18, so the session
  // has expired.
  EXPECT_EQ(Main(again, false).status, 401);
}

TEST_F(PipelineTest, FirstSessionLoadsTheTabletSettings) {
  // Clears settings loaded by sessions opened in earlier tests.
  routes::ResetTabletSettingsForTests();
  // A session attaches (and loads the settings) when a route first touches
  // the database; /api does not.
  MainGet("/api");
  // Still empty because /api does not touch the database.
  EXPECT_EQ(routes::GetTabletSettings().usaClienteSemCpfCnpj, "");
  // /hora touches the database, so its session attaches and loads the settings.
  MainGet("/hora");
  routes::TabletSettings t = routes::GetTabletSettings();
  EXPECT_EQ(t.usaClienteSemCpfCnpj, "0");
  EXPECT_EQ(t.ocultaClientesInativos, "0");
  EXPECT_EQ(t.codFilialFdv, "1");
  // A later session still works on its own connection.
  EXPECT_TRUE(std::regex_search(MainGet("/hora").body, std::regex("DATA_HORA_BD")));
}

TEST_F(PipelineTest, CaptureRecordsAuthenticatedPostsWithSecretsMasked) {
  const std::string file = ExeDir() + "/fixtures_capturados.jsonl";
  // Starts without a file, so its contents afterwards come only from this test's calls.
  std::remove(file.c_str());
  {
    // Created and then opened to group and others with 0644; the last check expects the server to
    // narrow it to 0600.
    std::ofstream made(file);  // a file left open to everyone is narrowed to its owner
  }
  ::chmod(file.c_str(), 0644);
  HttpCall post;
  post.method = "POST";
  post.path = "/sql";
  // Secret-looking keys appear at the top level, nested in an object and inside an array, in
  // several letter cases, next to ordinary fields.
  post.body = R"({"SQL":"select 1 from rdb$database","SENHA":"abc","cliente":{"password":"x","nome":"Jo\u00e3o"},)"
              R"("pag":[{"PWD":"1","Pass":"2","Authorization":"Basic x","jwt":"e.y.z","CredencialSefaz":"3","CVV":"123"}]})";
  Main(post);
  HttpCall array = post;
  array.body = "[1]";
  // The file must hold exactly one line, so neither this array body nor the two calls below may
  // add a record.
  Main(array);
  Main(post, false);  // refused by Basic: never captured
  MainGet("/api");    // GETs are never captured
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Every secret value becomes "***", non-ASCII text is re-escaped with uppercase hex, the
  // timestamp is UTC with milliseconds, and the line ends in CRLF.
  std::regex line(
      R"(\{"action":"SetSQL","capturedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","body":\{"SQL":"select 1 from rdb\$database","SENHA":"\*\*\*","cliente":\{"password":"\*\*\*","nome":"Jo\\u00E3o"\},)"
      R"("pag":\[\{"PWD":"\*\*\*","Pass":"\*\*\*","Authorization":"\*\*\*","jwt":"\*\*\*","CredencialSefaz":"\*\*\*","CVV":"\*\*\*"\}\]\}\}\r\n)");
  EXPECT_TRUE(std::regex_match(all, line)) << all;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the capture file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tessaro

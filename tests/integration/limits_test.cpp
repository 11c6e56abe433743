// What a few clients can hold of the server: sessions and their attachments,
// bodies before credentials, slow and idle connections, the listener a
// session belongs to, and an attachment lost under a session.
#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <future>
#include <thread>

#include "server_fixture.h"
#include "util/clock.h"
#include "web/controller.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

using namespace test;

// A route that holds its session until the test lets it go.
struct Holder {
  std::atomic<int> entered{0};
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
};
std::unique_ptr<Holder> g_holder;

void RegisterHolder(web::Engine& e) {
  e.AddRoute({.method = "GET", .path = "/t/segura", .action = "GetSegura", .handler = [](web::Context& ctx) {
                ctx.SessaoAtual();
                Holder& h = *g_holder;
                ++h.entered;
                h.released.wait();
                web::Render(ctx, json::Value::Object());
              }});
}

class LimitsTest : public ServerTest {
 protected:
  static void SetUpTestSuite() {
    StartServer({}, RegisterHolder,
                [](Settings& s) {
                  s.maxSessoes = 3;
                  s.maxSessoesPorIp = 3;
                  s.tempoCabecalhoMs = 300;
                  s.keepAliveMs = 300;
                  s.maxConexoes = 50;
                  s.maxConexoesPorIp = 6;
                  s.maxItensDocumento = 2;
                });
  }
  static void TearDownTestSuite() { StopServer(); }
  void SetUp() override {
    // Every test starts without sessions.
    util::FakeClock later(util::Now() + std::chrono::hours(1));
    Engine().Sessions().Sweep();
  }
};

TEST_F(LimitsTest, CookieLessCallersNeitherAttachNorPileUpSessions) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(MainGet("/api").status, 200);
  auto counts = Engine().Pool().GetCounts();
  EXPECT_EQ(counts.inUse + counts.idle, 0u) << "a route that never touches the database attached";
  EXPECT_LE(Engine().Sessions().Count(), 3u);
  // Routes that do touch it: still at most one attachment per live session.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(MainGet("/hora").status, 200);
  counts = Engine().Pool().GetCounts();
  EXPECT_LE(Engine().Sessions().Count(), 3u);
  EXPECT_LE(counts.inUse, 3u);
}

TEST_F(LimitsTest, ExpiredSessionsGiveTheirAttachmentBack) {
  ASSERT_EQ(MainGet("/hora").status, 200);
  EXPECT_EQ(Engine().Pool().GetCounts().inUse, 1u);
  util::FakeClock later(util::Now() + std::chrono::minutes(11));
  Engine().Sessions().Sweep();
  EXPECT_EQ(Engine().Sessions().Count(), 0u);
  EXPECT_EQ(Engine().Pool().GetCounts().inUse, 0u);
}

TEST_F(LimitsTest, BusySessionsAtTheCapAnswer503) {
  g_holder = std::make_unique<Holder>();
  // Three sessions held by running requests: no idle one can make room.
  std::vector<std::future<HttpResult>> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(std::async(std::launch::async, [] { return MainGet("/t/segura"); }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_holder->entered.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(g_holder->entered.load(), 3);
  HttpResult refused = MainGet("/hora");
  EXPECT_EQ(refused.status, 503);
  auto body = json::Parse(refused.body);
  EXPECT_TRUE(body && body->Find("ERRO")) << refused.body;
  g_holder->release.set_value();
  for (auto& f : busy) EXPECT_EQ(f.get().status, 200);
  EXPECT_EQ(MainGet("/hora").status, 200);  // an idle session makes room now
}

TEST_F(LimitsTest, DocumentsBeyondTheItemLimitAreRefusedBeforeAnyWrite) {
  auto orcas = [] {
    db::Connection c(Params());
    c.Open();
    db::Query q(c, "select count(*) N from ORCA");
    q.Open();
    q.Next();
    return q.Field("N").AsInteger();
  };
  const auto before = orcas();
  HttpCall c;
  c.method = "POST";
  c.path = "/orcamento_coleta";
  c.body = R"({"DESCRICAO":"contagem","COD_FILIAL":"1","ITENS_COLETA":[)"
           R"({"FKID":"1","COD_FILIAL":1,"QTD":1},{"FKID":"2","COD_FILIAL":1,"QTD":1},)"
           R"({"FKID":"3","COD_FILIAL":1,"QTD":1}]})";
  HttpResult r = Main(c);
  auto body = json::Parse(r.body);
  ASSERT_TRUE(body && body->Find("CodStatus")) << r.body;
  EXPECT_EQ(*(*body)["CodStatus"].AsInt64(), -3);
  EXPECT_NE((*body)["DescricaoStatus"].AsString().find("limite de 2"), std::string::npos) << r.body;
  EXPECT_EQ(orcas(), before);
}

TEST_F(LimitsTest, BodiesAreNotReadBeforeTheCredentials) {
  // The head announces a body that never comes: without credentials the
  // answer must not wait for it.
  const std::string head =
      "POST /cliente HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 4000000\r\n\r\n";
  std::string answer = RawExchange(MainPort(), true, head);
  EXPECT_NE(answer.find("401"), std::string::npos) << answer.substr(0, 200);
}

TEST_F(LimitsTest, SlowHeadsAreCutAndIdleConnectionsClosed) {
  Poco::Net::StreamSocket slow(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(token_->Port())));
  slow.sendBytes("GET /api HTTP/1.1\r\nHo", 21);  // and then nothing
  slow.setReceiveTimeout(Poco::Timespan(5, 0));
  char buf[256];
  const auto t0 = std::chrono::steady_clock::now();
  int n = 0;
  try {
    n = slow.receiveBytes(buf, sizeof buf);
  } catch (const std::exception&) {
    n = -1;
  }
  EXPECT_LE(n, 0) << "the server answered a request whose head never ended";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "the slow head was not cut";
}

TEST_F(LimitsTest, ConnectionsBeyondThePerAddressCapGet503AtOnce) {
  web::ListenerOptions o;
  o.bindAddress = "127.0.0.1";
  o.maxConnectionsPerAddress = 3;
  o.headTimeout = std::chrono::seconds(30);  // the open connections stay put
  web::Listener listener(Engine(), o);
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<Poco::Net::StreamSocket>(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(listener.Port()))));
    open.back()->sendBytes("G", 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listener.OpenConnections() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(listener.OpenConnections(), 3);
  const auto t0 = std::chrono::steady_clock::now();
  std::string answer = RawExchange(listener.Port(), false, "GET /api HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  open.clear();
}

TEST_F(LimitsTest, ASessionBelongsToItsListenerAndItsCookieIsGuarded) {
  HttpResult login = MainGet("/hora");
  const std::string setCookie = login.Header("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
  EXPECT_NE(setCookie.find("Secure"), std::string::npos) << setCookie;  // the main listener is TLS
  const std::string id = login.Cookie("dtsessionid");
  ASSERT_FALSE(id.empty());
  // The cookie opens nothing on the token listener: a token is still needed.
  EXPECT_EQ(Token("/api/auth/token", {{"Cookie", "dtsessionid=" + id}}).status, 401);
  // And a cookie of the token listener (token pair) reads nothing on the main one.
  HttpResult t = Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}});
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(t.Header("Set-Cookie").find("Secure"), std::string::npos);  // plain HTTP
  HttpCall c;
  c.path = "/clientes";
  c.headers = {{"Cookie", "dtsessionid=" + t.Cookie("dtsessionid")}};
  EXPECT_EQ(Main(c, false).status, 401);
}

TEST_F(LimitsTest, ALostAttachmentIsReplacedOnce) {
  HttpResult first = MainGet("/hora");
  ASSERT_EQ(first.status, 200);
  const std::string cookie = "dtsessionid=" + first.Cookie("dtsessionid");
  {
    // Cut every other attachment of the database, as a server restart would.
    db::Connection admin(Params());
    admin.Open();
    admin.Start();
    admin.ExecuteImmediate("delete from mon$attachments where mon$attachment_id <> current_connection");
    admin.Commit();
  }
  HttpCall again;
  again.path = "/hora";
  again.headers = {{"Cookie", cookie}};
  HttpResult r = Main(again, false);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("DATA_HORA_BD"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace tessaro

// Every route of the table, walked: the credentials each row asks for are
// required on both listeners, and a client filter that the route's reader
// refuses ends the request in the route's failure answer before anything runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "server_fixture.h"
#include "web/json/json.h"
#include "web/params.h"

namespace tessaro {
namespace {

using namespace test;

class RouteTableTest : public ServerTest {
 protected:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }

  static HttpResult Call(const web::RouteDef& r, const std::string& query, bool auth, bool tokenListener = false) {
    HttpCall c;
    c.method = r.method;
    c.path = r.path + query;
    if (r.body) c.body = "{}";
    if (tokenListener) return Send(token_->Port(), c);
    return Main(c, auth);
  }
};

TEST_F(RouteTableTest, EveryRouteAsksForTheCredentialsOfItsRow) {
  const auto routes = Engine().Routes();
  ASSERT_GT(routes.size(), 30u);
  std::set<std::string> seen;
  for (const web::RouteDef* r : routes) {
    SCOPED_TRACE(r->method + " " + r->path);
    EXPECT_TRUE(seen.insert(r->method + " " + r->path).second) << "registered twice";
    EXPECT_FALSE(r->action.empty());
    if (r->auth == web::Auth::None) continue;
    // Main listener: Basic, no session.
    HttpResult main = Call(*r, "", false);
    EXPECT_EQ(main.status, 401);
    EXPECT_TRUE(main.Cookie("dtsessionid").empty()) << "a refused caller got a session";
    // Token listener: a bearer token (or the token pair for the issuing route).
    EXPECT_EQ(Call(*r, "", false, true).status, 401);
  }
}

TEST_F(RouteTableTest, RefusedFiltersEndEveryFilteredRouteBeforeItsStatement) {
  const std::string attack = "1=1 union select rdb$relation_name from rdb$relations";
  int filtered = 0;
  for (const web::RouteDef* r : Engine().Routes()) {
    if (!r->reader || r->filterUse != web::FilterUse::Bind) continue;
    for (const char* name : {"filter1", "filter2", "filter3", "filter4", "orderby"}) {
      // Fixed-prefix filters bind the text as a value: only the texts the
      // route's own reader refuses are the engine's to stop.
      web::QueryParams p;
      web::LeParametros(*r->reader, {{name, attack}}, 100, p, r->filterUse);
      if (p.ok()) continue;
      ++filtered;
      SCOPED_TRACE(r->path + "?" + name);
      HttpResult res = Call(*r, std::string("?") + name + "=" + Enc(attack), true);
      auto body = json::Parse(res.body);
      ASSERT_TRUE(body && body->IsObject()) << res.body;
      EXPECT_EQ(body->Find("Count"), nullptr) << res.body;
      const std::string expected = r->errors == web::Errors::ErroSql ? r->errorPrefix + " Erro :" + p.error
                                   : r->errors == web::Errors::Erro  ? r->errorPrefix + p.error
                                                                     : p.error;
      if (r->errors == web::Errors::Framework) {
        EXPECT_EQ(res.status, 500);
        ASSERT_NE(body->Find("message"), nullptr);
        EXPECT_EQ((*body)["message"].AsString(), expected);
      } else {
        EXPECT_EQ(res.status, 200);
        ASSERT_NE(body->Find("ERRO"), nullptr) << res.body;
        EXPECT_EQ((*body)["ERRO"].AsString(), expected);
      }
    }
  }
  // Products, customers, users, sellers, payment plans and the collectors'
  // feed at least.
  EXPECT_GE(filtered, 10);
}

}  // namespace
}  // namespace tessaro

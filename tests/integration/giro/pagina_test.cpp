// The Giro page: its fixed table of files (the page, its style, its script
// and the chart library), with their content types, served without
// credentials on both listeners; nothing else under /giro/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "giro_fixture.h"

namespace tessaro {
namespace {

using namespace test;

TEST_F(GiroTest, ThePageAndItsFiles) {
  struct Caso {
    std::string path;
    std::string tipo;
    std::string trecho;  // a text the body holds
  };
  const std::vector<Caso> casos = {
      {"/giro/", "text/html; charset=utf-8", "<script src=\"giro.js\""},
      {"/giro/giro.css", "text/css; charset=utf-8", "font-family"},
      {"/giro/giro.js", "text/javascript; charset=utf-8", "/api/giro/auth/login"},
      {"/giro/chart.min.js", "text/javascript; charset=utf-8", "Chart"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.path);
    for (bool principal : {false, true}) {
      HttpCall call;
      call.path = c.path;
      HttpResult r = principal ? Main(call, false) : Send(token_->Port(), call);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("Content-Type"), c.tipo);
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
      EXPECT_NE(r.Header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
      EXPECT_NE(r.body.find(c.trecho), std::string::npos);
      EXPECT_TRUE(r.Cookie("dtsessionid").empty());
    }
  }
  HttpResult r = Token("/giro");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/giro/");
  for (const std::string p : {"/giro/index.html", "/giro/../README.md", "/giro/%2e%2e/README.md", "/giro/x.js",
                              "/giro/giro.js/"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Token(p).status, 404);
  }
}

}  // namespace
}  // namespace tessaro

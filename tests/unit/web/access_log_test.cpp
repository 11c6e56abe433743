// The access-log line: what it keeps of the path and query (never a filter
// or a secret), and its fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/access_log.h"
#include "web/http.h"
#include "web/session.h"

namespace tessaro::web {
namespace {

Request Req(const std::string& method, const std::string& path, const std::string& rawQuery = "") {
  Request r;
  r.method = method;
  r.path = path;
  r.rawQuery = rawQuery;
  r.query = ParseQuery(rawQuery);
  return r;
}

TEST(AccessLogTest, PathKeepsPagingAndWatermarksOnly) {
  struct Case {
    std::string path, query, logged;
  };
  const std::vector<Case> cases = {
      {"/produtos", "", "/produtos"},
      {"/produtos", "limit=50&skip=100", "/produtos?limit=50&skip=100"},
      // Filters, order and anything else are left out, whatever their case.
      {"/produtos", "limit=5&filter1=upper(desc_pro)%20like%20'%25SEGREDO%25'&orderby=1&skip=5",
       "/produtos?limit=5&skip=5"},
      {"/api/giro/auth/login", "senha=s3nh%40&token=abc.def&password=x&jwt=y", "/api/giro/auth/login"},
      {"/sincroniza/clientes", "data=01/03/2025%2008:00:00&id=9&changecode=12&CNPJ=123",
       "/sincroniza/clientes?data=01/03/2025%2008:00:00&id=9&changecode=12"},
      {"/produtos", "status=1&filtro_produto_internet=1&FILTER1=x&Limit=3",
       "/produtos?status=1&filtro_produto_internet=1"},
      // A path cannot fake a field or a query: blanks, '?' and control bytes are encoded.
      {"/x status=200 sessao=abc", "", "/x%20status=200%20sessao=abc"},
      {"/a?b\r\nAcesso", "", "/a%3Fb%0D%0AAcesso"},
      {"/caminho/com/acentuação", "", "/caminho/com/acentua%C3%A7%C3%A3o"},
      // A watermark value cannot smuggle an ampersand or grow without bound.
      {"/sincroniza/produtos", "id=1%26filter1%3Dx", "/sincroniza/produtos?id=1%26filter1%3Dx"},
      {"/sincroniza/produtos", "id=" + std::string(100, '9'),
       "/sincroniza/produtos?id=" + std::string(40, '9')},
  };
  for (const Case& c : cases) EXPECT_EQ(CaminhoDeAcesso(Req("GET", c.path, c.query)), c.logged) << c.query;
  // A long path is cut.
  const std::string logged = CaminhoDeAcesso(Req("GET", "/" + std::string(300, 'a')));
  EXPECT_EQ(logged, "/" + std::string(199, 'a') + "...");
}

TEST(AccessLogTest, LineFields) {
  const Request r = Req("POST", "/cliente", "filter1=x");
  EXPECT_EQ(LinhaDeAcesso(r, false, 200, std::chrono::milliseconds(12), ""),
            "Acesso POST /cliente listener=principal status=200 ms=12 sessao=-");
  EXPECT_EQ(LinhaDeAcesso(Req("GET", "/api"), true, 401, std::chrono::milliseconds(0), "ABCDEF0123"),
            "Acesso GET /api listener=token status=401 ms=0 sessao=" + SessionTag("ABCDEF0123"));
  EXPECT_EQ(SessionTag("ABCDEF0123").size(), 12u);
  // A strange verb is encoded like the path.
  EXPECT_EQ(LinhaDeAcesso(Req("G T", "/"), false, 404, std::chrono::milliseconds(1), ""),
            "Acesso G%20T / listener=principal status=404 ms=1 sessao=-");
}

}  // namespace
}  // namespace tessaro::web

#pragma once
// What the sales tests share: the server of ServerTest, calls with a body or
// a query, and direct reads and writes of the test database.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "integration/server_fixture.h"
#include "web/json/json.h"

namespace tessaro::test {

// A row as column -> Brazilian text form; NULL as "<null>".
using Linha = std::map<std::string, std::string>;
inline const std::string kNulo = "<null>";

class VendasTest : public ServerTest {
 protected:
  static HttpResult Post(const std::string& path, const std::string& body, const std::string& cookie = "") {
    HttpCall c;
    c.method = "POST";
    c.path = path;
    c.body = body;
    if (!cookie.empty()) c.headers.emplace_back("Cookie", "dtsessionid=" + cookie);
    return Main(c);
  }
  static json::Value PostJson(const std::string& path, const json::Value& body, const std::string& cookie = "") {
    return Json(Post(path, json::Write(body), cookie));
  }
  static json::Value Get(const std::string& pathAndQuery) { return Json(MainGet(pathAndQuery)); }

  // The session cookie an answer set.
  static std::string Cookie(const HttpResult& r) { return r.Cookie("dtsessionid"); }

  static std::vector<Linha> Linhas(const std::string& sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    std::vector<Linha> out;
    while (q.Next()) {
      Linha l;
      for (int i = 0; i < q.FieldCount(); ++i) l[q[i].Name()] = q[i].IsNull() ? kNulo : q[i].AsString();
      out.push_back(std::move(l));
    }
    return out;
  }
  // The first column of the first row, as text ("" without a row).
  static std::string Valor(const std::string& sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    if (!q.Next()) return "";
    return q[0].IsNull() ? kNulo : q[0].AsString();
  }
  static std::int64_t Numero(const std::string& sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    q.Next();
    return q[0].AsInteger();
  }
  // Runs statements in one committed transaction.
  static void Executa(std::initializer_list<std::string> sqls) {
    db::Connection c(Params());
    c.Start();
    for (const std::string& s : sqls) c.ExecuteImmediate(s);
    c.Commit();
  }
  static void Executa(const std::vector<std::string>& sqls) {
    db::Connection c(Params());
    c.Start();
    for (const std::string& s : sqls) c.ExecuteImmediate(s);
    c.Commit();
  }

  static std::int64_t Codigo(const json::Value& v) {
    const json::Value* c = v.Find("CodStatus");
    return c && c->AsInt64() ? *c->AsInt64() : -999;
  }
  static std::string Descricao(const json::Value& v) {
    const json::Value* d = v.Find("DescricaoStatus");
    return d ? d->Text() : "";
  }
};

}  // namespace tessaro::test

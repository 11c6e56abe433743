#pragma once
// What the warehouse and finance tests share: the server of ServerTest,
// calls with a body (optionally on one session), the three shapes of a
// status answer, and direct reads and writes of the test database.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "integration/server_fixture.h"
#include "web/json/json.h"

namespace tessaro::test {

// A row as column -> text (decimals with a point); NULL as "<null>".
using Linha = std::map<std::string, std::string>;
inline const std::string kNulo = "<null>";
// U+FFFD, as the blind conference sends accented letters.
inline const std::string kFFFD = "\xEF\xBF\xBD";

// Where a status answer sits: inside the envelope, closed only, or bare.
enum class Envelope { Full, EndsOnly, None };

inline void EsperaStatus(const json::Value& r, int codigo, const std::string& texto, Envelope env) {
  ASSERT_TRUE(r.IsObject());
  ASSERT_NE(r.Find("CodStatus"), nullptr) << json::Write(r);
  EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), codigo) << json::Write(r);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), texto);
  const std::vector<std::string> k = Keys(r);
  EXPECT_EQ(k.front() == "StartsAt", env == Envelope::Full) << json::Write(r);
  EXPECT_EQ(k.back() == "EndsAt", env != Envelope::None) << json::Write(r);
}

// The same for a text that ends in a message of the database or of a
// conversion: only its beginning is fixed.
inline void EsperaStatusPrefixo(const json::Value& r, int codigo, const std::string& prefixo, Envelope env) {
  ASSERT_TRUE(r.IsObject());
  EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), codigo) << json::Write(r);
  const std::string texto = r["DescricaoStatus"].AsString();
  EXPECT_EQ(texto.substr(0, prefixo.size()), prefixo) << texto;
  EXPECT_GT(texto.size(), prefixo.size()) << "no message after the prefix";
  const std::vector<std::string> k = Keys(r);
  EXPECT_EQ(k.front() == "StartsAt", env == Envelope::Full) << json::Write(r);
  EXPECT_EQ(k.back() == "EndsAt", env != Envelope::None) << json::Write(r);
}

class EstoqueTest : public ServerTest {
 protected:
  static HttpResult Post(const std::string& path, const std::string& body, const std::string& cookie = "") {
    HttpCall c;
    c.method = "POST";
    c.path = path;
    c.body = body;
    if (!cookie.empty()) c.headers.emplace_back("Cookie", "dtsessionid=" + cookie);
    return Main(c);
  }
  static json::Value PostJson(const std::string& path, const json::Value& body) {
    return Json(Post(path, json::Write(body)));
  }
  static json::Value Get(const std::string& pathAndQuery, const std::string& cookie = "") {
    if (cookie.empty()) return Json(MainGet(pathAndQuery));
    return Json(MainGet(pathAndQuery, {{"Cookie", "dtsessionid=" + cookie}}));
  }

  // A next request on the session of an earlier answer (its read-committed
  // transaction commits whatever the session still held).
  static void ProximaDaSessao(const HttpResult& anterior) {
    const std::string cookie = anterior.Cookie("dtsessionid");
    ASSERT_FALSE(cookie.empty()) << "no session";
    EXPECT_TRUE(Get("/conferencia_cega", cookie).IsObject());
  }

  static std::vector<Linha> Linhas(const std::string& sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    std::vector<Linha> out;
    while (q.Next()) {
      Linha l;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const db::Field& f = q[i];
        const bool numero = f.GetType() == db::Field::Type::Decimal || f.GetType() == db::Field::Type::Double;
        l[f.Name()] = f.IsNull() ? kNulo : numero ? f.AsDecimalText() : f.AsString();
      }
      out.push_back(std::move(l));
    }
    return out;
  }
  // The first column of the first row, as text ("" without a row).
  static std::string Valor(const std::string& sql) {
    auto l = Linhas(sql);
    return l.empty() ? "" : l[0].begin()->second;
  }
  static std::int64_t Numero(const std::string& sql) { return std::stoll(Valor(sql)); }
  // Runs statements in one committed transaction.
  static void Executa(const std::vector<std::string>& sqls) {
    db::Connection c(Params());
    c.Start();
    for (const std::string& s : sqls) c.ExecuteImmediate(s);
    c.Commit();
  }
};

// A JSON object from (key, value) pairs, in order.
inline json::Value Objeto(std::initializer_list<std::pair<const char*, json::Value>> membros) {
  json::Value o = json::Value::Object();
  for (const auto& [k, v] : membros) o.Add(k, v);
  return o;
}
inline json::Value Lista(std::initializer_list<json::Value> itens) {
  json::Value a = json::Value::Array();
  for (const auto& v : itens) a.Push(v);
  return a;
}
inline json::Value S(const std::string& s) { return json::Value::Str(s); }
inline json::Value N(std::int64_t n) { return json::Value::Int(n); }

}  // namespace tessaro::test

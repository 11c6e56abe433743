#pragma once
// The Giro API against the seeded shop (tests/fixtures/seed/85_giro.sql): a
// server with both listeners, the Giro page's files beside its executable,
// and helpers to log in and to call the API with a user token on the token
// listener. Every test file of the area uses this one suite, so the
// database is built once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "integration/server_fixture.h"
#include "util/clock.h"
#include "web/json/json.h"
#include "web/token.h"

namespace tessaro::test {

class GiroTest : public ServerTest {
 public:
  static void SetUpTestSuite() {
    StartServer({});
    // The page's files, as the build ships them beside the executable.
    std::filesystem::create_directories(ExeDir() + "/www");
    std::filesystem::copy(std::string(TESSARO_SOURCE_DIR) + "/www/giro", ExeDir() + "/www/giro",
                          std::filesystem::copy_options::recursive);
    token_giro_ = LoginToken("1", "adm#2025");
  }
  static void TearDownTestSuite() { StopServer(); }

 protected:
  // POST /api/giro/auth/login on the token listener with this body.
  static HttpResult Login(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall c;
    c.method = "POST";
    c.path = "/api/giro/auth/login";
    c.body = body;
    c.headers = std::move(headers);
    return Send(token_->Port(), c);
  }
  static std::string LoginToken(const std::string& codigo, const std::string& senha) {
    auto v = json::Parse(Login(R"({"codigo":")" + codigo + R"(","senha":")" + senha + R"("})").body);
    if (!v || !v->Find("token")) return "";
    return (*v)["token"].AsString();
  }
  // A GET of the Giro API on the token listener with the suite's user token.
  static HttpResult Giro(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + token_giro_);
    return Token(path, std::move(headers));
  }
  // The same, as JSON.
  static json::Value GiroJson(const std::string& path) {
    HttpResult r = Giro(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body.substr(0, 300);
    return Json(r);
  }

  // Runs statements on the suite's database, committed.
  static void Exec(const std::vector<std::string>& sqls) {
    db::Connection c(Params());
    for (const auto& sql : sqls) {
      db::Query q(c, sql);
      q.Execute();
    }
    c.Commit();
  }

  // A token signed with `key` carrying `claims` (iat/nbf/exp added from `emitido`).
  static std::string Assina(const std::string& key, json::Value claims, util::TimePoint emitido) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(emitido.time_since_epoch()).count();
    claims.Add("iat", json::Value::Int(t));
    claims.Add("nbf", json::Value::Int(t - 300));
    claims.Add("exp", json::Value::Int(t + 8 * 3600));
    return web::SignToken(key, claims);
  }

  static inline std::string token_giro_;
};

// The JSON text of one key of every element of an array (absent keys as "-").
inline std::vector<std::string> Coluna(const json::Value& answer, const std::string& array, const std::string& key) {
  std::vector<std::string> out;
  if (const json::Value* a = answer.Find(array))
    for (const auto& row : a->Items()) out.push_back(row.Find(key) ? json::Write(row[key]) : "-");
  return out;
}

// The JSON text of a member (or "-" when absent).
inline std::string Texto(const json::Value& o, const std::string& key) {
  const json::Value* v = o.Find(key);
  return v ? json::Write(*v) : "-";
}

}  // namespace tessaro::test

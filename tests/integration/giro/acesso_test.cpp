// The Giro frame: the user login against the ERP users, the user-token rules
// of the data routes (only a Giro user token opens them), and the small
// routes: overview of the turnover curves, branches and suppliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "giro_fixture.h"
#include "util/clock.h"
#include "web/token.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

// ---- login ------------------------------------------------------------------------

TEST_F(GiroTest, LoginAcceptsActiveUsersAndRefusesWithThePartsTexts) {
  // One login body, with either the expected error text or, when it succeeds, the expected user
  // name.
  struct Caso {
    std::string corpo;
    std::string erro;  // empty: the login succeeds
    std::string nome;
  };
  // A JSON number 1 is accepted but 1.0 is not; codes that are not whole numbers, 99999999999
  // (past the 32-bit range), inactive or unknown all get the same not-found text.
  const std::vector<Caso> casos = {
      {R"({"codigo":"1","senha":"adm#2025"})", "", "ADMINISTRADOR"},
      // The code as a JSON number; both sides of the password trimmed.
      {R"({"codigo":1,"senha":"adm#2025"})", "", "ADMINISTRADOR"},
      {R"({"codigo":" 1 ","senha":"  adm#2025 "})", "", "ADMINISTRADOR"},
      // STATUS_ATIVO null is active.
      {R"({"codigo":"5","senha":"conf123"})", "", "CONFERENTE DEPÓSITO"},
      // The password is compared with its case.
      {R"({"codigo":"1","senha":"ADM#2025"})", "Senha incorreta.", ""},
      {R"({"codigo":"1","senha":"adm#202"})", "Senha incorreta.", ""},
      // Inactive, unknown, not a number (user -1), not a whole number.
      {R"({"codigo":"4","senha":"antigo"})", "Codigo de usuario nao encontrado ou inativo.", ""},
      {R"({"codigo":"999","senha":"x"})", "Codigo de usuario nao encontrado ou inativo.", ""},
      {R"({"codigo":"abc","senha":"adm#2025"})", "Codigo de usuario nao encontrado ou inativo.", ""},
      {R"({"codigo":1.0,"senha":"adm#2025"})", "Codigo de usuario nao encontrado ou inativo.", ""},
      {R"({"codigo":"99999999999","senha":"adm#2025"})", "Codigo de usuario nao encontrado ou inativo.", ""},
      {R"({"codigo":"1","senha":"  "})", "Codigo e senha sao obrigatorios.", ""},
      {R"({"senha":"adm#2025"})", "Codigo e senha sao obrigatorios.", ""},
      {R"({"codigo":null,"senha":"adm#2025"})", "Codigo e senha sao obrigatorios.", ""},
      {"codigo=1&senha=adm", "JSON invalido no corpo da requisicao.", ""},
      {R"(["1","adm#2025"])", "JSON invalido no corpo da requisicao.", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.corpo);
    HttpResult r = Login(c.corpo);
    // Every login answers 200, success or not; the outcome is in ok.
    EXPECT_EQ(r.status, 200);
    // Whoever calls the login, no web session (nor attachment) is kept for it.
    EXPECT_TRUE(r.Cookie("dtsessionid").empty());
    Value v = Json(r);
    if (c.erro.empty()) {
      // A success carries the token and user fields; a failure only ok and erro, both inside the
      // StartsAt/EndsAt envelope.
      EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "ok", "token", "codigo", "nome", "tipo", "empresa",
                                                   "EndsAt"}));
      EXPECT_EQ(Texto(v, "ok"), "true");
      EXPECT_EQ(v["nome"].AsString(), c.nome);
      EXPECT_FALSE(v["token"].AsString().empty());
    } else {
      EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "ok", "erro", "EndsAt"}));
      EXPECT_EQ(Texto(v, "ok"), "false");
      EXPECT_EQ(v["erro"].AsString(), c.erro);
    }
  }
}

TEST_F(GiroTest, LoginAnswerAndTheClaimsOfTheUserToken) {
  const auto antes = util::Now();
  Value v = Json(Login(R"({"codigo":"1","senha":"adm#2025"})"));
  // Texto gives the JSON text of a field, so codigo and empresa are numbers while nome and tipo
  // are quoted strings.
  EXPECT_EQ(Texto(v, "codigo"), "1");
  EXPECT_EQ(Texto(v, "nome"), "\"ADMINISTRADOR\"");
  EXPECT_EQ(Texto(v, "tipo"), "\"ADMIN\"");
  EXPECT_EQ(Texto(v, "empresa"), "1");
  std::string motivo;
  // The token must verify with the suite key at the current time; motivo receives the reason if it
  // does not.
  auto claims = web::VerifyToken(kKey, v["token"].AsString(), util::Now(), &motivo);
  ASSERT_TRUE(claims.has_value()) << motivo;
  EXPECT_EQ((*claims)["escopo"].AsString(), "usuario");
  EXPECT_EQ((*claims)["sub"].AsString(), "1");
  EXPECT_EQ((*claims)["nome"].AsString(), "ADMINISTRADOR");
  EXPECT_EQ((*claims)["tipo"].AsString(), "ADMIN");
  // No device_id claim when the login body had none.
  EXPECT_EQ(claims->Find("device_id"), nullptr);
  const auto iat = *(*claims)["iat"].AsInt64();
  // iat must lie within 5 s of the moment taken before the login.
  EXPECT_NEAR(static_cast<double>(iat),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(antes.time_since_epoch()).count()),
              5);
  // nbf is 300 s before iat and exp 8 h after: a token issued at 10:00 is valid from 09:55 to
  // 18:00.
  EXPECT_EQ(*(*claims)["nbf"].AsInt64(), iat - 300);
  EXPECT_EQ(*(*claims)["exp"].AsInt64(), iat + 8 * 3600);
  // The login needs no server credentials, on either listener.
  HttpCall c;
  c.method = "POST";
  c.path = "/api/giro/auth/login";
  c.body = R"({"codigo":"5","senha":"conf123"})";
  EXPECT_EQ(Texto(Json(Main(c, false)), "ok"), "true");
}

// ---- the token rules of the data routes --------------------------------------------

TEST_F(GiroTest, OnlyAGiroUserTokenOpensTheDataRoutes) {
  // An API token, as GET /api/auth/token issues it on the token listener.
  const std::string api =
      Json(Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}))["token"].AsString();
  ASSERT_FALSE(api.empty());
  // Minimal user claims, sub and escopo only, which Assina signs below with a chosen key and issue
  // time.
  const Value usuario = Value::Object().Add("sub", Value::Str("1")).Add("escopo", Value::Str("usuario"));
  const auto agora = util::Now();
  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string erro;  // prefix of "erro"; empty for a 200
  };
  // Basic credentials and a bearer with only spaces both count as an absent token. The leeway
  // pair: issued 8 h 6 min ago, the token expired 6 minutes ago and is refused; issued 8 h 4 min
  // ago, it expired 4 minutes ago and is accepted, so the leeway lies between 4 and 6 minutes.
  const std::vector<Caso> casos = {
      {"no header", {}, 401, "Token de acesso ausente. Header: Authentication: bearer <token>"},
      {"Basic instead of a token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}, 401,
       "Token de acesso ausente. Header: Authentication: bearer <token>"},
      {"bearer without token", {{"Authorization", "Bearer   "}}, 401, "Token de acesso ausente."},
      {"not a token", {{"Authorization", "Bearer abc.def.ghi"}}, 401, "Token invalido ou expirado: "},
      {"API token", {{"Authorization", "Bearer " + api}}, 401, "Token invalido ou expirado: Not a user token"},
      {"user token of another key",
       {{"Authorization", "Bearer " + Assina("outra-chave-qualquer-de-32-bytes!", usuario, agora)}}, 401,
       "Token invalido ou expirado: Signature"},
      {"user token expired beyond the leeway",
       {{"Authorization", "Bearer " + Assina(kKey, usuario, agora - std::chrono::hours(8) - std::chrono::minutes(6))}},
       401, "Token invalido ou expirado: Token expired"},
      {"user token within the leeway",
       {{"Authorization", "Bearer " + Assina(kKey, usuario, agora - std::chrono::hours(8) - std::chrono::minutes(4))}},
       200, ""},
      {"user token, scheme in lower case", {{"Authorization", "bearer " + token_giro_}}, 200, ""},
      {"user token of the login", {{"Authorization", "Bearer " + token_giro_}}, 200, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Every case hits the same route on the token listener; a 200 shows branch 1's 19 products.
    HttpResult r = Token("/api/giro/overview?filial=1", c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    Value v = Json(r);
    if (c.status == 200) {
      EXPECT_EQ(Texto(v, "total_produtos"), "19");
      continue;
    }
    // Refusals carry only ok and erro, without the StartsAt/EndsAt envelope, and open no session.
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"ok", "erro"}));
    EXPECT_EQ(v["erro"].AsString().rfind(c.erro, 0), 0u) << v["erro"].AsString();
    EXPECT_TRUE(r.Cookie("dtsessionid").empty()) << "a refused caller got a session";
  }
  // The main listener takes Basic only: the data routes need the token listener.
  EXPECT_EQ(Json(MainGet("/api/giro/overview?filial=1"))["erro"].AsString(),
            "Token de acesso ausente. Header: Authentication: bearer <token>");
  // The API token still opens the ERP routes.
  EXPECT_EQ(Token("/hora", {{"Authorization", "Bearer " + api}}).status, 200);
}

// The login writes device_id into the token; requests with that token must then send X-Device-Id
// with exactly that value.
TEST_F(GiroTest, AUserTokenBoundToADeviceNeedsThatDevicesHeader) {
  Value v = Json(Login(R"({"codigo":"1","senha":"adm#2025","device_id":"tablet-A"})"));
  const std::string token = v["token"].AsString();
  auto claims = web::VerifyToken(kKey, token, util::Now(), nullptr);
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ((*claims)["device_id"].AsString(), "tablet-A");
  const std::string path = "/api/giro/filiais";
  EXPECT_EQ(Token(path, {{"Authorization", "Bearer " + token}, {"X-Device-Id", "tablet-A"}}).status, 200);
  // A missing header and a value differing only in case are both refused with the same text.
  for (const std::vector<std::pair<std::string, std::string>>& h :
       {std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}},
        {{"Authorization", "Bearer " + token}, {"X-Device-Id", "tablet-a"}}}) {
    HttpResult r = Token(path, h);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Json(r)["erro"].AsString(), "Token nao pertence a este dispositivo.");
  }
}

// ---- overview, branches, suppliers ---------------------------------------------------

TEST_F(GiroTest, OverviewCountsTheCurvesOfABranchOrOfTheConsolidatedRows) {
  struct Caso {
    std::string query;
    std::vector<std::string> valores;  // filial, total, A..E
  };
  // Branch 1: the five curves add to 18 of 19 products; branch 0: 5 + 3 + 3 + 2 + 6 = 19 of 20,
  // the twentieth without a curve. Unknown branch 7 gives zeros, not an error, and the padded ' 0
  // ' reads as 0.
  const std::vector<Caso> casos = {
      {"filial=1", {"1", "19", "5", "3", "3", "1", "6"}},
      {"filial=2", {"2", "1", "0", "0", "0", "1", "0"}},
      // The chain is branch 0's rows only (not the branch rows added to them):
      // 20 rows, one of them without curve.
      {"filial=0", {"0", "20", "5", "3", "3", "2", "6"}},
      {"filial=%200%20", {"0", "20", "5", "3", "3", "2", "6"}},
      {"filial=7", {"7", "0", "0", "0", "0", "0", "0"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.query);
    Value v = GiroJson("/api/giro/overview?" + c.query);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "filial", "total_produtos", "curva_a", "curva_b",
                                                 "curva_c", "curva_d", "curva_e", "EndsAt"}));
    std::vector<std::string> valores;
    for (const char* k : {"filial", "total_produtos", "curva_a", "curva_b", "curva_c", "curva_d", "curva_e"})
      valores.push_back(Texto(v, k));
    EXPECT_EQ(valores, c.valores);
  }
  // Missing, non-numeric, negative or fractional filial values all get the ERRO envelope instead
  // of counts.
  for (const std::string q : {"", "?filial=abc", "?filial=-1", "?filial=1.5"}) {
    SCOPED_TRACE(q);
    Value v = GiroJson("/api/giro/overview" + q);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "ERRO", "EndsAt"}));
    EXPECT_EQ(v["ERRO"].AsString(), "filial obrigatorio (0 = consolidado)");
  }
}

TEST_F(GiroTest, BranchesAndSuppliers) {
  Value f = GiroJson("/api/giro/filiais");
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"StartsAt", "filiais", "Count", "EndsAt"}));
  ASSERT_GE(f["filiais"].Size(), 2u);
  EXPECT_EQ(json::Write(f["filiais"][0]),
            R"({"codigo":1,"empresa":"Com\u00E9rcio de Alimentos Tessaro Ltda","fantasia":"Tessaro Atacado",)"
            R"("email":"fiscal@tessaro.com.br"})");
  // Count equals the number of listed branches.
  EXPECT_EQ(Texto(f, "Count"), std::to_string(f["filiais"].Size()));

  struct Caso {
    std::string query;
    std::vector<std::string> codigos;
  };
  // areal matches 8504, 8505 and 8502; 8502 is also the only match for the padded ' mineração ',
  // so the term is trimmed and looked for in both names; limit=2 keeps the first two in order.
  const std::vector<Caso> casos = {
      // Ordered by trade name, then name; the search looks at both, without case.
      {"busca=areal", {"8504", "8505", "8502"}},
      {"busca=AREAL&limit=2", {"8504", "8505"}},
      {"busca=" + Enc(" mineração "), {"8502"}},
      {"busca=itaparan", {"8501"}},
      // Inactive suppliers are left out.
      {"busca=antigas", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.query);
    Value v = GiroJson("/api/giro/fornecedores?" + c.query);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "fornecedores", "Count", "EndsAt"}));
    EXPECT_EQ(Coluna(v, "fornecedores", "cod_for"), c.codigos);
    EXPECT_EQ(Texto(v, "Count"), std::to_string(c.codigos.size()));
  }
  Value v = GiroJson("/api/giro/fornecedores?busca=areal");
  // cod_for and for_filial come back as numbers, the names as strings.
  EXPECT_EQ(json::Write(v["fornecedores"][0]),
            R"({"cod_for":8504,"for_filial":2,"nome_for":"Areal do Norte Ltda","fantas_for":"AREAL NORTE"})");
  // Without a search: every active supplier in order (a bad limit takes the default).
  for (const std::string q : {"", "?limit=abc", "?limit=0", "?limit=5000"}) {
    SCOPED_TRACE(q);
    Value todos = GiroJson("/api/giro/fornecedores" + q);
    std::vector<std::pair<std::string, std::string>> ordem;
    // No row may be 8503, and the (trade name, name) pairs must be in ascending byte order, as
    // std::is_sorted compares them.
    for (const auto& row : todos["fornecedores"].Items()) {
      EXPECT_NE(row["cod_for"].AsString(), "8503");
      ordem.emplace_back(row["fantas_for"].AsString(), row["nome_for"].AsString());
    }
    EXPECT_TRUE(std::is_sorted(ordem.begin(), ordem.end()));
    // At least four active suppliers come back, whichever limit was sent.
    EXPECT_GE(ordem.size(), 4u);
  }
}

}  // namespace
}  // namespace tessaro

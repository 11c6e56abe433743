// The sales dashboards over the seeded March 2024 (today is 12/03/2024 in
// these tests): the sums per section and per day of each form, the branches
// a CNPJ selects, the period rules, the "Hash", the push of every web answer
// to the local dashboard server and what a failing or slow server does (and
// does not do) to the answers, the bounded pool of pushes, and the rate
// limit of the per-day-and-section dashboard.
#include <algorithm>
#include <future>

#include "integration/dashboard/dashboard_fixture.h"
#include "util/log.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

Value J(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value::Object();
}

// Starts with '&' so it can follow the CNPJ parameter; it covers all of March 2024.
const std::string kMarco = "&data_inicial=01/03/2024&data_final=31/03/2024";

// Branch 1 in March, web form: sections by decreasing sales (a section with
// returns shows them), days in order (11/03 has returns only).
const char* const kSecoesWeb1 = R"([
  {"SECAO":"TINTAS","VALOR_VENDA":"290.00","VALOR_LUCRO":"109.45","VALOR_DEVOLUCAO":"0.00"},
  {"SECAO":"CIMENTOS E ARGAMASSAS","VALOR_VENDA":"217.84","VALOR_LUCRO":"33.44","VALOR_DEVOLUCAO":"38.90"},
  {"SECAO":"FERRAGENS","VALOR_VENDA":"159.96","VALOR_LUCRO":"55.21","VALOR_DEVOLUCAO":"25.00"},
  {"SECAO":"HIDRÁULICA","VALOR_VENDA":"89.90","VALOR_LUCRO":"37.90","VALOR_DEVOLUCAO":"0.00"}])";
// The web form runs to the end of the period (31/03) although today is 12/03, and it has no 10/03
// row, which the mobile form lists at zero.
const char* const kDiasWeb1 = R"([
  {"DATA":"05.03-TERÇA","VALOR_VENDA":"209.90","VALOR_LUCRO":"85.40","VALOR_DEVOLUCAO":"0.00"},
  {"DATA":"07.03-QUINTA","VALOR_VENDA":"180.00","VALOR_LUCRO":"41.85","VALOR_DEVOLUCAO":"0.00"},
  {"DATA":"08.03-SEXTA","VALOR_VENDA":"50.00","VALOR_LUCRO":"30.00","VALOR_DEVOLUCAO":"0.00"},
  {"DATA":"11.03-SEGUNDA","VALOR_VENDA":"0.00","VALOR_LUCRO":"-20.30","VALOR_DEVOLUCAO":"63.90"},
  {"DATA":"12.03-TERÇA","VALOR_VENDA":"290.00","VALOR_LUCRO":"109.45","VALOR_DEVOLUCAO":"0.00"},
  {"DATA":"31.03-DOMINGO","VALOR_VENDA":"77.80","VALOR_LUCRO":"19.60","VALOR_DEVOLUCAO":"0.00"}])";

// The branch-1 answer expected for March. VENDA_MES 807.70 is the six days summed:
// 209.90+180.00+50.00+0.00+290.00+77.80. LUCRO_MES 266.00 includes the -20.30 of 11/03, and
// DEVOLUCAO_MES 63.90 is 38.90+25.00.
Value PainelWeb1() {
  Value o = Value::Object();
  o.Add("DASHBOARD_SECAO", J(kSecoesWeb1));
  o.Add("DASHBOARD_DATA", J(kDiasWeb1));
  o.Add("FILIAL", Value::Int(1));
  o.Add("CNPJ_GERAL", Value::Str("11222333000181"));
  o.Add("NOME_FANTASIA", Value::Str("Tessaro Atacado"));
  o.Add("PROCESSADOR_ID", Value::Str(kProcessador));
  o.Add("PERIODO", Value::Str("03/2024"));
  const Value totais = J(R"({"VENDA_DIA":"290.00","LUCRO_DIA":"109.45","DEVOLUCAO_DIA":"0.00",
        "VENDA_MES":"807.70","LUCRO_MES":"266.00","DEVOLUCAO_MES":"63.90"})");
  // Added after the fixed fields, in the order the answer carries them.
  for (const auto& [k, v] : totais.Members()) o.Add(k, v);
  return o;
}

class PainelTest : public DashboardTest {};

// ---- the mobile dashboard ----------------------------------------------------------

TEST_F(PainelTest, MobileDashboardSumsTheMonthUpToToday) {
  // Today is fixed at 12/03/2024 10:00 local time, so "day" means 12/03 and "month" means 01/03 to
  // 12/03.
  util::FakeClock clock(Local(2024, 3, 12));
  log::Capture logs;
  // Longer than 14 characters: reduced to the digits, branch 1.
  for (const std::string cnpj : {"11.222.333/0001-81", "11222333000181"}) {
    SCOPED_TRACE(cnpj);
    const HttpResult r = Pede("/dashboard?CNPJ=" + Enc(cnpj));
    const Value v = Json(r);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "dashboard", "Count", "EndsAt"}));
    // Count is 0 although dashboard holds one object.
    EXPECT_EQ(v["Count"].AsInt64(), 0);
    ASSERT_EQ(v["dashboard"].Size(), 1u);
    const Value& d = v["dashboard"][0];
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"DASHBOARD_SECAO", "DASHBOARD_DATA", "VENDA_DIA", "LUCRO_DIA",
                                                 "VENDA_MES", "LUCRO_MES"}));
    // Sales less cost; the invoice without payment form counts, returns do not.
    EXPECT_EQ(d["DASHBOARD_SECAO"], J(R"([
      {"SECAO":"TINTAS","VALOR_VENDA":"290.00","VALOR_LUCRO":"109.45"},
      {"SECAO":"FERRAGENS","VALOR_VENDA":"172.46","VALOR_LUCRO":"70.96"},
      {"SECAO":"CIMENTOS E ARGAMASSAS","VALOR_VENDA":"140.04","VALOR_LUCRO":"23.64"},
      {"SECAO":"HIDRÁULICA","VALOR_VENDA":"89.90","VALOR_LUCRO":"37.90"}])"));
    EXPECT_EQ(d["DASHBOARD_DATA"], J(R"([
      {"DATA":"05.03-TERÇA","VALOR_VENDA":"209.90","VALOR_LUCRO":"85.40"},
      {"DATA":"07.03-QUINTA","VALOR_VENDA":"192.50","VALOR_LUCRO":"47.10"},
      {"DATA":"08.03-SEXTA","VALOR_VENDA":"50.00","VALOR_LUCRO":"30.00"},
      {"DATA":"10.03-DOMINGO","VALOR_VENDA":"0.00","VALOR_LUCRO":"0.00"},
      {"DATA":"11.03-SEGUNDA","VALOR_VENDA":"0.00","VALOR_LUCRO":"0.00"},
      {"DATA":"12.03-TERÇA","VALOR_VENDA":"290.00","VALOR_LUCRO":"109.45"}])"));
    EXPECT_EQ(d["VENDA_DIA"].AsString(), "290.00");
    EXPECT_EQ(d["LUCRO_DIA"].AsString(), "109.45");
    // 209.90+192.50+50.00+0+0+290.00 = 742.40. It is below the web form's 807.70 because 31/03 is
    // after today, and above it on 07/03 (192.50 against 180.00).
    EXPECT_EQ(d["VENDA_MES"].AsString(), "742.40");
    EXPECT_EQ(d["LUCRO_MES"].AsString(), "271.95");  // 271.945 rounded once, half away from zero
    // The log keeps the CNPJ exactly as sent, punctuation included, and carries the whole answer
    // body after "Dashboard".
    EXPECT_TRUE(logs.Contains("Dashboard cnpj selecionado:" + cnpj));
    EXPECT_TRUE(logs.Contains("Dashboard" + r.body));
  }
  // Without a CNPJ: both branches together.
  const auto envios = routes::painel::EnviosIniciados();
  const Value todas = PedeJson("/dashboard");
  // 290.00 of branch 1 plus 131.40 of branch 2; the month is 742.40+131.40 = 873.80.
  EXPECT_EQ(todas["dashboard"][0]["VENDA_DIA"].AsString(), "421.40");
  EXPECT_EQ(todas["dashboard"][0]["VENDA_MES"].AsString(), "873.80");
  AguardaEnvios();
  EXPECT_EQ(routes::painel::EnviosIniciados(), envios) << "the mobile dashboard is not pushed";
  // The record is empty because SetUp cleared it and this form pushes nothing.
  EXPECT_TRUE(falso_->Pedidos().empty());
}

TEST_F(PainelTest, MobileDashboardOfAMonthWithoutSalesToday) {
  // On 04/03 branch 1 has no March sale yet (the first is on 05/03), so both lists are empty and
  // every total is 0.00.
  util::FakeClock clock(Local(2024, 3, 4));
  const Value d = PedeJson("/dashboard?CNPJ=11222333000181")["dashboard"][0];
  EXPECT_EQ(d["DASHBOARD_SECAO"], J("[]"));
  EXPECT_EQ(d["DASHBOARD_DATA"], J("[]"));
  EXPECT_EQ(d["VENDA_DIA"].AsString(), "0.00");
  EXPECT_EQ(d["LUCRO_MES"].AsString(), "0.00");
}

// ---- the web dashboard -------------------------------------------------------------

TEST_F(PainelTest, WebDashboardOfOneBranchIsAnsweredHashedAndPushed) {
  util::FakeClock clock(Local(2024, 3, 12));
  log::Capture logs;
  const HttpResult r = Pede("/dashboard_web?CNPJ=11222333000181" + kMarco);
  const Value v = Json(r);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "dashboard", "Count", "Hash", "EndsAt"}));
  EXPECT_EQ(v["Count"].AsInt64(), 0);
  ASSERT_EQ(v["dashboard"].Size(), 1u);
  EXPECT_EQ(v["dashboard"][0], PainelWeb1());
  ConfereHash(r.body);
  // Non-ASCII names travel as \u escapes: the hashed text is the body's.
  EXPECT_NE(r.body.find("HIDR\\u00C1ULICA"), std::string::npos);

  // The push runs in the background, so without this wait the record could still be incomplete.
  AguardaEnvios();
  const auto pedidos = falso_->Pedidos();
  // In order: sign-in, data, sign-out.
  ASSERT_EQ(pedidos.size(), 3u);
  // Sign-in: a JSON object with the account, whatever the password holds.
  EXPECT_EQ(pedidos[0].metodo, "POST");
  EXPECT_EQ(pedidos[0].caminho, "/signinApi");
  EXPECT_EQ(pedidos[0].contentType, "application/json");
  const auto login = json::Parse(pedidos[0].corpo);
  ASSERT_TRUE(login && login->IsObject()) << pedidos[0].corpo;
  // The password holds a quote and a backslash; getting it back by parsing shows the sign-in body
  // escaped it as JSON.
  EXPECT_EQ(Keys(*login), (std::vector<std::string>{"email", "password"}));
  EXPECT_EQ((*login)["email"].AsString(), "api@tessaro.com.br");
  EXPECT_EQ((*login)["password"].AsString(), kSenhaPainel);
  // Data: the very answer, with the token and the sign-in's cookie.
  EXPECT_EQ(pedidos[1].metodo, "POST");
  EXPECT_EQ(pedidos[1].caminho, "/dashboard");
  // The token comes from the sign-in answer's body, and the cookie comes from its Set-Cookie
  // header.
  EXPECT_EQ(pedidos[1].autorizacao, std::string("Bearer ") + PainelFalso::kToken);
  EXPECT_EQ(pedidos[1].cookie, PainelFalso::kCookie);
  EXPECT_EQ(pedidos[1].contentType, "application/json");
  EXPECT_EQ(pedidos[1].accept, "application/json");
  // The pushed body is byte for byte the answer, so the server can check the same Hash.
  EXPECT_EQ(pedidos[1].corpo, r.body);
  // Sign-out: the cookie, no token.
  EXPECT_EQ(pedidos[2].metodo, "GET");
  EXPECT_EQ(pedidos[2].caminho, "/logout");
  EXPECT_EQ(pedidos[2].cookie, PainelFalso::kCookie);
  // The handler records an empty string for a header that is absent.
  EXPECT_EQ(pedidos[2].autorizacao, "");

  // The log names the payload by size and hash; neither the payload, the
  // token nor the password reaches it.
  EXPECT_TRUE(logs.Contains("Envio ao dashboard /dashboard: " + std::to_string(r.body.size()) + " bytes, Hash " +
                            v["Hash"].AsString()));
  EXPECT_TRUE(logs.Contains("Post no nodes dashboard ok :{\"recebido\":true}"));
  EXPECT_TRUE(logs.Contains("Envio Logout ok"));
  // "s3nh" is the start of the password, and "VALOR_VENDA" appears only in the payload.
  for (const std::string& m : logs.Messages()) {
    EXPECT_EQ(m.find(PainelFalso::kToken), std::string::npos) << m;
    EXPECT_EQ(m.find("s3nh"), std::string::npos) << m;
    EXPECT_EQ(m.find("VALOR_VENDA"), std::string::npos) << m;
  }
}

TEST_F(PainelTest, WebDashboardOfEveryFlaggedBranchPushesEachAndAnswersTheLast) {
  util::FakeClock clock(Local(2024, 3, 12));
  // No CNPJ, or one that is not exactly 14 characters: every flagged branch.
  for (const std::string cnpj : {"", "11.222.333/0001-81"}) {
    SCOPED_TRACE(cnpj);
    // Waiting before clearing keeps a late request from the previous pass out of this pass's
    // record.
    AguardaEnvios();
    falso_->Limpa();
    const HttpResult r = Pede("/dashboard_web?CNPJ=" + Enc(cnpj) + kMarco);
    const Value v = Json(r);
    const Value& d = v["dashboard"][0];
    // The answer is the dashboard of the last branch, 2, yet CNPJ_GERAL is the first branch's.
    EXPECT_EQ(d["FILIAL"].AsInt64(), 2);
    EXPECT_EQ(d["CNPJ_GERAL"].AsString(), "11222333000181") << "the first branch's CNPJ";
    EXPECT_EQ(d["NOME_FANTASIA"].AsString(), "Tessaro Londrina");
    EXPECT_EQ(d["DASHBOARD_SECAO"], J(R"([
      {"SECAO":"CIMENTOS E ARGAMASSAS","VALOR_VENDA":"79.80","VALOR_LUCRO":"21.60","VALOR_DEVOLUCAO":"0.00"},
      {"SECAO":"FERRAGENS","VALOR_VENDA":"51.60","VALOR_LUCRO":"22.60","VALOR_DEVOLUCAO":"0.00"}])"));
    // 79.80+51.60 = 131.40, and the profit is 21.60+22.60 = 44.20.
    EXPECT_EQ(d["DASHBOARD_DATA"], J(R"([
      {"DATA":"12.03-TERÇA","VALOR_VENDA":"131.40","VALOR_LUCRO":"44.20","VALOR_DEVOLUCAO":"0.00"}])"));
    EXPECT_EQ(d["VENDA_DIA"].AsString(), "131.40");
    EXPECT_EQ(d["LUCRO_MES"].AsString(), "44.20");
    ConfereHash(r.body);

    AguardaEnvios();
    std::vector<std::string> dados;
    for (const auto& p : falso_->Pedidos())
      if (p.caminho == "/dashboard") dados.push_back(p.corpo);
    ASSERT_EQ(dados.size(), 2u) << "one push per branch";
    std::vector<std::int64_t> filiais;
    // Each pushed body is hashed over its own text. Branch 1's equals PainelWeb1, and branch 2's
    // is the answer itself.
    for (const std::string& corpo : dados) {
      ConfereHash(corpo);
      const Value enviado = J(corpo);
      filiais.push_back(enviado["dashboard"][0]["FILIAL"].AsInt64().value_or(0));
      if (filiais.back() == 1) {
        EXPECT_EQ(enviado["dashboard"][0], PainelWeb1());
      } else {
        EXPECT_EQ(corpo, r.body);
      }
    }
    // The pushes run in the background, so their order is not fixed; sorting compares the branches
    // only.
    std::sort(filiais.begin(), filiais.end());
    EXPECT_EQ(filiais, (std::vector<std::int64_t>{1, 2}));
  }
}

TEST_F(PainelTest, WebDashboardPeriodDefaultsToTheMonthAndLabelsTheStartMonth) {
  util::FakeClock clock(Local(2024, 3, 12));
  // No start: 01/03/2024 to today (12/03); a given end is then ignored.
  Value d = PedeJson("/dashboard_web?CNPJ=11222333000181&data_final=31/03/2024")["dashboard"][0];
  EXPECT_EQ(d["VENDA_MES"].AsString(), "729.90");  // 807.70 without 31/03
  EXPECT_EQ(d["PERIODO"].AsString(), "03/2024");
  // A past period: labelled with its own month; today is not in it.
  d = PedeJson("/dashboard_web?CNPJ=11222333000181&data_inicial=01/02/2024&data_final=29/02/2024")["dashboard"][0];
  EXPECT_EQ(d["PERIODO"].AsString(), "02/2024");
  EXPECT_EQ(d["VENDA_DIA"].AsString(), "0.00");
  EXPECT_EQ(d["VENDA_MES"].AsString(), "0.00");
  // A date that does not convert ends in the error answer.
  const Value e = PedeJson("/dashboard_web?CNPJ=11222333000181&data_inicial=31/02/2024&data_final=31/03/2024");
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"ERRO"}));
  // rfind at position 0 checks only the prefix, because the rest of the message comes from the
  // database.
  EXPECT_EQ(e["ERRO"].AsString().rfind("MVCBr erro SQL Dashboard: Erro :", 0), 0u) << e["ERRO"].AsString();
}

TEST_F(PainelTest, ACnpjOfNoBranchAnswersAnErrorAndPushesNothing) {
  const std::string cnpj = "99888777000166";
  const auto envios = routes::painel::EnviosIniciados();
  for (const std::string path : {"/dashboard_web", "/dashboard_web_v2", "/empresas_usuarios_dashboard_web"}) {
    SCOPED_TRACE(path);
    const HttpResult r = Pede(path + "?CNPJ=" + cnpj + kMarco);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Json(r), J(R"({"ERRO":"Filial nao localizada no Dashboard Cnpj: 99888777000166"})"));
  }
  const Value f = PedeJson("/dashboard_financeiro_web?CNPJ=" + cnpj + kMarco);
  // The finance dashboard answers with its own message for the same CNPJ.
  EXPECT_EQ(f, J(R"({"ERRO":"Filial na localizada no Dashboard Financeiro Cnpj: 99888777000166"})"));
  // No push was even started, so the wait below finds nothing and the record stays empty.
  EXPECT_EQ(routes::painel::EnviosIniciados(), envios);
  AguardaEnvios();
  EXPECT_TRUE(falso_->Pedidos().empty());
}

// ---- per day and section -------------------------------------------------------------

TEST_F(PainelTest, WebDashboardPerDayAndSection) {
  util::FakeClock clock(Local(2024, 3, 12));
  log::Capture logs;
  const HttpResult r = Pede("/dashboard_web_v2?CNPJ=11222333000181" + kMarco);
  const Value v = Json(r);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "dashboard", "Count", "Hash", "EndsAt"}));
  const Value& d = v["dashboard"][0];
  // Unlike the web form, this one has a single list per section and day, and it states the
  // period's dates.
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"DASHBOARD_SECAO_DIA", "FILIAL", "CNPJ_GERAL", "DATA_INICIAL",
                                               "DATA_FINAL", "NOME_FANTASIA", "PROCESSADOR_ID", "PERIODO", "VENDA_DIA",
                                               "LUCRO_DIA", "DEVOLUCAO_DIA", "VENDA_MES", "LUCRO_MES",
                                               "DEVOLUCAO_MES"}));
  // Sections from the highest code down, days in order within each; the item
  // without a product row is in no section.
  EXPECT_EQ(d["DASHBOARD_SECAO_DIA"], J(R"([
    {"SECAO":"HIDRÁULICA","DATA_DIA":"05/03/2024","DATA_SEMANA":"05.03-TERÇA","VALOR_VENDA":"89.90","VALOR_LUCRO":"37.90","VALOR_DEVOLUCAO":"0.00"},
    {"SECAO":"TINTAS","DATA_DIA":"12/03/2024","DATA_SEMANA":"12.03-TERÇA","VALOR_VENDA":"290.00","VALOR_LUCRO":"109.45","VALOR_DEVOLUCAO":"0.00"},
    {"SECAO":"CIMENTOS E ARGAMASSAS","DATA_DIA":"07/03/2024","DATA_SEMANA":"07.03-QUINTA","VALOR_VENDA":"140.04","VALOR_LUCRO":"23.64","VALOR_DEVOLUCAO":"0.00"},
    {"SECAO":"CIMENTOS E ARGAMASSAS","DATA_DIA":"11/03/2024","DATA_SEMANA":"11.03-SEGUNDA","VALOR_VENDA":"0.00","VALOR_LUCRO":"-9.80","VALOR_DEVOLUCAO":"38.90"},
    {"SECAO":"CIMENTOS E ARGAMASSAS","DATA_DIA":"31/03/2024","DATA_SEMANA":"31.03-DOMINGO","VALOR_VENDA":"77.80","VALOR_LUCRO":"19.60","VALOR_DEVOLUCAO":"0.00"},
    {"SECAO":"FERRAGENS","DATA_DIA":"05/03/2024","DATA_SEMANA":"05.03-TERÇA","VALOR_VENDA":"120.00","VALOR_LUCRO":"47.50","VALOR_DEVOLUCAO":"0.00"},
    {"SECAO":"FERRAGENS","DATA_DIA":"07/03/2024","DATA_SEMANA":"07.03-QUINTA","VALOR_VENDA":"39.96","VALOR_LUCRO":"18.21","VALOR_DEVOLUCAO":"0.00"},
    {"SECAO":"FERRAGENS","DATA_DIA":"11/03/2024","DATA_SEMANA":"11.03-SEGUNDA","VALOR_VENDA":"0.00","VALOR_LUCRO":"-10.50","VALOR_DEVOLUCAO":"25.00"}])"));
  EXPECT_EQ(d["DATA_INICIAL"].AsString(), "01/03/2024");
  EXPECT_EQ(d["DATA_FINAL"].AsString(), "31/03/2024");
  EXPECT_EQ(d["PERIODO"].AsString(), "03/2024");
  EXPECT_EQ(d["VENDA_DIA"].AsString(), "290.00");
  EXPECT_EQ(d["LUCRO_DIA"].AsString(), "109.45");
  // 757.70 is the web form's 807.70 less the 50.00 of 08/03, which came from the item in no
  // section; LUCRO_MES 236.00 is 266.00 less that day's 30.00.
  EXPECT_EQ(d["VENDA_MES"].AsString(), "757.70");
  EXPECT_EQ(d["LUCRO_MES"].AsString(), "236.00");
  EXPECT_EQ(d["DEVOLUCAO_MES"].AsString(), "63.90");
  ConfereHash(r.body);
  // Here too the log names the answer only by size and hash.
  EXPECT_TRUE(logs.Contains("Dashboard web v2 : " + std::to_string(r.body.size()) + " bytes, Hash " +
                            v["Hash"].AsString()));
  AguardaEnvios();
  const auto pedidos = falso_->Pedidos();
  ASSERT_EQ(pedidos.size(), 3u);
  // This form pushes to its own path, with the same sign-in and sign-out around it.
  EXPECT_EQ(pedidos[1].caminho, "/dashboard_v2");
  EXPECT_EQ(pedidos[1].corpo, r.body);
}

TEST_F(PainelTest, PerDayAndSectionPeriodIsValidatedBeforeAnything) {
  util::FakeClock clock(Local(2024, 3, 12));
  struct Caso {
    std::string consulta;
    int status;
    std::string erro;  // empty: accepted
  };
  const std::string formato = "data_inicial/data_final invalidas. Utilize o formato ddMMyyyy.";
  // 01/01/2025 to 02/03/2025 is 31+28+1 = 60 days, so it is accepted, while 03/03 makes 61. A
  // missing end is a format error, but a missing start takes the current month and ignores the
  // end.
  const std::vector<Caso> casos = {
      {"data_inicial=01/01/2025&data_final=02/03/2025", 200, ""},  // 60 days apart
      {"data_inicial=01/01/2025&data_final=03/03/2025", 400,
       "Intervalo maximo permitido entre data_inicial e data_final e de 60 dias."},
      {"data_inicial=10/03/2024&data_final=09/03/2024", 400, "data_final nao pode ser anterior a data_inicial."},
      {"data_inicial=2024-03-01&data_final=31/03/2024", 400, formato},
      {"data_inicial=01/03/2024&data_final=32/03/2024", 400, formato},
      {"data_inicial=01/03/2024", 400, formato},  // no end
      {"data_final=01/01/2020", 200, ""},         // no start: the current month
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.consulta);
    // An unknown CNPJ: the validation answers before any branch is read.
    const HttpResult r = Pede("/dashboard_web_v2?CNPJ=99888777000166&" + c.consulta);
    EXPECT_EQ(r.status, c.status);
    if (c.erro.empty()) {
      // An accepted period goes on to the branch lookup, which cannot find this CNPJ.
      EXPECT_NE(r.body.find("Filial nao localizada"), std::string::npos) << r.body;
    } else {
      EXPECT_EQ(Json(r), J(R"({"ok":false,"erro":")" + c.erro + "\"}"));
    }
  }
}

TEST_F(PainelTest, RateLimitsOfThePerDayDashboardAndTheCashFlow) {
  const auto t0 = Local(2024, 3, 12, 10, 0);
  util::FakeClock clock(t0);
  // MainGet is called directly from here on, because Pede would reset the limits before each
  // request.
  web::ResetRateLimitForTests();
  const std::string v2 = "/dashboard_web_v2?CNPJ=11222333000181" + kMarco;
  EXPECT_EQ(MainGet(v2).status, 200);
  clock.Set(t0 + std::chrono::seconds(59));
  const HttpResult recusado = MainGet(v2);
  // 59 s into a 60 s window, so the answer asks the client to wait 60-59 = 1 second.
  EXPECT_EQ(recusado.status, 429);
  EXPECT_EQ(Json(recusado)["erro"].AsString(),
            "Limite de 1 requisicao a cada 60 segundo(s) excedido. Aguarde 1 segundo(s) e tente novamente.");
  // Exactly 60 s after the first request the window is over.
  clock.Set(t0 + std::chrono::seconds(60));
  EXPECT_EQ(MainGet(v2).status, 200);
  // The other web dashboards have no limit.
  EXPECT_EQ(MainGet("/dashboard_web?CNPJ=11222333000181" + kMarco).status, 200);
  EXPECT_EQ(MainGet("/dashboard_web?CNPJ=11222333000181" + kMarco).status, 200);

  // The cash flow allows one request a second: refused at 0.5 s, accepted again at 1.0 s.
  const std::string fluxo = "/fluxo_caixa_web?data_inicial=01/03/2024&data_final=31/03/2024&filial=1";
  EXPECT_EQ(MainGet(fluxo).status, 200);
  clock.Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(MainGet(fluxo).status, 429);
  clock.Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(MainGet(fluxo).status, 200);
}

// ---- company and users ------------------------------------------------------------------

TEST_F(PainelTest, CompanyAndUsersOfTheWebDashboard) {
  log::Capture logs;
  const HttpResult r = Pede("/empresas_usuarios_dashboard_web");
  const Value v = Json(r);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "EMPRESA", "Count", "Hash", "EndsAt"}));
  // No CNPJ: the first branch, with branch 0. Active users with access only.
  EXPECT_EQ(v["EMPRESA"], J(R"({"FILIAL":0,"CNPJ_GERAL":"11222333000181","PROCESSADOR_ID":"BFEBFBFF000906EA",
    "RAZAO_SOCIAL":"Comércio de Alimentos Tessaro Ltda","FANTASIA":"Tessaro Atacado","CONTATO":"Márcia",
    "EMAIL":"fiscal@tessaro.com.br","USUARIOS":[
      {"CODIGO":1,"SENHA":"adm#2025","NOME":"ADMINISTRADOR","PERFIL":"ADMIN"},
      {"CODIGO":3,"SENHA":"jose1958","NOME":"JOSÉ ÁLVARES","PERFIL":"VENDEDOR"}]})"));
  // The hash covers the "EMPRESA" text, not a "dashboard" one.
  ConfereHash(r.body, "EMPRESA");
  // Without a CNPJ no branch is selected, so this line is never logged.
  EXPECT_FALSE(logs.Contains("Dashboard cnpj selecionado:"));

  const Value b2 = PedeJson("/empresas_usuarios_dashboard_web?CNPJ=11222333000262");
  EXPECT_EQ(b2["EMPRESA"]["FILIAL"].AsInt64(), 2);
  EXPECT_EQ(b2["EMPRESA"]["FANTASIA"].AsString(), "Tessaro Londrina");
  EXPECT_NE(b2["EMPRESA"].Find("USUARIOS"), nullptr);

  // Nobody allowed: the list is left out.
  auto acesso = [](const char* sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Execute();
    c.Commit();
  };
  acesso("update SENHA set ACESSO_DASHBOARD_WEB = 0 where NUMERO in (1, 3)");
  const Value vazio = PedeJson("/empresas_usuarios_dashboard_web?CNPJ=11222333000262");
  // Access is restored before the assertion, so a failure here cannot leave later tests without
  // users.
  acesso("update SENHA set ACESSO_DASHBOARD_WEB = 1 where NUMERO in (1, 3)");
  // The USUARIOS key is left out entirely rather than sent as an empty list.
  EXPECT_EQ(Keys(vazio["EMPRESA"]), (std::vector<std::string>{"FILIAL", "CNPJ_GERAL", "PROCESSADOR_ID",
                                                              "RAZAO_SOCIAL", "FANTASIA", "CONTATO", "EMAIL"}));

  AguardaEnvios();
  std::vector<PainelFalso::Pedido> dados;
  for (const auto& p : falso_->Pedidos())
    if (p.caminho == "/dashboard_empresa") dados.push_back(p);
  // One push per request; only the first matches r.body, because the other two are branch 2's.
  ASSERT_EQ(dados.size(), 3u);
  EXPECT_EQ(std::count_if(dados.begin(), dados.end(), [&](const auto& p) { return p.corpo == r.body; }), 1);
  EXPECT_TRUE(logs.Contains("Post no nodes dashboard dados da empresa ok"));
  // A seeded user's password is in the pushed data but in no log line.
  for (const std::string& m : logs.Messages()) EXPECT_EQ(m.find("jose1958"), std::string::npos) << m;
}

// ---- what the dashboard server does to the answers ------------------------------------------

TEST_F(PainelTest, APushThatFailsLeavesTheAnswerAsItIs) {
  util::FakeClock clock(Local(2024, 3, 12));
  const std::string path = "/dashboard_web?CNPJ=11222333000181" + kMarco;
  const Value esperado = PainelWeb1();
  enum class Falha { Login401, SemToken, Dados500, Fora };
  struct Caso {
    Falha falha;
    std::vector<std::string> caminhos;  // the requests the server sees
    std::vector<std::string> linhas;    // lines the push logs
    std::string proibida;               // a line it must not log (prefix)
  };
  // A failed or missing sign-in stops the push before any data and logs no sign-out. A failed data
  // post still signs out. A closed port leaves the server with no request at all.
  const std::vector<Caso> casos = {
      {Falha::Login401, {"/signinApi"}, {"SigninApi falhou codigo:401", "Dashboard Async FIM"}, "Faz o logout"},
      {Falha::SemToken,
       {"/signinApi"},
       {"Falha na função Dashboard, motivo: EJSONException - a resposta do login não tem o membro token",
        "Dashboard Async FIM"},
       "Faz o logout"},
      {Falha::Dados500,
       {"/signinApi", "/dashboard", "/logout"},
       {"Erro post no nodes dashboard :500 msgInternal Server Error", "Envio Logout ok", "Dashboard Async FIM"},
       "Post no nodes dashboard ok"},
      {Falha::Fora, {}, {" INICIO login ", "Dashboard Async FIM"}, "SigninApi"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.falha));
    AguardaEnvios();
    falso_->Limpa();
    // Fora keeps the normal scenario and closes the port instead.
    falso_->Define(c.falha == Falha::Login401   ? PainelFalso::Cenario::Login401
                   : c.falha == Falha::SemToken ? PainelFalso::Cenario::LoginSemToken
                   : c.falha == Falha::Dados500 ? PainelFalso::Cenario::Dados500
                                                : PainelFalso::Cenario::Normal);
    if (c.falha == Falha::Fora) falso_->Desliga();
    log::Capture logs;
    const HttpResult r = Pede(path);
    EXPECT_EQ(r.status, 200);
    const Value v = Json(r);
    EXPECT_EQ(v["dashboard"][0], esperado);
    ConfereHash(r.body);
    AguardaEnvios();
    // The port is opened again only after the push has ended, so the later cases and tests find
    // the server up.
    if (c.falha == Falha::Fora) falso_->Liga();
    std::vector<std::string> caminhos;
    for (const auto& p : falso_->Pedidos()) caminhos.push_back(p.caminho);
    EXPECT_EQ(caminhos, c.caminhos);
    for (const std::string& l : c.linhas) EXPECT_TRUE(logs.Contains(l)) << l;
    // The forbidden text is checked as a prefix of each message.
    for (const std::string& m : logs.Messages()) EXPECT_NE(m.rfind(c.proibida, 0), 0u) << m;
  }
}

TEST_F(PainelTest, TheAnswerNeverWaitsForASlowDashboardServer) {
  util::FakeClock clock(Local(2024, 3, 12));
  falso_->Define(PainelFalso::Cenario::Lento);
  const HttpResult r = Pede("/dashboard_web?CNPJ=11222333000181" + kMarco);
  // The answer is here while the push is still held at the sign-in.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json(r)["dashboard"][0], PainelWeb1());
  // The answer has already arrived while the sign-in is held, so the answer does not wait for the
  // push.
  ASSERT_TRUE(falso_->EsperaRetido(std::chrono::seconds(30)));
  // Only the sign-in has reached the server so far.
  EXPECT_EQ(falso_->Pedidos().size(), 1u);
  falso_->Libera();
  AguardaEnvios();
  const auto pedidos = falso_->Pedidos();
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[1].corpo, r.body);
}

TEST_F(PainelTest, APushStillRunningWhenTheProcessStopsIsCutShort) {
  util::FakeClock clock(Local(2024, 3, 12));
  falso_->Define(PainelFalso::Cenario::Lento);
  log::Capture logs;
  EXPECT_EQ(Pede("/dashboard_web?CNPJ=11222333000181" + kMarco).status, 200);
  ASSERT_TRUE(falso_->EsperaRetido(std::chrono::seconds(30)));
  // The stop of the background tasks ends while the server still holds the
  // sign-in.
  auto parada = std::async(std::launch::async, [] { util::background::StopAll(); });
  const bool parou = parada.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The held sign-in is released whatever the outcome, so the server's handler thread can end
  // before the result is checked.
  falso_->Libera();
  parada.wait();
  EXPECT_TRUE(parou) << "the stop waited for the dashboard server";
  EXPECT_TRUE(logs.Contains("Dashboard Async FIM"));
  // The data post never started, because the stop cut the push short during sign-in.
  for (const std::string& m : logs.Messages()) EXPECT_EQ(m.find("Faz o Post"), std::string::npos) << m;
}

TEST_F(PainelTest, AFullPoolDropsThePushWithAWarningAndStillAnswers) {
  util::FakeClock clock(Local(2024, 3, 12));
  // The limits are saved here and restored after the held push has ended.
  const auto antes = util::background::CurrentLimits();
  util::background::Configure({1, 0});
  falso_->Define(PainelFalso::Cenario::Lento);
  const std::string path = "/dashboard_web?CNPJ=11222333000181" + kMarco;
  EXPECT_EQ(Pede(path).status, 200);
  ASSERT_TRUE(falso_->EsperaRetido(std::chrono::seconds(30)));  // the only worker is busy
  log::Capture logs;
  const HttpResult r = Pede(path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json(r)["dashboard"][0], PainelWeb1());
  const std::string hash = Json(r)["Hash"].AsString();
  // The dropped push is logged with its path and the answer's Hash; it is not queued.
  EXPECT_TRUE(logs.Contains("Envio ao dashboard descartado (tarefas de fundo ocupadas): /dashboard, Hash " + hash));
  falso_->Libera();
  AguardaEnvios();
  util::background::Configure(antes);
  int dados = 0;
  for (const auto& p : falso_->Pedidos()) dados += p.caminho == "/dashboard";
  // Only the first push, held and then released, posted data.
  EXPECT_EQ(dados, 1) << "the dropped push never reached the server";
}

}  // namespace
}  // namespace tessaro

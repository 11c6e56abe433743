// The finance side of the web dashboard over the seeded March 2024: the daily
// forecast per account (receivables by their portfolio's bank account,
// payables, fixed expenses dated by their month's name), the balances, the
// totals, the "Hash" and the push; and the cash-flow listing with its
// validation order, its modes and its paging limits.
#include <algorithm>

#include "integration/dashboard/dashboard_fixture.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

Value J(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value::Object();
}

class FinanceiroTest : public DashboardTest {
 protected:
  static std::vector<std::int64_t> Ids(const Value& v) {
    std::vector<std::int64_t> ids;
    for (const Value& row : v["dados"].Items()) ids.push_back(row["id_fluxocaixa"].AsInt64().value_or(-1));
    return ids;
  }
};

const std::string kMarco = "data_inicial=01/03/2024&data_final=31/03/2024";

TEST_F(FinanceiroTest, FinancialDashboardOfABranch) {
  const HttpResult r = Pede("/dashboard_financeiro_web?CNPJ=11222333000181&" + kMarco);
  const Value v = Json(r);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "dashboard", "Count", "Hash", "EndsAt"}));
  // The settled receivable of 01/03 gives 0.00; the document of kind 8, the
  // cancelled one, the settled payable, April and the unknown month name are
  // out; March's rent counts on the 15th.
  EXPECT_EQ(v["dashboard"], J(R"([{
    "DASHBOARD_FINANCEIRO_DIA":[
      {"CONTA_CORRENTE":"0","DATA":"01/03/2024","VALOR_RECEBER":"0.00","VALOR_PAGAR":"0.00"},
      {"CONTA_CORRENTE":"0","DATA":"05/03/2024","VALOR_RECEBER":"300.00","VALOR_PAGAR":"400.00"},
      {"CONTA_CORRENTE":"81","DATA":"05/03/2024","VALOR_RECEBER":"800.00","VALOR_PAGAR":"0.00"},
      {"CONTA_CORRENTE":"0","DATA":"15/03/2024","VALOR_RECEBER":"0.00","VALOR_PAGAR":"1200.00"},
      {"CONTA_CORRENTE":"0","DATA":"20/03/2024","VALOR_RECEBER":"0.00","VALOR_PAGAR":"250.00"}],
    "EXTRATO_CONTAS":[
      {"ID_CC":"0","DESCRICAO":"CAIXA","SALDO_ATUAL":"350.75"},
      {"ID_CC":"81","DESCRICAO":"BANCO DO BRASIL 1234-5","SALDO_ATUAL":"15230.45"}],
    "FILIAL":1,"CNPJ_GERAL":"11222333000181","DATA_INICIAL":"01/03/2024","DATA_FINAL":"31/03/2024",
    "PERIODO":"03/2024","NOME_FANTASIA":"Tessaro Atacado","PROCESSADOR_ID":"BFEBFBFF000906EA",
    "TOTAL_RECEBER":"1100.00","TOTAL_PAGAR":"1850.00","SALDO_FINAL":"-750.00"}])"));
  ConfereHash(r.body);
  AguardaEnvios();
  const auto pedidos = falso_->Pedidos();
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[1].caminho, "/dashboard/financeiro");
  EXPECT_EQ(pedidos[1].corpo, r.body);
}

TEST_F(FinanceiroTest, FinancialDashboardOfEveryFlaggedBranch) {
  const HttpResult r = Pede("/dashboard_financeiro_web?" + kMarco);
  const Value d = Json(r)["dashboard"][0];
  EXPECT_EQ(d["FILIAL"].AsInt64(), 2);
  EXPECT_EQ(d["DASHBOARD_FINANCEIRO_DIA"], J(R"([
    {"CONTA_CORRENTE":"0","DATA":"12/03/2024","VALOR_RECEBER":"90.00","VALOR_PAGAR":"0.00"},
    {"CONTA_CORRENTE":"0","DATA":"20/03/2024","VALOR_RECEBER":"0.00","VALOR_PAGAR":"80.00"}])"));
  EXPECT_EQ(d["EXTRATO_CONTAS"], J(R"([
    {"ID_CC":"0","DESCRICAO":"CAIXA","SALDO_ATUAL":"20.00"},
    {"ID_CC":"84","DESCRICAO":"SICREDI 998-1","SALDO_ATUAL":"500.00"}])"));
  EXPECT_EQ(d["SALDO_FINAL"].AsString(), "10.00");
  AguardaEnvios();
  int dados = 0;
  for (const auto& p : falso_->Pedidos()) dados += p.caminho == "/dashboard/financeiro";
  EXPECT_EQ(dados, 2);
}

TEST_F(FinanceiroTest, CashFlowValidationInItsOrder) {
  struct Caso {
    std::string consulta;
    std::string erro;
  };
  const std::vector<Caso> casos = {
      // Missing dates come first, even with every other value wrong.
      {"data_inicial=01/03/2024&modo=pago&tipo=x&tipo_data=y", "data_inicial e data_final sao obrigatorios."},
      {"data_final=01/03/2024", "data_inicial e data_final sao obrigatorios."},
      {kMarco + "&tipo_data=pagamento&modo=pago", "tipo_data invalido. Use vencimento, emissao ou efetivacao."},
      {kMarco + "&modo=pago&tipo=x", "modo invalido. Use aberto, vencido, baixado ou competencia."},
      {kMarco + "&tipo=todos", "tipo invalido. Use receber, pagar ou ambos."},
      {"data_inicial=2024-03-01&data_final=31/03/2024&tipo=todos", "tipo invalido. Use receber, pagar ou ambos."},
      {"data_inicial=2024-03-01&data_final=31/03/2024",
       "data_inicial/data_final invalidas. Utilize o formato ddMMyyyy."},
      {"data_inicial=31/03/2024&data_final=01/03/2024", "data_final nao pode ser anterior a data_inicial."},
      {"data_inicial=01/01/2024&data_final=02/03/2024",
       "Intervalo maximo permitido entre data_inicial e data_final e de 60 dias."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.consulta);
    const HttpResult r = Pede("/fluxo_caixa_web?" + c.consulta);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Json(r), J(R"({"ok":false,"erro":")" + c.erro + "\"}"));
  }
  // 60 days apart is accepted; values are trimmed and lower-cased.
  EXPECT_EQ(Pede("/fluxo_caixa_web?data_inicial=01/01/2024&data_final=01/03/2024").status, 200);
  EXPECT_EQ(Pede("/fluxo_caixa_web?" + kMarco + "&modo=%20BAIXADO%20&tipo=Pagar&tipo_data=EMISSAO").status, 200);
}

TEST_F(FinanceiroTest, CashFlowModesKindsAndFilters) {
  struct Caso {
    std::string consulta;
    std::vector<std::int64_t> ids;  // in answer order; 0: any of the ties
    std::int64_t total;
  };
  const std::vector<Caso> casos = {
      // Open, due in March, latest due first (the three due on 05/03 tie).
      {"", {80007, 80003, 0, 0, 0}, 5},
      {"&tipo=receber", {80003, 0, 0}, 3},
      {"&tipo=pagar", {80007, 80005}, 2},
      {"&cod_planoconta=8004&cod_subconta=8041", {80007, 80005}, 2},
      // Open, issued in March, newest issue first.
      {"&tipo_data=emissao", {80008, 80007, 80003, 80002, 0, 0}, 6},
      // Overdue (all of March is past), ordered by due date.
      {"&modo=vencido", {80007, 80003, 0, 0, 0}, 5},
      // Every valid entry issued in March, settled or not.
      {"&modo=competencia", {80008, 80007, 80003, 0, 0, 0, 0}, 7},
      // Settlements posted in March: the payable settled twice appears twice.
      {"&modo=baixado", {80006, 80006, 80010}, 3},
      // Pages: the limit and offset apply, the total does not change.
      {"&limit=2&offset=1", {80003, 0}, 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.consulta);
    const Value v = PedeJson("/fluxo_caixa_web?" + kMarco + "&filial=1" + c.consulta);
    const auto ids = Ids(v);
    ASSERT_EQ(ids.size(), c.ids.size()) << json::Write(v).substr(0, 400);
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (c.ids[i] != 0) {
        EXPECT_EQ(ids[i], c.ids[i]) << i;
      }
    EXPECT_EQ(v["Count"].AsInt64(), static_cast<std::int64_t>(c.ids.size()));
    EXPECT_EQ(v["Total"].AsInt64(), c.total);
  }
}

TEST_F(FinanceiroTest, CashFlowAnswerAndRows) {
  Value v = PedeJson("/fluxo_caixa_web?" + kMarco + "&filial=1&tipo=pagar&limit=5000&offset=-3");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "dados", "modo", "tipo_data", "data_inicial",
                                               "data_final", "limit", "offset", "Count", "Total", "EndsAt"}));
  EXPECT_EQ(v["modo"].AsString(), "aberto");
  EXPECT_EQ(v["tipo_data"].AsString(), "vencimento");
  EXPECT_EQ(v["data_inicial"].AsString(), "01/03/2024");
  EXPECT_EQ(v["limit"].AsInt64(), 1000);
  EXPECT_EQ(v["offset"].AsInt64(), 0);
  const Value& dup = v["dados"][1];
  EXPECT_EQ(dup, J(R"({"id_fluxocaixa":80005,"nro_doc":"DUP-77","parcela":1,"tipo":"pagar","entidade":"VOTORANTIM",
    "cod_entidade":801,"quem":"Fornecedor","filial":1,"cod_planoconta":8004,
    "desc_planoconta":"DESPESAS COM FORNECEDORES","cod_subconta":8041,"desc_subplano":"MERCADORIAS",
    "dt_emissao":"01/03/2024","dt_vencimento":"05/03/2024","dt_efetivacao":null,"dt_baixa":null,
    "valor":500,"valor_pago":100,"valor_em_aberto":400,"valor_baixado_periodo":null,
    "juros":0,"multas":2.25,"descontos":0,"status_baixa":0,"status_cancelado":0})"));
  EXPECT_EQ(PedeJson("/fluxo_caixa_web?" + kMarco + "&filial=1&limit=0")["limit"].AsInt64(), 100);

  v = PedeJson("/fluxo_caixa_web?" + kMarco + "&filial=1&modo=baixado&tipo=receber");
  ASSERT_EQ(v["dados"].Size(), 1u);
  const Value& baixa = v["dados"][0];
  EXPECT_EQ(baixa["tipo"].AsString(), "receber");
  EXPECT_EQ(baixa["dt_baixa"].AsString(), "04/03/2024");
  EXPECT_EQ(json::Write(baixa["valor_baixado_periodo"]), "60");
  EXPECT_EQ(baixa["dt_efetivacao"].AsString(), "04/03/2024");
  EXPECT_EQ(baixa["desc_subplano"].AsString(), "VENDAS A PRAZO");
}

}  // namespace
}  // namespace tessaro

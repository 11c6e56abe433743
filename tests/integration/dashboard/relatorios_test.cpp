// The sales and purchases reports over the seeded March 2024: the rows each
// branch and period select (and the documents they leave out), the 66 keys,
// the values as strings, equal lines gathered with their total quantity, the
// filter keys, "ALL=Y", paging, the order limited to the report's columns,
// and the error answers.
#include <algorithm>
#include <map>

#include "integration/dashboard/dashboard_fixture.h"
#include "util/log.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

class RelatoriosTest : public DashboardTest {
 protected:
  static std::string Filtros(const std::string& filial, const std::string& ini, const std::string& fim) {
    return "filter1=" + Enc("FILIAL=" + filial) + "&filter2=" + Enc("DT_INI=" + ini) + "&filter3=" +
           Enc("DT_FIM=" + fim);
  }
  // The rows of an answer by a key's value ("NRO_NOTA_MOV" + "/" + "ID_PRO").
  static std::map<std::string, Value> PorDocumento(const Value& rows) {
    std::map<std::string, Value> m;
    for (const Value& r : rows.Items()) m[r["NRO_NOTA_MOV"].AsString() + "/" + r["ID_PRO"].AsString()] = r;
    return m;
  }
};

const std::vector<std::string> kChaves = {
    "ID_PRO",          "COD_PRO",           "ORIGEM",           "TIPO",              "QTD",
    "ESTOQUE",         "DATA",              "NRO_NOTA_MOV",     "CUSTO",             "PRECO",
    "ENTR_SAIDA",      "DESC_MOV",          "SERIE",            "ID_DADOSPRO",       "COD_FILIAL",
    "DESC_PRO",        "COD_SECAO",         "DESC_SECAO",       "FILIAL_SECAO",      "COD_GRUPO",
    "DESC_GRUPO",      "FILIAL_GRUPO",      "COD_SETOR",        "NOME_SETOR",        "FILIAL_VENDEDOR",
    "COD_VENDEDOR",    "NOME_VENDEDOR",     "COD_CAT_VENDEDOR", "NOME_CAT_VENDEDOR", "COD_FABRICANTE",
    "NOME_FABRICANTE", "COD_CLI",           "FILIAL_CLI",       "COD_FORN",          "FILIAL_FORN",
    "NOME_FORN",       "CIDADE_FORN",       "UFFORN",           "NOME_CLI",          "CIDADE_CLI",
    "UF_CLI",          "DESCUNIT",          "DESCRATUNIT",      "ACRESCUNIT",        "ACRESCRATUNIT",
    "ICMS",            "SIT",               "LIQUIDO",          "VALOR_BASEICMS",    "CFOP",
    "TOT_CUSTO",       "MOVIMENTA_ESTOQUE", "TOTALICMS",        "TOTAL_EXT",         "TOTAL_SUBST",
    "TOTAL_IPI",       "TOTAL_FRETE_RATEADO", "ICMS_FRETE",     "ICMS_ST_EX_NOTA",   "FORMA_PGTO",
    "PLAN_FINAN",      "CUSTO_DEVOL",       "NCM_MOV",          "MVA_MOV",           "SIT_PROD",
    "CST_PROD"};

TEST_F(RelatoriosTest, SalesOfABranchOverAPeriod) {
  log::Capture logs;
  const HttpResult r = Pede("/vendas?" + Filtros("1", "01/03/2024", "31/03/2024") + "&filter4=ALL%3DY&limit=1");
  const Value v = Json(r);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "vendas", "Count", "EndsAt"}));
  // ALL=Y lifts the page: the six lines of the invoice and the coupons, none
  // of the invoices without payment form, cancelled, unprinted and billed
  // elsewhere, of total 0 or of return, no cancelled coupon or item, nothing
  // of April, nothing of the item without product.
  EXPECT_EQ(v["Count"].AsInt64(), 6);
  const auto linhas = PorDocumento(v["vendas"]);
  std::vector<std::string> docs;
  for (const auto& [k, row] : linhas) docs.push_back(k);
  EXPECT_EQ(docs, (std::vector<std::string>{"1501/1", "1501/2", "401/5", "501/1", "502/3", "506/2"}));
  // Ordered by stock (column 6): paint 12, hose 25, screw 150.5, cement 320.
  std::vector<std::string> estoques;
  for (const Value& row : v["vendas"].Items()) estoques.push_back(row["ESTOQUE"].AsString());
  EXPECT_EQ(estoques, (std::vector<std::string>{"12", "25", "150.5", "150.5", "320", "320"}));

  for (const Value& row : v["vendas"].Items()) {
    EXPECT_EQ(Keys(row), kChaves);
    for (const auto& [k, val] : row.Members()) EXPECT_TRUE(val.IsString()) << k;
  }
  // A coupon line: 125.00 less 5.00, ten screws at 7.25.
  const Value& cupom = linhas.at("501/1");
  for (const auto& [k, esperado] : std::map<std::string, std::string>{
           {"COD_PRO", "1001"}, {"ORIGEM", "CUPOM FISCAL"}, {"TIPO", "CUPOM FISCAL"}, {"QTD", "10"},
           {"DATA", "05/03/2024"}, {"CUSTO", "72.5"}, {"PRECO", "12.5"}, {"ENTR_SAIDA", "0"}, {"DESC_MOV", "Vendas"},
           {"SERIE", "ECF01"}, {"ID_DADOSPRO", "101"}, {"COD_FILIAL", "1"}, {"COD_SECAO", "10"},
           {"DESC_SECAO", "FERRAGENS"}, {"DESC_GRUPO", "PARAFUSOS"}, {"NOME_SETOR", "CONSTRUÇÃO"},
           {"FILIAL_VENDEDOR", "1"}, {"COD_VENDEDOR", "8"}, {"NOME_VENDEDOR", "José Álvares & Filhos"},
           {"NOME_FABRICANTE", "CISER"}, {"COD_CLI", "1"}, {"NOME_CLI", "CONSUMIDOR FINAL"},
           {"CIDADE_CLI", "Maringá"}, {"UF_CLI", "PR"}, {"COD_FORN", "0"}, {"NOME_FORN", ""},
           {"DESCUNIT", "0.5"}, {"DESCRATUNIT", "5"}, {"LIQUIDO", "120"}, {"TOT_CUSTO", "72.5"},
           {"CFOP", "5102"}, {"FORMA_PGTO", "À Vista"}, {"PLAN_FINAN", ""}, {"SIT_PROD", "T18"},
           {"CST_PROD", "000"}, {"TOTAL_EXT", "0"}, {"CUSTO_DEVOL", "72.5"}})
    EXPECT_EQ(cupom[k].AsString(), esperado) << k;
  // An invoice line: its share of the invoice value, its seller, plan and
  // freight.
  const Value& nota = linhas.at("1501/2");
  for (const auto& [k, esperado] : std::map<std::string, std::string>{
           {"ORIGEM", "NOTA FISCAL"}, {"QTD", "4"}, {"LIQUIDO", "140.04"}, {"CUSTO", "116.4"},
           {"PRECO", "38.9"}, {"SERIE", "1"}, {"NOME_VENDEDOR", "Carlos Eduardo Ribeiro"},
           {"COD_CAT_VENDEDOR", "1"}, {"NOME_CAT_VENDEDOR", "EXTERNO"}, {"NOME_CLI", "Mercearia São João Ltda"},
           {"FORMA_PGTO", "À Prazo"}, {"PLAN_FINAN", "30/60 DIAS"}, {"ICMS_FRETE", "1.8"},
           {"TOT_CUSTO", "116.4"}, {"MOVIMENTA_ESTOQUE", "S"}, {"NCM_MOV", "25232910"}, {"SIT_PROD", "F"}})
    EXPECT_EQ(nota[k].AsString(), esperado) << k;

  EXPECT_TRUE(logs.Contains("TArticlesController.GetVendas begin"));
  EXPECT_TRUE(logs.Contains("TArticlesController.GetVendas end"));
  EXPECT_TRUE(logs.Contains("FILIAL_PESQUISA: 1"));
  EXPECT_TRUE(logs.Contains("DT_INI: 01/03/2024 00:00:00"));
  EXPECT_TRUE(logs.Contains("DT_FIM: 31/03/2024 23:59:59"));
}

TEST_F(RelatoriosTest, EqualLinesOfADocumentShowTheirTotalQuantityBesideTheirTotalValue) {
  const Value v = PedeJson("/vendas?" + Filtros("2", "01/03/2024", "31/03/2024"));
  EXPECT_EQ(v["Count"].AsInt64(), 2);
  const auto linhas = PorDocumento(v["vendas"]);
  const Value& cupom = linhas.at("601/1");
  EXPECT_EQ(cupom["QTD"].AsString(), "4");
  EXPECT_EQ(cupom["LIQUIDO"].AsString(), "51.6");
  EXPECT_EQ(cupom["TOT_CUSTO"].AsString(), "29");
  EXPECT_EQ(cupom["COD_FILIAL"].AsString(), "2");
  // The seller's branch comes from the seller when the coupon has none.
  EXPECT_EQ(cupom["FILIAL_VENDEDOR"].AsString(), "1");
  EXPECT_EQ(cupom["NOME_VENDEDOR"].AsString(), "Júnior Álvares");
  EXPECT_EQ(linhas.at("2101/2")["LIQUIDO"].AsString(), "79.8");
}

TEST_F(RelatoriosTest, FilterKeysPagingAndOrder) {
  struct Caso {
    std::string consulta;
    std::int64_t count;
    std::string primeiroLiquido;  // empty: not checked
  };
  const std::string marco = Filtros("1", "01/03/2024", "31/03/2024");
  const std::vector<Caso> casos = {
      // Pages without ALL=Y.
      {marco + "&limit=2", 2, ""},
      {marco + "&limit=4&skip=4", 2, ""},
      // The end date is taken whole (12/03 included).
      {Filtros("1", "12/03/2024", "12/03/2024"), 1, "290"},
      // All keys in one filter, in any order, with ALL=Y among them.
      {"filter1=" + Enc("DT_FIM=31/03/2024 ALL=Y FILIAL=1 DT_INI=01/03/2024") + "&limit=1", 6, ""},
      // Order by a column name or position, ASC or DESC.
      {marco + "&orderby=" + Enc("liquido desc") + "&limit=2", 2, "290"},
      {marco + "&orderby=" + Enc("48 ASC, 1") + "&limit=1", 1, "39.96"},
      // A key that is missing: nothing can match.
      {"filter1=" + Enc("FILIAL=1"), 0, ""},
      {"", 0, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.consulta);
    const Value v = PedeJson("/vendas?" + c.consulta);
    EXPECT_EQ(v["Count"].AsInt64(), c.count) << json::Write(v).substr(0, 300);
    if (!c.primeiroLiquido.empty() && v["vendas"].Size() > 0) {
      EXPECT_EQ(v["vendas"][0]["LIQUIDO"].AsString(), c.primeiroLiquido);
    }
  }
}

TEST_F(RelatoriosTest, RefusedFiltersAndOrdersAnswerTheErrorWithoutTheStatement) {
  struct Caso {
    std::string rota;
    std::string consulta;
    std::string erro;  // after the route's prefix
  };
  const std::string v = "MVCBr erro SQL vendas, motivo :";
  const std::string c = "MVCBr erro SQL Compras, motivo :";
  const std::string marco = Filtros("1", "01/03/2024", "31/03/2024");
  const std::string ordem =
      "Parâmetro orderby não permitido: use posições de 1 a 66 ou nomes de coluna do relatório, com ASC ou DESC: ";
  const std::vector<Caso> casos = {
      {"/vendas", "filter1=" + Enc("FILIAL=abc"), v + "FILIAL inválida: 'abc'"},
      {"/vendas", "filter1=" + Enc("FILIAL=1") + "&filter2=" + Enc("DT_INI=2024-03-01"),
       v + "DT_INI inválida: '2024-03-01' (use DD/MM/AAAA)"},
      {"/vendas", "filter1=" + Enc("COD_PRO=1001"), v + "filtro não reconhecido: 'COD_PRO=1001'"},
      {"/vendas", marco + "&orderby=67", v + ordem + "67"},
      // A column of the tables, not of the report.
      {"/vendas", marco + "&orderby=" + Enc("desc_pro, nf.valor"), v + ordem + "nf.valor"},
      {"/vendas", marco + "&orderby=CODPROD", v + ordem + "CODPROD"},
      {"/vendas", marco + "&orderby=" + Enc("liquido nulls first"), v + ordem + "liquido NULLS FIRST"},
      {"/compras", marco + "&orderby=UFFORN", c + ordem + "UFFORN"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.rota + "?" + k.consulta);
    const HttpResult r = Pede(k.rota + "?" + k.consulta);
    EXPECT_EQ(r.status, 200);
    const Value e = Json(r);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"ERRO"}));
    EXPECT_EQ(e["ERRO"].AsString(), k.erro);
    EXPECT_EQ(r.body.find("WITH X"), std::string::npos);
  }
  // A sub-select in the order never gets as far as the route.
  const Value e = PedeJson("/vendas?" + marco + "&orderby=" + Enc("(select 1 from rdb$database)"));
  ASSERT_NE(e.Find("ERRO"), nullptr);
  EXPECT_EQ(e["ERRO"].AsString().rfind(v + "Parâmetro orderby não permitido", 0), 0u) << e["ERRO"].AsString();
}

TEST_F(RelatoriosTest, PurchasesOfABranchOverAPeriod) {
  log::Capture logs;
  const HttpResult r = Pede("/compras?" + Filtros("1", "01/03/2024", "31/03/2024") + "&filter4=ALL%3DY");
  const Value v = Json(r);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "Compras", "Count", "EndsAt"}));
  // The confirmed cement and the stocked hose; not the paint (neither), not
  // the customer's return.
  EXPECT_EQ(v["Count"].AsInt64(), 2);
  std::vector<std::string> chaves = kChaves;
  std::replace(chaves.begin(), chaves.end(), std::string("UFFORN"), std::string("UF_FORN"));
  const auto linhas = PorDocumento(v["Compras"]);
  ASSERT_EQ(linhas.size(), 2u);
  const Value& cimento = linhas.at("7788/2");
  EXPECT_EQ(Keys(cimento), chaves);
  for (const auto& [k, esperado] : std::map<std::string, std::string>{
           {"ORIGEM", "NFC"}, {"TIPO", "NF de Compra (Entrada)"}, {"QTD", "100"}, {"ESTOQUE", "320"},
           {"DATA", "06/03/2024"}, {"CUSTO", "28"}, {"PRECO", "38.9"}, {"ENTR_SAIDA", "1"},
           {"DESC_MOV", "Compra de Produtos (Entrada)"}, {"SERIE", "1"}, {"COD_FORN", "801"},
           {"NOME_FORN", "VOTORANTIM"}, {"CIDADE_FORN", "São Paulo"}, {"UF_FORN", "SP"}, {"NOME_CLI", ""},
           {"LIQUIDO", "2800"}, {"ICMS_FRETE", "6"}, {"CUSTO_DEVOL", "2750"}, {"MOVIMENTA_ESTOQUE", "1"},
           {"FORMA_PGTO", ""}, {"NOME_VENDEDOR", ""}, {"CFOP", "1102"}})
    EXPECT_EQ(cimento[k].AsString(), esperado) << k;
  EXPECT_EQ(linhas.at("7788/5")["QTD"].AsString(), "10");
  // /compras always pages: ALL=Y is not its key.
  EXPECT_EQ(PedeJson("/compras?" + Filtros("1", "01/03/2024", "31/03/2024") + "&filter4=ALL%3DY&limit=1")["Count"]
                .AsInt64(),
            1);
  EXPECT_TRUE(logs.Contains("DATAINI: 01/03/2024 00:00:00"));
  EXPECT_TRUE(logs.Contains("TArticlesController.GetCompras end"));
}

}  // namespace
}  // namespace tessaro

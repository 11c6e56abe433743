// The product analyses: the net cost and profit of a product with the taxes
// of its last purchase and its sale (with the company's PIS/COFINS modes),
// the raw turnover row and monthly history of a product, and the basket
// correlation with its limits, search and barcodes per branch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "giro_fixture.h"
#include "routes/giro/giro.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;
using routes::giro::CalculaCld;
using routes::giro::DescricaoCst;
using routes::giro::DescricaoSituacao;
using routes::giro::EntradaCld;

// Reads a number at a dotted path such as "aliquotas_custos.icms": each segment up to the next dot
// is looked up in the object found so far. A missing key, or a member that is not a number, gives
// NaN, which fails every EXPECT_NEAR it reaches.
double Num(const Value& o, const std::string& caminho) {
  const Value* v = &o;
  std::size_t i = 0;
  while (i <= caminho.size()) {
    const std::size_t p = caminho.find('.', i);
    const std::string k = caminho.substr(i, p == std::string::npos ? std::string::npos : p - i);
    v = v->Find(k);
    if (!v) return NAN;
    // The loop leaves here once the segment after the last dot has been found, so the while
    // condition itself never ends it for a well-formed path.
    if (p == std::string::npos) break;
    i = p + 1;
  }
  // value_or covers a member that exists but does not read as a number.
  return v->AsDouble().value_or(NAN);
}

// ---- produto-cld -------------------------------------------------------------------

TEST_F(GiroTest, ProdutoCldOfATaxedProductWithItsLastQualifyingPurchase) {
  Value v = GiroJson("/api/giro/produto-cld?id_dadospro=8541&cod_filial=1");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "cld", "EndsAt"}));
  const Value& c = v["cld"];
  // The keys come in a fixed order: the headline figures, the two CST descriptions, then the rate,
  // credit, debit and payable groups, the net cost and the invoice.
  EXPECT_EQ(Keys(c), (std::vector<std::string>{"id_dadospro", "cod_filial", "produto", "preco", "custo", "imposto",
                                               "lucro_liquido", "margem_cld", "markup_cld", "cst_desc_saida",
                                               "cst_desc_entrada", "aliquotas_custos", "impostos_creditos",
                                               "impostos_debitos", "impostos_a_pagar", "custo_liquido", "nf"}));
  EXPECT_EQ(Texto(c, "produto"), "\"VERNIZ MAR\\u00CDTIMO BRILHANTE 3,6L\"");
  // Purchase (invoice 5001, the newest that gives credit): 44.00 a unit, 4.80
  // ICMS. Sale at 100.00: ICMS 18% + FCP 2%, PIS 1.65% and COFINS 7.6% of
  // the NCM on full bases; fixed cost 10%, commission 2%.
  const std::vector<std::pair<std::string, double>> esperado = {
      {"id_dadospro", 8541},
      {"cod_filial", 1},
      {"preco", 100},
      {"custo", 50},
      {"aliquotas_custos.icms", 18},
      {"aliquotas_custos.pis", 1.65},
      {"aliquotas_custos.cofins", 7.6},
      {"aliquotas_custos.fcp", 2},
      {"aliquotas_custos.custo_fixo", 10},
      {"aliquotas_custos.comissao", 2},
      {"impostos_creditos.icms", 4.8},
      {"impostos_creditos.pis", 0.726},
      {"impostos_creditos.cofins", 3.344},
      {"impostos_debitos.icms", 18},
      {"impostos_debitos.pis", 1.65},
      {"impostos_debitos.cofins", 7.6},
      {"impostos_debitos.fcp", 2},
      {"impostos_a_pagar.icms", 13.2},
      {"impostos_a_pagar.pis", 0.924},
      {"impostos_a_pagar.cofins", 4.256},
      {"impostos_a_pagar.fcp", 2},
      {"imposto", 20.38},
      {"custo_liquido.custo", 82.38},
      {"lucro_liquido", 17.62},
      {"margem_cld", 17.62},
      {"markup_cld", 1762 / 82.38},
  };
  // The credits are the purchase's ICMS 4.80 and PIS/COFINS at 1.65% and 7.6% of 44.00, which
  // gives 0.726 and 3.344. Each payable amount is the debit less its credit, for example 18 - 4.8
  // = 13.2. imposto 20.38 is 13.2 + 0.924 + 4.256 + FCP 2. The net cost of 82.38 is cost 50, plus
  // tax 20.38, plus fixed cost 10, plus commission 2. The profit of 17.62 is 100 - 82.38, the
  // margin is 17.62% of the price, and the markup is 1762 / 82.38.
  for (const auto& [k, valor] : esperado) EXPECT_NEAR(Num(c, k), valor, 1e-9) << k;
  // The sale CST 102 is described by its three digits, the purchase's 00 by its two.
  EXPECT_EQ(Texto(c, "cst_desc_saida"), "\"102 - Tributado Integralmente\"");
  EXPECT_EQ(Texto(c, "cst_desc_entrada"), "\"00 - Tributado Integralmente\"");
  EXPECT_EQ(Texto(c["aliquotas_custos"], "cst_pis"), "\"01\"");
  EXPECT_EQ(Texto(c["aliquotas_custos"], "cst_cofins"), "\"01\"");
  // The invoice date is written day/month/year, and the CFOP is written as text.
  EXPECT_EQ(Texto(c, "nf"), R"({"numero":5001,"data":"01/03/2025","cfop":"5102"})");
}

TEST_F(GiroTest, ProdutoCldFollowsTheCompanysPisCofinsModes) {
  struct Caso {
    std::string nome;
    std::vector<std::string> sql;  // applied before, undone after
    double credPis, credCofins, pisVenda, cofinsVenda, imposto;
    std::string cstPis;
  };
  // Trace of the first case: the purchase base 44 - 4.8 = 39.2 gives credits of 0.6468 and 2.9792.
  // The sale base 100 - 18 = 82 gives debits of 1.353 and 6.232. imposto is then 13.2 + 0.7062 +
  // 3.2528 + 2 = 19.159.
  const std::vector<Caso> casos = {
      // Purchase credits on the unit cost less its ICMS; sale bases less the
      // rounded sale ICMS.
      {"nfc 1, nfce 3",
       {"UPDATE CONFIG SET PIS_COFINS_NFC = 1, PIS_COFINS_NFCE = 3"},
       0.6468, 2.9792, 1.353, 6.232, 19.159, "01"},
      {"nfce 2 keeps the full bases", {"UPDATE CONFIG SET PIS_COFINS_NFCE = 2"}, 0.726, 3.344, 1.65, 7.6, 20.38, "01"},
      // The product's own PIS/COFINS (half bases, 0.65% and 3%).
      {"conversion mode 2", {"UPDATE CONFIG SET CONVERSOR_PIS_COFINS = 2"}, 0.143, 0.66, 0.325, 1.5, 16.222, "50"},
      {"conversion mode 1 uses the NCM", {"UPDATE CONFIG SET CONVERSOR_PIS_COFINS = 1"}, 0.726, 3.344, 1.65, 7.6,
       20.38, "01"},
      {"exception code", {"UPDATE SRQPRO SET EX_PRO = '01' WHERE ID_PRO = 8541"}, 0.143, 0.66, 0.325, 1.5, 16.222,
       "50"},
  };
  // With the product's own rule, the half bases 22 and 50 at 0.65% and 3% give 0.143, 0.66, 0.325
  // and 1.5. imposto is then 13.2 + 0.182 + 0.84 + 2 = 16.222. An exception code on the product
  // reaches the same figures and CST 50 without the conversion mode.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Exec(c.sql);
    Value v = GiroJson("/api/giro/produto-cld?id_dadospro=8541&cod_filial=1")["cld"];
    // The reset runs before the checks, so a failing EXPECT cannot leave the company's modes or
    // the product's exception code changed for later cases. It resets all three config columns and
    // EX_PRO whichever one the case changed.
    Exec({"UPDATE CONFIG SET PIS_COFINS_NFC = 0, PIS_COFINS_NFCE = 0, CONVERSOR_PIS_COFINS = 0",
          "UPDATE SRQPRO SET EX_PRO = NULL WHERE ID_PRO = 8541"});
    EXPECT_NEAR(Num(v, "impostos_creditos.pis"), c.credPis, 1e-9);
    EXPECT_NEAR(Num(v, "impostos_creditos.cofins"), c.credCofins, 1e-9);
    EXPECT_NEAR(Num(v, "impostos_debitos.pis"), c.pisVenda, 1e-9);
    EXPECT_NEAR(Num(v, "impostos_debitos.cofins"), c.cofinsVenda, 1e-9);
    EXPECT_NEAR(Num(v, "imposto"), c.imposto, 1e-9);
    // CST 50 comes with the product's own PIS/COFINS rates, 01 with the NCM's.
    EXPECT_EQ(Texto(v["aliquotas_custos"], "cst_pis"), "\"" + c.cstPis + "\"");
  }
}

TEST_F(GiroTest, ProdutoCldWithoutNcmRowPurchaseOrPrice) {
  // The sealant's NCM has no PIS/COFINS row: its ICMS rule (030, 12%) still
  // applies; never bought: no credits and no invoice.
  Value s = GiroJson("/api/giro/produto-cld?id_dadospro=8542&cod_filial=1")["cld"];
  // A 6 debit at 12% ICMS puts the price at 50, and the profit of 19 plus the net cost of 31 add
  // up to the same 50. The margin of 38 is 19 over 50, and the markup is 19 × 100 over 31. With no
  // purchase there is no ICMS credit, so imposto equals the 6 debit.
  const std::vector<std::pair<std::string, double>> esperado = {
      {"aliquotas_custos.icms", 12}, {"aliquotas_custos.pis", 0},   {"impostos_debitos.icms", 6},
      {"impostos_creditos.icms", 0}, {"impostos_creditos.pis", 0},  {"imposto", 6},
      {"custo_liquido.custo", 31},   {"lucro_liquido", 19},         {"margem_cld", 38},
      {"markup_cld", 1900.0 / 31},
  };
  for (const auto& [k, valor] : esperado) EXPECT_NEAR(Num(s, k), valor, 1e-9) << k;
  // The rule's situation 030 is described as 30.
  EXPECT_EQ(Texto(s, "cst_desc_saida"), "\"30 - Isenta com ST.\"");
  EXPECT_EQ(Texto(s, "cst_desc_entrada"), "\"\"");
  EXPECT_EQ(Texto(s["aliquotas_custos"], "cst_pis"), "\"\"");
  // Without a purchase, the invoice fields are present as null; they are not left out.
  EXPECT_EQ(Texto(s, "nf"), R"({"numero":null,"data":null,"cfop":null})");
  // A gift: price 0 and cost 0, no tax rule: margin and markup 0.
  Value g = GiroJson("/api/giro/produto-cld?id_dadospro=8543&cod_filial=1")["cld"];
  // With price and net cost both 0, the margin and markup read 0 and not a division result.
  for (const char* k : {"margem_cld", "markup_cld", "imposto", "custo_liquido.custo", "lucro_liquido"})
    EXPECT_EQ(Num(g, k), 0) << k;
  // With no tax rule, the sale description is empty.
  EXPECT_EQ(Texto(g, "cst_desc_saida"), "\"\"");
}

TEST_F(GiroTest, ProdutoCldRefusals) {
  struct Caso {
    std::string query;
    int status;
    std::string erro;
  };
  const std::vector<Caso> casos = {
      {"id_dadospro=8541", 400, "id_dadospro e cod_filial sao obrigatorios."},
      {"cod_filial=1", 400, "id_dadospro e cod_filial sao obrigatorios."},
      {"id_dadospro=abc&cod_filial=1", 400, "id_dadospro e cod_filial sao obrigatorios."},
      {"id_dadospro=8541&cod_filial=0", 400, "id_dadospro e cod_filial sao obrigatorios."},
      {"id_dadospro=8541&cod_filial=2", 404, "Produto nao encontrado para id_dadospro/cod_filial informados."},
      {"id_dadospro=999999&cod_filial=1", 404, "Produto nao encontrado para id_dadospro/cod_filial informados."},
  };
  // Refusals use their own envelope, with ok false and erro, and HTTP 400 or 404. cod_filial 0 is
  // refused here although the analyses take 0 for the chain. An unknown id, or a branch with no
  // row for it, gives 404.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.query);
    HttpResult r = Giro("/api/giro/produto-cld?" + c.query);
    EXPECT_EQ(r.status, c.status);
    Value v = Json(r);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "ok", "erro", "EndsAt"}));
    EXPECT_EQ(Texto(v, "ok"), "false");
    EXPECT_EQ(v["erro"].AsString(), c.erro);
  }
}

TEST(GiroCld, TaxSituationDescriptions) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"0102", "102 - Tributado Integralmente"}, {"060", "60 - Substituicao Tributaria"},
      {"030", "30 - Isenta com ST."},            {"070", "70 - S.T. com reducao Base C."},
      {"0500", "500 - Substituicao Tributaria"}, {"020", "20 - Trib. com reducao Base C."},
      {"0400", "400 - Isenta"},                   {"041", "41 - Nao Tributada"},
      {"050", "50 - Suspensa"},                   {"051", "51 - Diferimento"},
      {"0900", "900 - Outras"},                   {"000", "00 - Tributado Integralmente"},
      {"099", "99"},                              {"0", ""},
      {"", ""},                                   {"1 60", "60 - Substituicao Tributaria"},
  };
  // 0102 and 0400 are described as 102 and 400, 060 as 60 and 000 as 00. 099, which has no text,
  // gives its number alone. 0 and the empty string give an empty text, and 1 60 is read as 60.
  for (const auto& [situacao, texto] : casos) EXPECT_EQ(DescricaoSituacao(situacao), texto) << situacao;
  // DescricaoCst takes the code as given: 99 has no text and returns itself, and 102 gets its
  // text.
  EXPECT_EQ(DescricaoCst("99"), "99");
  EXPECT_EQ(DescricaoCst("102"), "102 - Tributado Integralmente");
}

TEST(GiroCld, NoRuleNoPurchaseAndNonPositiveNetCost) {
  EntradaCld e;
  e.preco = 80;
  e.custo = 40;
  e.custoFixo = 5;
  // No tax rule: the rates stay 0 even when the company converts PIS/COFINS.
  e.conversor = 2;
  // The cost of 40 plus the fixed cost, 5% of the price of 80 (4), gives 44. The profit of 36 is
  // 45% of 80, and the markup is 36 × 100 / 44. Conversion mode 2 adds nothing because temRegra
  // stays false.
  auto r = CalculaCld(e);
  EXPECT_DOUBLE_EQ(r.custoLiquido, 44);
  EXPECT_DOUBLE_EQ(r.margem, 45);
  EXPECT_DOUBLE_EQ(r.markup, 36 * 100.0 / 44);
  // A purchase with more ICMS credit than the sale owes: the net cost can
  // fall to 0 or below, and the markup is then 0.
  e = EntradaCld{};
  e.preco = 10;
  e.temRegra = true;
  e.aliquotaIcms = 0;
  e.baseIcms = 100;
  e.temCompra = true;
  e.icmsCompra = 12;
  e.valorCompra = 60;
  // ICMS at 0% of the base of 100 owes nothing, so the purchase's credit of 12 makes the tax -12.
  // With cost 0, the net cost is -12 and the profit is 10 - (-12) = 22, yet the margin and markup
  // read 0 once the net cost is not positive.
  r = CalculaCld(e);
  EXPECT_DOUBLE_EQ(r.custoLiquido, -12);
  EXPECT_EQ(r.markup, 0);
  EXPECT_EQ(r.margem, 0);
  EXPECT_DOUBLE_EQ(r.lucroLiquido, 22);
}

// ---- produto-detalhe -----------------------------------------------------------------

TEST_F(GiroTest, ProdutoDetalheRendersEveryColumnByItsType) {
  Value v = GiroJson("/api/giro/produto-detalhe?filial=1&id_dadospro=8511");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "atual", "mensal", "EndsAt"}));
  // Dates are written day/month/year, with the time left out when it is midnight.
  // cobertura_dias_sp 6.9 and delta_min -5 match the ruptura row of the same product.
  EXPECT_EQ(json::Write(v["atual"]),
            R"({"filial":1,"cod_filial":1,"id_dadospro":8511,"mes_ref":"01/05/2025","curva_giro":"A",)"
            R"("giro_30d":40,"giro_12m":35,"giro_365d":36,"estoque_atual":5,"est_min_calc":10,)"
            R"("cobertura_dias_sp":6.9,"delta_min":-5,"qtd_venda_7d":9.5,"qtd_venda_30d":40,"qtd_venda_60d":82,)"
            R"("qtd_venda_90d":118,"qtd_venda_365d":430,"dias_oportunidade_7d":0,"dias_oportunidade_30d":0,)"
            R"("dias_oportunidade_60d":1,"dias_oportunidade_90d":2,"dias_oportunidade_365d":9,"perda_con_30d":0,)"
            R"("perda_con_12m":0,"data_calculo":"02/05/2025"})");
  // Newest month first; a time of day other than midnight is written.
  EXPECT_EQ(Coluna(v, "mensal", "mes_ref"),
            (std::vector<std::string>{"\"01/04/2025\"", "\"01/03/2025\"", "\"01/02/2025\"", "\"01/01/2025\"",
                                      "\"01/12/2024\""}));
  // This monthly row's data_calculo carries 02:00:00 because that time is not midnight.
  EXPECT_EQ(json::Write(v["mensal"][1]),
            R"({"filial":1,"cod_filial":1,"id_dadospro":8511,"mes_ref":"01/03/2025","curva_giro":"A",)"
            R"("qtd_venda":452.5,"valor_venda":16290,"giro":37.7,"estoque_final":22,"perda":0,)"
            R"("data_calculo":"01/04/2025 02:00:00"})");
  EXPECT_EQ(Texto(GiroJson("/api/giro/produto-detalhe?filial=1&id_dadospro=8501")["atual"], "data_calculo"),
            "\"02/05/2025 03:15:00\"");
  // Dates missing from the row are written as null.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/produto-detalhe?filial=1&id_dadospro=8503"), "mensal", "data_calculo"),
            (std::vector<std::string>{"null", "null"}));
  // The chain's own row; a product without rows.
  Value c = GiroJson("/api/giro/produto-detalhe?filial=0&id_dadospro=8511");
  // filial 0 reads the chain's own row, which has filial 0 in it, and not branch 1's row.
  EXPECT_EQ(Texto(c["atual"], "filial"), "0");
  EXPECT_EQ(c["mensal"].Size(), 5u);
  Value n = GiroJson("/api/giro/produto-detalhe?filial=2&id_dadospro=8511");
  // With no rows, atual is an empty object and mensal an empty array, with no error.
  EXPECT_EQ(Texto(n, "atual"), "{}");
  EXPECT_EQ(Texto(n, "mensal"), "[]");
  // A missing key, a negative filial or an id of 0 gives the shared error; filial 0 on its own is
  // valid.
  for (const std::string q : {"filial=1", "id_dadospro=8511", "filial=-1&id_dadospro=8511", "filial=1&id_dadospro=0"}) {
    SCOPED_TRACE(q);
    Value e = GiroJson("/api/giro/produto-detalhe?" + q);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"StartsAt", "ERRO", "EndsAt"}));
    EXPECT_EQ(e["ERRO"].AsString(), "filial e id_dadospro sao obrigatorios (filial 0 = consolidado/rede)");
  }
}

// ---- correlacao ----------------------------------------------------------------------

TEST_F(GiroTest, CorrelacaoListsBasesByScoreWithTheirCorrelatedProducts) {
  // Correlacao puts totais before filial in the envelope, the reverse of the other analyses.
  Value v = GiroJson("/api/giro/correlacao?filial=1");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "totais", "filial", "dados", "Count", "EndsAt"}));
  EXPECT_EQ(Texto(v, "totais"), R"({"total_base":3})");
  // The bases run by pontuacao_base, highest first: 95.5, 80 and 60.
  EXPECT_EQ(Coluna(v, "dados", "id_produto_base"), (std::vector<std::string>{"8511", "8513", "8516"}));
  EXPECT_EQ(Coluna(v, "dados", "pontuacao_base"), (std::vector<std::string>{"95.5", "80", "60"}));
  // Within a base, rank follows pontuacao: 95.5, 70 and 50. A missing preco_medio or
  // nota_comparativa is written as null.
  EXPECT_EQ(json::Write(v["dados"][0]),
            R"({"id_produto_base":8511,"desc_base":"CIMENTO CP II-F 32 50KG","ean_base":"7890000008511",)"
            R"("pontuacao_base":95.5,"correlatos":[)"
            R"({"rank":1,"id_produto_correlato":8513,"desc_correlato":"AREIA M\u00C9DIA ENSACADA 20KG",)"
            R"("cod_correlato":"7890000008513","juntos":40,"confianca_pct":80.5,"alavancagem":2.1,"margem_rs":3.5,)"
            R"("preco_medio":7.9,"pontuacao":95.5,"tipo_correlacao":"COMPLEMENTO","nota_comparativa":4},)"
            R"({"rank":2,"id_produto_correlato":8514,"desc_correlato":"CAL HIDRATADA 20KG",)"
            R"("cod_correlato":"7890000008514","juntos":20,"confianca_pct":45.25,"alavancagem":1.4,)"
            R"("margem_rs":2.75,"preco_medio":null,"pontuacao":70,"tipo_correlacao":"COMPLEMENTO",)"
            R"("nota_comparativa":null},)"
            R"({"rank":3,"id_produto_correlato":8512,"desc_correlato":"ARGAMASSA AC-I INTERNA 20KG",)"
            R"("cod_correlato":"7890000008512","juntos":12,"confianca_pct":30,"alavancagem":1.1,"margem_rs":4,)"
            R"("preco_medio":21.9,"pontuacao":50,"tipo_correlacao":"SUBSTITUTO","nota_comparativa":2}]})");
  // A correlation type missing from the data is answered as COMPLEMENTO.
  EXPECT_EQ(Texto(v["dados"][1]["correlatos"][0], "tipo_correlacao"), "\"COMPLEMENTO\"");  // NULL in the table
  EXPECT_EQ(Texto(v, "Count"), "3");
}

TEST_F(GiroTest, CorrelacaoLimitsSearchAndBranches) {
  auto correlatos = [](const Value& v) {
    std::vector<std::size_t> n;
    // Counts the correlated products of each base, in the order of the bases.
    for (const auto& b : v["dados"].Items()) n.push_back(b["correlatos"].Size());
    return n;
  };
  struct Caso {
    std::string query;
    std::vector<std::string> bases;
    std::string total;
    std::vector<std::size_t> correlatos;
  };
  const std::vector<Caso> casos = {
      {"limit_base=2", {"8511", "8513"}, "3", {3, 2}},
      {"limit_base=2&offset=1", {"8513", "8516"}, "3", {2, 1}},
      {"offset=-3", {"8511", "8513", "8516"}, "3", {3, 2, 1}},
      {"limit_base=500", {"8511", "8513", "8516"}, "3", {3, 2, 1}},
      {"limit_base=0", {"8511", "8513", "8516"}, "3", {3, 2, 1}},
      {"limit_correlato=1", {"8511", "8513", "8516"}, "3", {1, 1, 1}},
      {"limit_correlato=50", {"8511", "8513", "8516"}, "3", {3, 2, 1}},
      {"limit_correlato=-1", {"8511", "8513", "8516"}, "3", {3, 2, 1}},
      // The search: the base's description, or one of its active barcodes.
      {"busca=areia", {"8513"}, "1", {2}},
      {"busca=8516", {"8516"}, "1", {1}},
      {"busca=areia&limit_base=1&offset=1", {}, "1", {}},
      {"busca=cal", {}, "0", {}},
  };
  // limit_base and offset page the bases while total_base stays at 3. limit_base 0 or 500, and
  // limit_correlato -1 or 50, return everything. limit_correlato 1 keeps only the first correlated
  // product of each base.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.query);
    // The search looks at bases only: cal is only a correlated product, so it finds nothing. A
    // page past the single match of areia is empty while total_base still reads 1.
    Value v = GiroJson("/api/giro/correlacao?filial=1&" + c.query);
    EXPECT_EQ(Coluna(v, "dados", "id_produto_base"), c.bases);
    EXPECT_EQ(Texto(v["totais"], "total_base"), c.total);
    EXPECT_EQ(correlatos(v), c.correlatos);
    EXPECT_EQ(Texto(v, "Count"), std::to_string(c.bases.size()));
  }
  // A branch's ids are its own product-branch rows: 8590 of branch 2 is the
  // saw (branch 1's 8590 is the hammer); a correlated product without a row
  // has no barcode.
  Value b2 = GiroJson("/api/giro/correlacao?filial=2");
  // Branch 2's base 8590 carries the saw's barcode, not the hammer's.
  EXPECT_EQ(Texto(b2["dados"][0], "ean_base"), "\"7890000008532\"");
  // A correlated product with no product-branch row in branch 2 gets an empty barcode.
  EXPECT_EQ(Texto(b2["dados"][0]["correlatos"][0], "cod_correlato"), "\"\"");
  // The chain's ids are product ids.
  Value c = GiroJson("/api/giro/correlacao?filial=0");
  EXPECT_EQ(Texto(c["dados"][0], "ean_base"), "\"7890000008511\"");
  // For the chain, the ids resolve through the products, so both 8511 and 8513 get their barcodes.
  EXPECT_EQ(Texto(c["dados"][0]["correlatos"][0], "cod_correlato"), "\"7890000008513\"");
  // This route's missing-branch error ends in consolidado/rede, unlike the text the list analyses
  // give.
  EXPECT_EQ(GiroJson("/api/giro/correlacao")["ERRO"].AsString(), "filial obrigatorio (0 = consolidado/rede)");
}

}  // namespace
}  // namespace tessaro

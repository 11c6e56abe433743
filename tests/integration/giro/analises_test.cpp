// The stock-turnover analyses against the seeded turnover (see the table at
// the top of tests/fixtures/seed/85_giro.sql): which products each one
// lists, its classification texts at their thresholds, the summary, the
// consolidated rows of the chain (where two branches share a product-branch
// id), the filters, paging and sorting, the snapshot of later pages, and the
// failure answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "giro_fixture.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

using Ids = std::vector<std::string>;

// ---- parados -----------------------------------------------------------------------

TEST_F(GiroTest, ParadosListsStockedSlowProductsWithTheirAction) {
  // Branch 1 alone. StartsAt and EndsAt bracket every analysis answer, so this key order is the
  // whole envelope around the summary and the rows.
  Value v = GiroJson("/api/giro/parados?filial=1");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "filial", "totais", "dados", "Count", "EndsAt"}));
  EXPECT_EQ(json::Write(v["totais"]),
            R"({"parados":2,"muito_lentos":1,"lentos":1,"sem_venda_12m":2,"em_queda":1,"unidades_paradas":46,)"
            R"("valor_total":900})");
  // By stock value, highest first. Left out: bought 30 days ago, no stock,
  // a service, no active barcode.
  EXPECT_EQ(Coluna(v, "dados", "id_dadospro"), (Ids{"8503", "8502", "8501", "8590", "8504"}));
  // 30-day turnover 10, 9.99, 0, 0 and 25 (falling against 60 in 12 months).
  EXPECT_EQ(Coluna(v, "dados", "acao"),
            (Ids{"\"MONITORAR\"", "\"REVISAO DE SORTIMENTO\"", "\"LIQUIDAR / DEVOLVER\"", "\"LIQUIDAR / DEVOLVER\"",
                 "\"MONITORAR\""}));
  // Count is the number of rows in this answer, here all five because no limit is given. The
  // summary's valor_total of 900 is the sum of the five stock values: 400 + 300 + 100 + 90 + 10.
  EXPECT_EQ(Texto(v, "Count"), "5");
  // The first row shows how the stock value is derived: estoque 4 at custo 100 gives valor_estoque
  // 400, which is why it leads the list.
  EXPECT_EQ(json::Write(v["dados"][0]),
            R"({"id_dadospro":8503,"cod_pro":"7890000008503","produto":"TINTA ESMALTE SINT\u00C9TICO AZUL 3,6L",)"
            R"("secao":"TINTAS","grupo":"","curva":"C","giro_30d":10,"giro_12m":11,"estoque":4,"custo":100,)"
            R"("valor_estoque":400,"venda_7d":1,"venda_30d":2,"venda_60d":4,"venda_90d":6,"venda_12m":22,)"
            R"("dias_oportunidade_7d":0,"dias_oportunidade_30d":2,"dias_oportunidade_60d":4,)"
            R"("dias_oportunidade_90d":6,"dias_oportunidade_365d":20,"acao":"MONITORAR"})");
  // 9.99 sits just below the first row's 10, and the two rows get MONITORAR and REVISAO DE
  // SORTIMENTO. Together they pin the threshold between those two actions.
  EXPECT_EQ(Texto(v["dados"][1], "giro_30d"), "9.99");
  // The first row writes a missing group as an empty string, while this product carries its group
  // name.
  EXPECT_EQ(Texto(v["dados"][2], "grupo"), "\"PARAFUSOS\"");
}

TEST_F(GiroTest, TheChainReadsItsOwnRowsEachWithItsOwnProductBranchRow) {
  // Branch 2's saw shares the product-branch id 8590 with branch 1's hammer:
  // each consolidated row meets only its own product, once.
  Value v = GiroJson("/api/giro/parados?filial=0");
  // 8590 appears twice, once per branch, and each row shows a different product. A join on the
  // product-branch id alone would mix the saw and the hammer or double a row.
  EXPECT_EQ(Coluna(v, "dados", "id_dadospro"), (Ids{"8503", "8502", "8501", "8590", "8590", "8504"}));
  EXPECT_EQ(Coluna(v, "dados", "produto")[3], "\"SERROTE PROFISSIONAL 22\\\"\"");
  EXPECT_EQ(Coluna(v, "dados", "produto")[4], "\"MARTELO DE UNHA 27MM\"");
  // The saw's 100 ranks before the hammer's 90 although both share the id, so the order comes from
  // the stock value and the id plays no part in it.
  EXPECT_EQ(Coluna(v, "dados", "valor_estoque"), (Ids{"400", "300", "100", "100", "90", "10"}));
  // Against branch 1 alone, only muito_lentos (1 to 2) and valor_total (900 to 1000) grow. The saw
  // adds its 100 of stock value and falls in the very-slow class; parados and unidades_paradas
  // stay as they were.
  EXPECT_EQ(json::Write(v["totais"]),
            R"({"parados":2,"muito_lentos":2,"lentos":1,"sem_venda_12m":2,"em_queda":1,"unidades_paradas":46,)"
            R"("valor_total":1000})");
  // Branch 2 on its own lists only the saw, valued at 100, with its own action.
  Value b2 = GiroJson("/api/giro/parados?filial=2");
  EXPECT_EQ(Coluna(b2, "dados", "produto"), (Ids{"\"SERROTE PROFISSIONAL 22\\\"\""}));
  EXPECT_EQ(Coluna(b2, "dados", "acao"), (Ids{"\"REVISAO DE SORTIMENTO\""}));
  EXPECT_EQ(Texto(b2["totais"], "valor_total"), "100");
}

TEST_F(GiroTest, ParadosFiltersPagingAndSorting) {
  struct Caso {
    std::string query;
    Ids ids;
  };
  // min_dias=30 and min_dias=0 both let in 8505, bought 30 days ago, which the default and
  // min_dias=31 leave out. An unreadable min_dias such as abc acts like no value. A limit of 0, a
  // negative limit or 5000 all return every row, and a negative offset reads from the start.
  const std::vector<Caso> casos = {
      // Last purchase at least min_dias days ago (or never).
      {"min_dias=30", {"8503", "8502", "8501", "8590", "8505", "8504"}},
      {"min_dias=0", {"8503", "8502", "8501", "8590", "8505", "8504"}},
      {"min_dias=31", {"8503", "8502", "8501", "8590", "8504"}},
      {"min_dias=90", {"8503", "8502", "8501", "8590"}},
      {"min_dias=abc", {"8503", "8502", "8501", "8590", "8504"}},
      // Filters: section, group, barcode, search (description, section,
      // group or barcode), curve, reference month.
      {"secao=10", {"8501", "8590", "8504"}},
      {"grupo=cimento", {"8502"}},
      {"grupo=PARAF", {"8501", "8504"}},
      {"codigo=0008501", {"8501"}},
      {"busca=esmalte", {"8503"}},
      {"busca=FERRAGENS", {"8501", "8590", "8504"}},
      {"busca=parafusos", {"8501", "8504"}},
      {"busca=7890000008502", {"8502"}},
      {"curva=E", {"8501", "8590"}},
      {"data_ini=2025-05-01&data_fim=2025-05-31", {"8503", "8502", "8501", "8590", "8504"}},
      {"data_ini=2025-06-01", {}},
      {"secao=10&busca=martelo", {"8590"}},
      // Paging.
      {"limit=2", {"8503", "8502"}},
      {"limit=2&offset=2", {"8501", "8590"}},
      {"limit=2&offset=4", {"8504"}},
      {"offset=9", {}},
      {"offset=-3", {"8503", "8502", "8501", "8590", "8504"}},
      {"limit=0", {"8503", "8502", "8501", "8590", "8504"}},
      {"limit=-5", {"8503", "8502", "8501", "8590", "8504"}},
      {"limit=5000", {"8503", "8502", "8501", "8590", "8504"}},
      // Sorting: the sort-key map; ties by product-branch id.
      {"order_by=produto&order_dir=asc", {"8504", "8502", "8590", "8501", "8503"}},
      {"order_by=produto&order_dir=ASC", {"8504", "8502", "8590", "8501", "8503"}},
      {"order_by=produto", {"8503", "8501", "8590", "8502", "8504"}},
      {"order_by=custo", {"8503", "8502", "8590", "8501", "8504"}},
      {"order_by=estoque&order_dir=asc", {"8503", "8590", "8504", "8502", "8501"}},
      {"order_by=giro_30d&order_dir=asc", {"8501", "8590", "8502", "8503", "8504"}},
      {"order_by=Produto&order_dir=asc", {"8504", "8590", "8501", "8502", "8503"}},
      {"order_by=" + Enc("produto; drop table srqpro") + "&order_dir=asc", {"8504", "8590", "8501", "8502", "8503"}},
      {"order_dir=sideways", {"8503", "8502", "8501", "8590", "8504"}},
  };
  // order_by is matched with case: an unknown key, such as Produto or the text carrying SQL, falls
  // back to the stock-value order and keeps the requested direction (asc gives 8504 through 8503,
  // the default list reversed). order_dir is read without case, and an unknown value keeps the
  // default highest-first order.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.query);
    // Each query is appended after filial=1, so every case reads branch 1 only.
    Value v = GiroJson("/api/giro/parados?filial=1&" + c.query);
    // On a mismatch, the start of the answer is printed, so an error text shows up instead of a
    // bare id difference.
    EXPECT_EQ(Coluna(v, "dados", "id_dadospro"), c.ids) << v.AsString().substr(0, 300);
    // Count follows the page and not the full match: limit=2 gives Count 2 although five rows
    // match.
    EXPECT_EQ(Texto(v, "Count"), std::to_string(c.ids.size()));
  }
  // The summary counts every matching product, whatever the page.
  EXPECT_EQ(Texto(GiroJson("/api/giro/parados?filial=1&limit=1")["totais"], "valor_total"), "900");
}

// ---- ruptura -----------------------------------------------------------------------

TEST_F(GiroTest, RupturaClassifiesByCoverageAndNegativeStock) {
  // Ruptura answers in the same envelope and key order as parados.
  Value v = GiroJson("/api/giro/ruptura?filial=1");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "filial", "totais", "dados", "Count", "EndsAt"}));
  // Without inc_negativo, estoque_negativo stays 0, and total_risco 4 equals the four rows listed.
  EXPECT_EQ(json::Write(v["totais"]),
            R"({"total_risco":4,"em_ruptura":1,"estoque_negativo":0,"cobertura_7d":2,"abaixo_minimo":2,)"
            R"("sem_compra_90d":2})");
  // By coverage, lowest first; a missing coverage is -1.
  EXPECT_EQ(Coluna(v, "dados", "id_dadospro"), (Ids{"8515", "8511", "8512", "8513"}));
  // -1 sorts below every real coverage, so a product with no coverage figure comes first in the
  // default lowest-first order.
  EXPECT_EQ(Coluna(v, "dados", "cobertura_dias"), (Ids{"-1", "6.9", "7", "15"}));
  // Coverage 6.9 and -1 are CRITICO, exactly 7 is URGENTE and 15 is RISCO, so 7 is the first
  // coverage that is no longer critical.
  EXPECT_EQ(Coluna(v, "dados", "situacao"),
            (Ids{"\"CRITICO\"", "\"CRITICO\"", "\"URGENTE\"", "\"RISCO\""}));
  // delta_minimo -5 is the stock of 5 against a computed minimum of 10, the est_min_calc that
  // produto-detalhe shows for the same product.
  EXPECT_EQ(json::Write(v["dados"][1]),
            R"({"id_dadospro":8511,"cod_pro":"7890000008511","produto":"CIMENTO CP II-F 32 50KG",)"
            R"("secao":"CIMENTOS E ARGAMASSAS","grupo":"CIMENTO CP II","curva":"A","giro_30d":40,"giro_12m":36,)"
            R"("estoque":5,"cobertura_dias":6.9,"delta_minimo":-5,"venda_7d":9.5,"venda_30d":40,"venda_60d":82,)"
            R"("venda_90d":118,"venda_12m":430,"dias_oportunidade_7d":0,"dias_oportunidade_30d":0,)"
            R"("dias_oportunidade_60d":1,"dias_oportunidade_90d":2,"dias_oportunidade_365d":9,"situacao":"CRITICO"})");

  // Negative stock only when asked for: critical whatever its coverage (20).
  Value n = GiroJson("/api/giro/ruptura?filial=1&inc_negativo=1");
  // 8514 comes last because its coverage of 20 is the highest, even though it is classified
  // critical.
  EXPECT_EQ(Coluna(n, "dados", "id_dadospro"), (Ids{"8515", "8511", "8512", "8513", "8514"}));
  EXPECT_EQ(Coluna(n, "dados", "situacao")[4], "\"CRITICO\"");
  // Its stock of -2 is what makes it count under estoque_negativo.
  EXPECT_EQ(Coluna(n, "dados", "estoque")[4], "-2");
  // Adding 8514 raises total_risco, estoque_negativo and abaixo_minimo by one each; em_ruptura,
  // cobertura_7d and sem_compra_90d do not move.
  EXPECT_EQ(json::Write(n["totais"]),
            R"({"total_risco":5,"em_ruptura":1,"estoque_negativo":1,"cobertura_7d":2,"abaixo_minimo":3,)"
            R"("sem_compra_90d":2})");
  // The direction is read without case. Descending coverage puts the -1 of 8515 last.
  for (const std::string d : {"DESC", "desc", "Desc"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(Coluna(GiroJson("/api/giro/ruptura?filial=1&order_dir=" + d), "dados", "id_dadospro"),
              (Ids{"8513", "8512", "8511", "8515"}));
  }
  // Sorting by delta_minimo, highest first, gives an order that differs from the coverage order.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/ruptura?filial=1&order_by=delta_minimo&order_dir=desc"), "dados",
                   "id_dadospro"),
            (Ids{"8513", "8512", "8515", "8511"}));
  // The chain with negative stock included lists the same ids, in the same order, as branch 1.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/ruptura?filial=0&inc_negativo=1"), "dados", "id_dadospro"),
            (Ids{"8515", "8511", "8512", "8513", "8514"}));
}

TEST_F(GiroTest, RupturaOfOneSupplier) {
  struct Caso {
    std::string query;
    Ids ids;
  };
  // The cement supplier: the cement CP II (current link), the mortar (old
  // link) and the lime (current, negative stock).
  const std::vector<Caso> casos = {
      {"", {"8511"}},
      {"&inc_historico=1", {"8511", "8512"}},
      {"&inc_negativo=1", {"8511", "8514"}},
      {"&inc_historico=1&inc_negativo=1", {"8511", "8512", "8514"}},
  };
  // Only the current supplier link counts by default. inc_historico adds the mortar through its
  // old link, inc_negativo adds the lime with negative stock, and each flag works on its own.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.query);
    // for_filial is the supplier's branch key and is sent apart from filial, the branch being
    // analysed.
    Value v = GiroJson("/api/giro/ruptura-fornecedor?filial=1&fornecedor=8501&for_filial=1" + c.query);
    // This route adds fornecedor to the envelope, between filial and totais.
    EXPECT_EQ(Keys(v),
              (std::vector<std::string>{"StartsAt", "filial", "fornecedor", "totais", "dados", "Count", "EndsAt"}));
    EXPECT_EQ(Texto(v, "fornecedor"), "8501");
    EXPECT_EQ(Coluna(v, "dados", "id_dadospro"), c.ids);
    // total_risco follows the row count in every case.
    EXPECT_EQ(Texto(v["totais"], "total_risco"), std::to_string(c.ids.size()));
  }
  Value v = GiroJson("/api/giro/ruptura-fornecedor?filial=1&fornecedor=8502&for_filial=1");
  ASSERT_EQ(v["dados"].Size(), 1u);
  const std::vector<std::string> chaves = Keys(v["dados"][0]);
  // Rows of this route carry cod_filial as their second key, which the plain ruptura rows do not
  // have.
  EXPECT_EQ(std::vector<std::string>(chaves.begin(), chaves.begin() + 3),
            (std::vector<std::string>{"id_dadospro", "cod_filial", "cod_pro"}));
  EXPECT_EQ(Texto(v["dados"][0], "cod_filial"), "1");
  EXPECT_EQ(Texto(v["dados"][0], "situacao"), "\"RISCO\"");
  // Both supplier keys are required, after the branch.
  for (const std::string q : {"filial=1&fornecedor=12", "filial=1&for_filial=1", "filial=1&fornecedor=0&for_filial=1"}) {
    SCOPED_TRACE(q);
    // A fornecedor of 0 is refused like a missing one, and the error answer keeps StartsAt and
    // EndsAt around ERRO.
    Value e = GiroJson("/api/giro/ruptura-fornecedor?" + q);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"StartsAt", "ERRO", "EndsAt"}));
    EXPECT_EQ(e["ERRO"].AsString(), "fornecedor e for_filial sao obrigatorios");
  }
  // With the branch missing as well as for_filial, the branch error is the one answered, so filial
  // is checked first.
  EXPECT_EQ(GiroJson("/api/giro/ruptura-fornecedor?fornecedor=12")["ERRO"].AsString(),
            "filial obrigatorio (0 = consolidado)");
}

// ---- perda -------------------------------------------------------------------------

TEST_F(GiroTest, PerdaSumsTheRollingLossesAtCost) {
  // Losses are valued at cost. 8521 alone gives 2 of the 3.5 units and 20 of the 24 in value over
  // 30 days, and 120 of the 151.5 in value over 12 months. perda_critica and perda_alta count one
  // product each.
  Value v = GiroJson("/api/giro/perda?filial=1");
  EXPECT_EQ(json::Write(v["totais"]),
            R"({"produtos_perda":4,"perda_30d_un":3.5,"perda_12m_un":21,"valor_perda_30d":24,)"
            R"("valor_perda_12m":151.5,"perda_critica":1,"perda_alta":1,"perc_perda_desc":100})");
  // The default order is not by perc_perda, where 0 would come before 0.5, nor by valor_perda_30d,
  // whose order appears below.
  EXPECT_EQ(Coluna(v, "dados", "id_dadospro"), (Ids{"8521", "8522", "8524", "8523"}));
  EXPECT_EQ(Coluna(v, "dados", "perc_perda"), (Ids{"12", "5", "0", "0.5"}));
  EXPECT_EQ(Coluna(v, "dados", "curva"), (Ids{"\"C\"", "\"C\"", "\"E\"", "\"B\""}));
  // perc_perda 12 is perda_12m 12 over venda_12m 100, as a percentage.
  EXPECT_EQ(json::Write(v["dados"][0]),
            R"({"id_dadospro":8521,"cod_pro":"7890000008521","produto":"TINTA ACR\u00CDLICA GELO 18L",)"
            R"("secao":"TINTAS","grupo":"","curva":"C","giro_30d":5,"perda_30d":2,"perda_12m":12,)"
            R"("valor_perda_30d":20,"valor_perda_12m":120,"venda_7d":2,"venda_30d":5,"venda_60d":11,)"
            R"("venda_90d":20,"venda_12m":100,"perc_perda":12,"dias_oportunidade_7d":0,)"
            R"("dias_oportunidade_30d":0,"dias_oportunidade_60d":0,"dias_oportunidade_90d":0,)"
            R"("dias_oportunidade_365d":0})");
  // Ascending by percentage gives 0, 0.5, 5 and 12.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/perda?filial=1&order_by=perc_perda&order_dir=asc"), "dados", "id_dadospro"),
            (Ids{"8524", "8523", "8522", "8521"}));
  // With no order_dir, the rows run highest first.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/perda?filial=1&order_by=valor_perda_30d"), "dados", "id_dadospro"),
            (Ids{"8521", "8523", "8524", "8522"}));
}

TEST_F(GiroTest, PerdaPeriodoAggregatesTheRecordedLossesOfTheRange) {
  // The period route echoes data_ini and data_fim in the envelope, as strings, between filial and
  // totais.
  Value v = GiroJson("/api/giro/perda-periodo?filial=1&data_ini=2025-03-01&data_fim=2025-03-31");
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "filial", "data_ini", "data_fim", "totais", "dados",
                                               "Count", "EndsAt"}));
  EXPECT_EQ(Texto(v, "data_ini"), "\"2025-03-01\"");
  // The totals add up the rows: 3 + 5 units and 30 + 20 at cost. ocorrencias 2 shows that 8521's
  // two recorded losses in March are summed into one row.
  EXPECT_EQ(json::Write(v["totais"]), R"({"produtos_perda":2,"perda_periodo_un":8,"valor_perda_periodo":50})");
  EXPECT_EQ(json::Write(v["dados"]),
            R"([{"id_dadospro":8521,"cod_pro":"7890000008521","produto":"TINTA ACR\u00CDLICA GELO 18L",)"
            R"("secao":"TINTAS","grupo":"","curva":"C","perda_un":3,"valor_perda":30,"ocorrencias":2},)"
            R"({"id_dadospro":8522,"cod_pro":"7890000008522","produto":"MASSA CORRIDA PVA 25KG","secao":"TINTAS",)"
            R"("grupo":"","curva":"C","perda_un":5,"valor_perda":20,"ocorrencias":1}])");
  // Every branch: the saw's loss in branch 2 is the saw's (not also the hammer's).
  Value c = GiroJson("/api/giro/perda-periodo?filial=0&data_ini=2025-03-01&data_fim=2025-03-31");
  // Against branch 1, the chain adds one product, one unit and 50 at cost, all of it the saw's.
  EXPECT_EQ(json::Write(c["totais"]), R"({"produtos_perda":3,"perda_periodo_un":9,"valor_perda_periodo":100})");
  // The saw's 50 leads, then 30 and 20, so in both answers the rows run from the highest loss
  // value down.
  EXPECT_EQ(Coluna(c, "dados", "produto"),
            (Ids{"\"SERROTE PROFISSIONAL 22\\\"\"", "\"TINTA ACR\\u00CDLICA GELO 18L\"", "\"MASSA CORRIDA PVA 25KG\""}));
  // The chain row carries the saw's own curve, D.
  EXPECT_EQ(Coluna(c, "dados", "curva"), (Ids{"\"D\"", "\"C\"", "\"C\""}));
  // Widening the range through April lifts 8522's 5 units to 6. Ascending by perda_un, the rows
  // then read 3 and 6.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/perda-periodo?filial=1&data_ini=2025-03-01&data_fim=2025-04-30&order_by="
                            "perda_un&order_dir=asc"),
                   "dados", "perda_un"),
            (Ids{"3", "6"}));
  // Sorting by ocorrencias in the default direction puts 8521's 2 before 8522's 1.
  EXPECT_EQ(Coluna(GiroJson("/api/giro/perda-periodo?filial=1&data_ini=2025-03-01&data_fim=2025-03-31&order_by="
                            "ocorrencias"),
                   "dados", "ocorrencias"),
            (Ids{"2", "1"}));
  // A missing data_fim, a missing data_ini or both missing give the same error.
  for (const std::string q : {"filial=1&data_ini=2025-03-01", "filial=1&data_fim=2025-03-31", "filial=1"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(GiroJson("/api/giro/perda-periodo?" + q)["ERRO"].AsString(), "data_ini e data_fim sao obrigatorios");
  }
}

// ---- what every analysis shares ------------------------------------------------------

TEST_F(GiroTest, SummariesOverNoRowsAreZero) {
  // Each request matches nothing: a future date, a branch with no rows, branch 2 with no rolling
  // losses, or a future range. perc_perda_desc still reads 100 when there is nothing to count.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"/api/giro/parados?filial=1&data_ini=2030-01-01",
       R"({"parados":0,"muito_lentos":0,"lentos":0,"sem_venda_12m":0,"em_queda":0,"unidades_paradas":0,)"
       R"("valor_total":0})"},
      {"/api/giro/ruptura?filial=9",
       R"({"total_risco":0,"em_ruptura":0,"estoque_negativo":0,"cobertura_7d":0,"abaixo_minimo":0,)"
       R"("sem_compra_90d":0})"},
      {"/api/giro/perda?filial=2",
       R"({"produtos_perda":0,"perda_30d_un":0,"perda_12m_un":0,"valor_perda_30d":0,"valor_perda_12m":0,)"
       R"("perda_critica":0,"perda_alta":0,"perc_perda_desc":100})"},
      {"/api/giro/perda-periodo?filial=0&data_ini=2030-01-01&data_fim=2030-12-31",
       R"({"produtos_perda":0,"perda_periodo_un":0,"valor_perda_periodo":0})"},
  };
  for (const auto& [path, totais] : casos) {
    SCOPED_TRACE(path);
    Value v = GiroJson(path);
    EXPECT_EQ(json::Write(v["totais"]), totais);
    // An empty result is still written, as [] with Count 0; neither key is left out.
    EXPECT_EQ(Texto(v, "dados"), "[]");
    EXPECT_EQ(Texto(v, "Count"), "0");
  }
}

TEST_F(GiroTest, ParameterErrorsAndFailureAnswers) {
  // Every list route refuses a missing, negative or non-numeric filial with the same text. This
  // includes ruptura-fornecedor, whose supplier keys are checked only after the branch.
  for (const std::string rota : {"parados", "ruptura", "ruptura-fornecedor", "perda", "perda-periodo"}) {
    for (const std::string q : {"", "?filial=-1", "?filial=um"}) {
      SCOPED_TRACE(rota + q);
      Value v = GiroJson("/api/giro/" + rota + q);
      EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "ERRO", "EndsAt"}));
      EXPECT_EQ(v["ERRO"].AsString(), "filial obrigatorio (0 = consolidado)");
    }
  }
  // A sort key whose column the route does not select, a date the database
  // cannot read: the route's error answer, without envelope.
  const std::vector<std::pair<std::string, std::string>> falhas = {
      {"/api/giro/perda?filial=1&order_by=ocorrencias", "GetGiroPerda: "},
      {"/api/giro/parados?filial=1&order_by=cobertura_dias", "GetGiroParados: "},
      {"/api/giro/ruptura?filial=1&data_ini=31/31/2025", "GetGiroRuptura: "},
      {"/api/giro/perda-periodo?filial=1&data_ini=ontem&data_fim=hoje", "GetGiroPerdaPeriodo: "},
  };
  // These failures keep status 200, so a caller has to look for the ERRO key; the status alone
  // does not show the failure.
  for (const auto& [path, prefixo] : falhas) {
    SCOPED_TRACE(path);
    HttpResult r = Giro(path);
    EXPECT_EQ(r.status, 200);
    Value v = Json(r);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"ERRO"}));
    // rfind from position 0 can only match at the very start, so this checks that the error begins
    // with the handler's prefix. The full text is printed on a mismatch.
    EXPECT_EQ(v["ERRO"].AsString().rfind(prefixo, 0), 0u) << v["ERRO"].AsString();
  }
  // The session goes on after a failure.
  EXPECT_EQ(Texto(GiroJson("/api/giro/perda?filial=1"), "Count"), "4");
}

// The first request opens a dtsessionid session. Later pages sent with that cookie read the rows
// the first page saw, not the current table.
TEST_F(GiroTest, LaterPagesReadTheSnapshotOfTheFirstPage) {
  // cookie is taken by reference, so the first call can store the session id for the calls after
  // it.
  auto pagina = [](const std::string& query, std::string& cookie) {
    std::vector<std::pair<std::string, std::string>> h;
    if (!cookie.empty()) h.emplace_back("Cookie", "dtsessionid=" + cookie);
    HttpResult r = Giro("/api/giro/parados?filial=1&limit=2&" + query, h);
    // Only the first reply's cookie is kept. Later replies are read with the same session.
    if (cookie.empty()) cookie = r.Cookie("dtsessionid");
    return Coluna(Json(r), "dados", "id_dadospro");
  };
  std::string cookie;
  EXPECT_EQ(pagina("offset=0", cookie), (Ids{"8503", "8502"}));
  ASSERT_FALSE(cookie.empty());
  // The nut's stock grows to 1000 (2,500.00 at cost): first of the list.
  Exec({"UPDATE CONS_GIRO_ATUAL SET ESTOQUE_ATUAL = 1000 WHERE FILIAL = 1 AND ID_DADOSPRO = 8501"});
  EXPECT_EQ(pagina("offset=2", cookie), (Ids{"8501", "8590"}));  // still the first page's view
  EXPECT_EQ(pagina("offset=0", cookie), (Ids{"8501", "8503"}));  // a first page sees the change
  // Puts back the seeded 40 units and commits, because the whole suite shares one database.
  Exec({"UPDATE CONS_GIRO_ATUAL SET ESTOQUE_ATUAL = 40 WHERE FILIAL = 1 AND ID_DADOSPRO = 8501"});
}

}  // namespace
}  // namespace tessaro

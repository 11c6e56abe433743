// The arithmetic and the grouping of the budget listing and the conversion
// into orders, apart from the database.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "routes/vendas/parcelas.h"
#include "routes/vendas/pos_venda.h"
#include "web/json/json.h"

namespace tessaro::routes::vendas {
namespace {

using json::Value;

// Only an optional minus, digits, and at most one decimal comma are read, with surrounding spaces
// trimmed and the decimals kept as written; thousands dots, a decimal point, letters, a currency
// sign, or no digits give no value.
TEST(PosVenda, FreightTextReadsOnlyNumbersOfTheProgramsFormat) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"12,50", "12.50"},  {" 12,5 ", "12.5"}, {"5", "5"},        {"-3,25", "-3.25"}, {"0", "0"},
      {"1.234,50", {}},    {"12.50", {}},      {"", {}},          {"  ", {}},         {"1,2,3", {}},
      {"12a", {}},         {",", {}},          {"R$ 10,00", {}},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(NumeroBr(texto), esperado) << "'" << texto << "'";
}

// TotalItem is valorLiq x qtd + descRat, rounded to four decimals with ties to even.
TEST(PosVenda, ItemTotalRoundsTheProductTiesToEvenAndIsWrittenAsANumber) {
  struct Caso {
    std::string valorLiq, qtd, descRat;  // as the listing casts them: 2, 3 and 2 decimals
    std::string total;                   // the JSON token of the answer
  };
  const std::vector<Caso> casos = {
      {"12.50", "2", "0", "25"},           // 12.50 x 2
      {"12.50", "2", "1.50", "26.5"},      // + 1.50 apportioned
      {"19.99", "1.5", "0", "29.985"},
      {"12.34", "1.235", "0", "15.2399"},  // 15.23990
      {"0.15", "0.001", "0", "0.0002"},    // 0.00015: tie, up to even
      {"0.25", "0.001", "0", "0.0002"},    // 0.00025: tie, down to even
      {"0.35", "0.001", "0", "0.0004"},    // 0.00035: tie, up to even
      {"-0.15", "0.001", "0", "-0.0002"},  // -0.00015: tie to even
      {"3.33", "3.333", "0", "11.0989"},   // 11.09889
      {"3.33", "1.5", "0", "4.995"},
      {"0", "0", "-1", "-1"},
      {"0.01", "0.001", "0", "0"},         // 0.00001 rounds to nothing
  };
  for (const Caso& c : casos) {
    const Money total = TotalItem(*Money::Parse(c.valorLiq), *Money::Parse(c.qtd), *Money::Parse(c.descRat));
    // Going through a double and the JSON writer drops trailing zeros, so 25.0000 is expected as
    // the token "25".
    EXPECT_EQ(json::Write(Value::Double(total.ToDouble())), c.total)
        << c.valorLiq << " x " << c.qtd << " + " << c.descRat;
  }
  // A product too large to hold throws, and so does a sum that passes INT64_MAX raw.
  EXPECT_ANY_THROW(TotalItem(Money::Units(9'000'000'000'000), Money::Units(1000), Money()));
  EXPECT_ANY_THROW(TotalItem(Money::FromRaw(INT64_MAX), Money::Units(1), Money::Units(1)));
}

// Rows are grouped by the pair of budget id and branch, keeping the order in which each pair is
// first seen.
TEST(PosVenda, RowsOfOneBudgetGroupInFirstSeenOrderWhereverTheyStand) {
  Agrupamento g;
  int cabecalhos = 0;
  // Builds the header lazily and counts how many times it is made, which shows it is built once
  // per new group.
  auto cabecalho = [&](std::int64_t id, std::int64_t filial) {
    return [&cabecalhos, id, filial] {
      ++cabecalhos;
      Value o = Value::Object();
      o.Add("ID_ORCA", Value::Int(id));
      o.Add("COD_FILIAL", Value::Int(filial));
      return o;
    };
  };
  auto item = [](std::int64_t id) {
    Value i = Value::Object();
    i.Add("ID_PRODORCA", Value::Int(id));
    return i;
  };
  // Budget 7 of branch 1 and budget 7 of branch 2 are different budgets.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> linhas = {
      {9, 1, 91}, {7, 1, 71}, {9, 1, 92}, {7, 2, 721}, {7, 1, 72}, {9, 1, 93}};
  for (const auto& [id, filial, prod] : linhas) g.Adiciona({id, filial}, cabecalho(id, filial), item(prod));
  // Six rows make three groups, so three headers are built.
  EXPECT_EQ(g.Quantidade(), 3u);
  EXPECT_EQ(cabecalhos, 3);
  // Lista is called on an rvalue; each header gets NUMERO_ITENS and ITENS_ORCAMENTO appended after
  // its own fields.
  const Value lista = std::move(g).Lista();
  const std::string esperado =
      R"([{"ID_ORCA":9,"COD_FILIAL":1,"NUMERO_ITENS":3,"ITENS_ORCAMENTO":[{"ID_PRODORCA":91},{"ID_PRODORCA":92},)"
      R"({"ID_PRODORCA":93}]},{"ID_ORCA":7,"COD_FILIAL":1,"NUMERO_ITENS":2,"ITENS_ORCAMENTO":[{"ID_PRODORCA":71},)"
      R"({"ID_PRODORCA":72}]},{"ID_ORCA":7,"COD_FILIAL":2,"NUMERO_ITENS":1,"ITENS_ORCAMENTO":[{"ID_PRODORCA":721}]}])";
  EXPECT_EQ(json::Write(lista), esperado);
}

// Each installment is total / n rounded to two decimals, half away from zero, and the last takes
// the remainder; for example, 200 / 6 gives 33.33 five times, which is 166.65, leaving 33.35.
TEST(PosVenda, InstallmentsAddUpWithTheLastTakingTheDifference) {
  struct Caso {
    std::string total;
    int n;
    std::vector<std::string> parcelas;
  };
  const std::vector<Caso> casos = {
      {"100", 3, {"33.33", "33.33", "33.34"}},
      {"100", 1, {"100.00"}},
      {"10", 4, {"2.50", "2.50", "2.50", "2.50"}},
      {"0.05", 2, {"0.03", "0.02"}},  // 0.025 rounds half away from zero
      {"200", 6, {"33.33", "33.33", "33.33", "33.33", "33.33", "33.35"}},
      {"107.8", 2, {"53.90", "53.90"}},
      {"-10", 3, {"-3.33", "-3.33", "-3.34"}},
      {"0", 2, {"0.00", "0.00"}},
  };
  for (const Caso& c : casos) {
    std::vector<std::string> obtidas;
    for (Money m : DivideParcelas(*Money::Parse(c.total), c.n)) obtidas.push_back(m.Text(2));
    EXPECT_EQ(obtidas, c.parcelas) << c.total << " in " << c.n;
  }
  // Zero installments give an empty list.
  EXPECT_TRUE(DivideParcelas(Money::Units(10), 0).empty());
}

// SomaDias adds calendar days, and a negative count goes back: 2026-01-31 + 30 crosses a 28-day
// February to March 2.
TEST(PosVenda, DueDatesCrossMonthsYearsAndLeapDays) {
  struct Caso {
    util::Date data;
    std::int64_t dias;
    util::Date esperado;
  };
  const std::vector<Caso> casos = {
      {{2026, 1, 31}, 30, {2026, 3, 2}},   {{2024, 2, 28}, 1, {2024, 2, 29}}, {{2025, 12, 15}, 30, {2026, 1, 14}},
      {{2026, 3, 1}, -1, {2026, 2, 28}},   {{2026, 5, 10}, 0, {2026, 5, 10}}, {{2026, 1, 1}, 365, {2027, 1, 1}},
  };
  for (const Caso& c : casos) {
    const util::Date d = SomaDias(c.data, c.dias);
    EXPECT_EQ((std::vector<int>{d.year, d.month, d.day}),
              (std::vector<int>{c.esperado.year, c.esperado.month, c.esperado.day}))
        << c.dias;
  }
}

}  // namespace
}  // namespace tessaro::routes::vendas

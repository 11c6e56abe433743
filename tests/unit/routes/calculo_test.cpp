/*
 * Tests the sales arithmetic: doubles become Money counted in ten-thousandths with a range check,
 * sums and differences are checked, header freight is apportioned among items, and item taxes,
 * unit discounts and collector item values are derived. Every out-of-range result throws
 * ValorForaDaFaixa. Freight is shared through a RateioFrete whose Parte is called once per
 * element, in order; the last element takes the remainder, so the shares add up to the freight
 * exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "routes/vendas/calculo.h"

namespace tessaro::routes::vendas {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CalculoVendas, AmountsBecomeTenThousandthsOrAreRefused) {
  struct Caso {
    double valor;
    std::optional<std::int64_t> raw;  // nothing: out of range
  };
  // Exact halves round to even, so 0.03125 gives 312 and 0.09375 gives 938. The range ends at
  // int64: 9.2e14 becomes 9.2e18 raw and fits, while 9.3e14 would need 9.3e18 and is refused.
  const std::vector<Caso> casos = {
      {10, 100000},
      {3.33333, 33333},
      {-2.5, -25000},
      {0.03125, 312},  // 312.5: ties to even
      {0.09375, 938},  // 937.5: ties to even
      {-0.03125, -312},
      {9.2e14, 9200000000000000000},
      {9.3e14, std::nullopt},
      {-9.3e14, std::nullopt},
      {1e300, std::nullopt},
      {kNaN, std::nullopt},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    if (c.raw)
      EXPECT_EQ(EmDecimosMilesimos(c.valor, "X").Raw(), *c.raw);
    else
      EXPECT_THROW(EmDecimosMilesimos(c.valor, "X"), ValorForaDaFaixa);
  }
  try {
    EmDecimosMilesimos(1e20, "VALOR_FRETE");
    ADD_FAILURE();
  } catch (const ValorForaDaFaixa& e) {
    EXPECT_NE(std::string(e.what()).find("VALOR_FRETE"), std::string::npos) << e.what();
  }
}

TEST(CalculoVendas, SumsAndDifferencesDoNotWrapAround) {
  const Money maximo = Money::FromRaw(std::numeric_limits<std::int64_t>::max());
  const Money minimo = Money::FromRaw(std::numeric_limits<std::int64_t>::min());
  // Units(2) is 20000 raw and Cents(50) is 5000, so the sum is Cents(250) and the difference
  // Cents(150).
  EXPECT_EQ(Soma(Money::Units(2), Money::Cents(50), "T"), Money::Cents(250));
  EXPECT_EQ(Diferenca(Money::Units(2), Money::Cents(50), "T"), Money::Cents(150));
  EXPECT_THROW(Soma(maximo, Money::FromRaw(1), "T"), ValorForaDaFaixa);
  EXPECT_THROW(Diferenca(minimo, Money::FromRaw(1), "T"), ValorForaDaFaixa);
  // One minus the minimum would be one past the maximum.
  EXPECT_THROW(Diferenca(Money::FromRaw(1), minimo, "T"), ValorForaDaFaixa);
}

// The shares of every element, in order; nothing for an element without price
// or quantity.
struct Elemento {
  std::optional<double> valorLiq, qtd;
};

std::vector<Money> Reparte(const Frete& frete, const std::vector<Elemento>& elementos) {
  // Shares are requested in index order because the last call takes the remainder.
  RateioFrete rateio(frete, elementos.size());
  std::vector<Money> partes;
  for (std::size_t i = 0; i < elementos.size(); ++i)
    partes.push_back(rateio.Parte(i, elementos[i].valorLiq, elementos[i].qtd));
  return partes;
}

TEST(CalculoVendas, FreightIsSharedByValueAndTheLastTakesTheRest) {
  struct Caso {
    std::string nome;
    std::optional<double> frete, total, desconto;
    std::vector<Elemento> elementos;
    double cabecalho;
    std::vector<std::int64_t> partes;  // in 1/10000
  };
  // The base is total minus freight plus discount, and each element weighs price times quantity.
  // In "odd cents", 2.33 is spread over 27.82: 23.31 gets 1.9523, 1.01 gets 0.0846, and the last
  // gets 2.3300 − 1.9523 − 0.0846 = 0.2931. A missing, negative or baseless freight is not shared.
  const std::vector<Caso> casos = {
      {"30/30/40 over 10", 10, 110, 0, {{10, 3}, {15, 2}, {12.5, 3.2}}, 10, {30000, 30000, 40000}},
      {"thirds", 10, 40, 0, {{10, 1}, {10, 1}, {10, 1}}, 10, {33333, 33333, 33334}},
      {"odd cents", 2.33, 30.15, 0, {{7.77, 3}, {1.01, 1}, {0.5, 7}}, 2.33, {19523, 846, 2931}},
      {"discount counts as goods", 10, 90, 20, {{50, 1}, {50, 1}}, 10, {50000, 50000}},
      {"an element without values gets nothing", 10, 40, 0, {{10, 1}, {std::nullopt, 1}, {10, 1}}, 10,
       {33333, 0, 66667}},
      {"no freight", std::nullopt, 60, 0, {{10, 3}, {15, 2}}, 0, {0, 0}},
      {"negative freight is not shared", -5, 60, 0, {{10, 3}, {15, 2}}, -5, {0, 0}},
      {"nothing to share over", 10, 10, 0, {{10, 1}}, 0, {0}},
      {"no items", 10, 110, 0, {}, 10, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Frete frete = PreparaFrete(c.frete, c.total, c.desconto);
    EXPECT_EQ(frete.cabecalho, c.cabecalho);
    const std::vector<Money> partes = Reparte(frete, c.elementos);
    std::vector<std::int64_t> raws;
    Money soma;
    for (Money p : partes) {
      raws.push_back(p.Raw());
      soma += p;
    }
    EXPECT_EQ(raws, c.partes);
    // The exact sum is checked only when there is a positive freight to share.
    if (!c.partes.empty() && frete.total > Money()) {
      EXPECT_EQ(soma, frete.total);
    }
  }
}

TEST(CalculoVendas, FreightOutOfRangeIsRefused) {
  // A freight of 10 over goods declared as 0.001: the ratio is 10000, and an
  // item of 1e9 x 1000 would take a share far beyond any amount.
  const Frete frete = PreparaFrete(10, 10.001, 0);
  // 1e9 × 1000 × 10000 is 1e16 in money, or 1e20 raw, which is beyond int64.
  EXPECT_THROW(Reparte(frete, {{1e9, 1000}, {1, 1}}), ValorForaDaFaixa);
  EXPECT_THROW(PreparaFrete(1e16, 110, 0), ValorForaDaFaixa);
  EXPECT_THROW(PreparaFrete(kNaN, 110, 0), ValorForaDaFaixa);
  // A negative share makes the rest grow past the range.
  RateioFrete rateio(Frete{1, Money::FromRaw(std::numeric_limits<std::int64_t>::max() - 10), -1}, 3);
  EXPECT_THROW(rateio.Parte(0, 1e6, 1), ValorForaDaFaixa);
}

TEST(CalculoVendas, ItemTaxesFollowTheRatesWithoutRounding) {
  // 3 x 10.00 with a freight share of 5.00: goods 35.00.
  const Aliquotas completa{18, 60, 100, 1.65, 100, 7.6};
  struct Caso {
    std::string nome;
    Aliquotas aliquotas;
    bool icmsForaDaBase;
    Impostos esperado;
  };
  const std::vector<Caso> casos = {
      {"ICMS inside the PIS and COFINS base", completa, false, {21, 3.78, 35, 0.5775, 35, 2.66}},
      {"ICMS out of the base", completa, true, {21, 3.78, 31.22, 0.51513, 31.22, 2.37272}},
      {"no ICMS base", {18, std::nullopt, 100, 1.65, 100, 7.6}, false,
       {std::nullopt, std::nullopt, 35, 0.5775, 35, 2.66}},
      {"no ICMS rate, taken out as 0", {std::nullopt, 60, 100, 1.65, 50, std::nullopt}, true,
       {21, std::nullopt, 35, 0.5775, 17.5, std::nullopt}},
  };
  auto igual = [](const std::optional<double>& a, const std::optional<double>& b) {
    // Two values are equal when both are absent, or when both are present and within 1e-9.
    return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) < 1e-9);
  };
  // With ICMS taken out, the PIS and COFINS bases become 35 − 3.78 = 31.22; a missing percent or
  // rate leaves its figures empty.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Impostos r = CalculaImpostos(10, 3, Money::Units(5), 0, c.aliquotas, c.icmsForaDaBase);
    const Impostos& e = c.esperado;
    EXPECT_TRUE(igual(r.valorBaseIcms, e.valorBaseIcms));
    EXPECT_TRUE(igual(r.valorIcms, e.valorIcms));
    EXPECT_TRUE(igual(r.valorBcPis, e.valorBcPis));
    EXPECT_TRUE(igual(r.valorPis, e.valorPis));
    EXPECT_TRUE(igual(r.valorBcCofins, e.valorBcCofins));
    EXPECT_TRUE(igual(r.valorCofins, e.valorCofins));
  }
  // The apportioned discount leaves the goods; the figures keep every digit.
  const Impostos r = CalculaImpostos(3.3333, 1, Money::FromRaw(1), 0.5, completa, false);
  // A share of 0.0001 is added and the discount is subtracted, with no rounding at any step.
  EXPECT_EQ(*r.valorBaseIcms, (3.3333 * 1 + 0.0001 - 0.5) * 60 / 100);
  EXPECT_EQ(*r.valorIcms, *r.valorBaseIcms * 18 / 100);
}

TEST(CalculoVendas, UnitDiscountAndCollectorItems) {
  // In these cases the result is (first − second) × third: (12.34 − 10) × 2 = 4.68, or raw 46800.
  EXPECT_EQ(DescontoUnitario(11, 10, 3), Money::Units(3));
  EXPECT_EQ(DescontoUnitario(12.34, 10, 2), Money::FromRaw(46800));
  EXPECT_THROW(DescontoUnitario(1e12, 0, 1e6), ValorForaDaFaixa);

  struct Caso {
    double preco, qtd;
    std::optional<std::int64_t> raw;
  };
  const std::vector<Caso> casos = {
      {3.333, 3, 100000},  // 9.999 -> 10.00
      {7.125, 1, 71300},   // half away from zero
      {2.675, 1, 26800},   // on its printed digits
      {-1.235, 1, -12400},
      {1e9, 1e9, std::nullopt},
      {1e300, 1e300, std::nullopt},
  };
  // The product is rounded to cents, with halves going away from zero: 3.333 × 3 = 9.999 gives
  // 10.00. A product of 1e18 is refused.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.preco) + " x " + std::to_string(c.qtd));
    if (c.raw)
      EXPECT_EQ(ValorItemColeta(c.preco, c.qtd).Raw(), *c.raw);
    else
      EXPECT_THROW(ValorItemColeta(c.preco, c.qtd), ValorForaDaFaixa);
  }
}

}  // namespace
}  // namespace tessaro::routes::vendas

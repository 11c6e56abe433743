#pragma once
// The arithmetic of the sales documents, apart from the database: amounts in
// fixed point (units of 1/10000), the freight shared over a budget's items,
// an item's ICMS, PIS and COFINS figures and the collector's budget total.
//
// Every conversion of an amount into fixed point is range-checked: a value
// that is not finite or does not fit 64 bits of 1/10000 throws
// ValorForaDaFaixa, and the route refuses the whole document.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "fiscal/money.h"

namespace tessaro::routes::vendas {

using fiscal::Money;

class ValorForaDaFaixa : public std::range_error {
 public:
  using std::range_error::range_error;
};

// `valor` to the nearest 1/10000, ties to even. `nome` names the value in the
// error's message.
Money EmDecimosMilesimos(double valor, const std::string& nome);
// Sums and differences that cannot wrap around.
Money Soma(Money a, Money b, const std::string& nome);
Money Diferenca(Money a, Money b, const std::string& nome);

// ---- freight ----------------------------------------------------------------------

// The budget's freight, ready to be shared over its items.
struct Frete {
  double cabecalho = 0;  // the header's VALOR_FRETE
  Money total;           // F: the freight in fixed point (nothing to share when 0 or less)
  double razao = 0;      // F / (TOTAL_NT x 10000 - F + DESCONTO_NT x 10000), in floating point
};

// The header's freight from the body's "VALOR_FRETE", "TOTAL_NT" and
// "DESCONTO_NT" (unset ones count as absent or 0). The ratio is the freight
// against the goods before discount; when that is 0 there is nothing to share
// the freight over and the budget has no freight at all.
Frete PreparaFrete(std::optional<double> valorFrete, std::optional<double> totalNt,
                   std::optional<double> descontoNt);

// Shares the freight over the elements of a budget, in order: each element
// gets its value times the ratio, rounded to 1/10000, and the last element
// (by position, counted over all elements) gets what is left, so the shares
// add up to the header's freight exactly.
class RateioFrete {
 public:
  RateioFrete(const Frete& frete, std::size_t elementos) : frete_(frete), elementos_(elementos), resto_(frete.total) {}

  // The share of element `indice` (from 0), given its net price and quantity
  // (an element without them gets nothing unless it is the last).
  Money Parte(std::size_t indice, std::optional<double> valorLiq, std::optional<double> qtd);

 private:
  Frete frete_;
  std::size_t elementos_;
  Money resto_;  // R: what is left to share
};

// ---- an item's taxes --------------------------------------------------------------

// The product's rates as its tax row gives them (unset: the row lacks it).
struct Aliquotas {
  std::optional<double> icms;        // ALIQUOTA
  std::optional<double> baseIcms;    // BASE_CALCULO, percentage of the goods
  std::optional<double> basePis;     // base_PIS
  std::optional<double> aliqPis;     // aliquota_PIS
  std::optional<double> baseCofins;  // base_COFINS
  std::optional<double> aliqCofins;  // aliquota_COFINS
};

// The item's figures; unset where a rate they depend on is unset.
struct Impostos {
  std::optional<double> valorBaseIcms, valorIcms;
  std::optional<double> valorBcPis, valorPis;
  std::optional<double> valorBcCofins, valorCofins;
};

// Goods = net price x quantity + freight share - apportioned discount; the
// ICMS base is the goods times the base percentage, the ICMS that base times
// the rate; PIS and COFINS likewise, over the goods less the ICMS when
// `icmsForaDaBase` (PIS_COFINS_NFCE 3 or more). Each figure is computed from
// the previous ones as they are, without rounding: the stored column rounds.
Impostos CalculaImpostos(double valorLiq, double qtd, Money frete, double descRat, const Aliquotas& a,
                         bool icmsForaDaBase);

// ---- discounts and totals -----------------------------------------------------------

// The unit discount of the fiscal path: (list price x quantity - net price x
// quantity) in fixed point.
Money DescontoUnitario(double precoTabela, double valorLiq, double qtd);

// A collector's item in the budget total: price x quantity rounded to cents
// (half away from zero on its 15 significant digits).
Money ValorItemColeta(double preco, double qtd);

}  // namespace tessaro::routes::vendas

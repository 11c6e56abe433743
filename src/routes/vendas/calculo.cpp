/*
 * Implements the fixed-point arithmetic of the sales documents. Every double becomes Money through
 * EmDecimosMilesimos, which rounds and range-checks it, and sums and differences go through
 * overflow-checked builtins. All of them throw ValorForaDaFaixa through Fora. PreparaFrete derives
 * the freight ratio that RateioFrete::Parte applies item by item while it tracks the remainder,
 * and CalculaImpostos chains the ICMS, PIS and COFINS figures in floating point.
 */
#include "routes/vendas/calculo.h"

#include <cmath>
#include <cstdint>

#include "util/texto.h"

namespace tessaro::routes::vendas {

namespace {
// 2^63: the first value beyond a 64-bit count of 1/10000.
constexpr double kLimite = 9223372036854775808.0;

[[noreturn]] void Fora(const std::string& nome) {
  throw ValorForaDaFaixa("Valor fora da faixa permitida: " + nome);
}
}  // namespace

Money EmDecimosMilesimos(double valor, const std::string& nome) {
  // nearbyint follows the default rounding mode, ties to even, as
  // Money::FromDouble does; the check comes before the conversion.
  const double unidades = std::nearbyint(valor * static_cast<double>(Money::kScale));
  // Example: 1.23456 gives 12345.6 units, rounded to 12346. Both bounds are exact powers of two,
  // so a value that passes converts to int64 without loss.
  if (!(unidades >= -kLimite && unidades < kLimite)) Fora(nome);  // also NaN
  return Money::FromRaw(static_cast<std::int64_t>(unidades));
}

Money Soma(Money a, Money b, const std::string& nome) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a.Raw(), b.Raw(), &r)) Fora(nome);
  return Money::FromRaw(r);
}

Money Diferenca(Money a, Money b, const std::string& nome) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a.Raw(), b.Raw(), &r)) Fora(nome);
  return Money::FromRaw(r);
}

Frete PreparaFrete(std::optional<double> valorFrete, std::optional<double> totalNt,
                   std::optional<double> descontoNt) {
  Frete f;
  if (!valorFrete) return f;
  f.cabecalho = *valorFrete;
  f.total = EmDecimosMilesimos(*valorFrete, "VALOR_FRETE");
  // Example: freight 10, TOTAL_NT 110 and DESCONTO_NT 0 give a base of 1100000 - 100000 = 1000000
  // units, so the ratio is 0.1.
  if (f.total > Money()) {
    const double base = totalNt.value_or(0) * 10000.0 - static_cast<double>(f.total.Raw()) +
                        descontoNt.value_or(0) * 10000.0;
    // A zero base also clears the header's freight, so the stored VALOR_FRETE and every share
    // become 0.
    if (base == 0) {
      f.cabecalho = 0;
      f.total = Money();
    } else {
      f.razao = static_cast<double>(f.total.Raw()) / base;
    }
  }
  return f;
}

Money RateioFrete::Parte(std::size_t indice, std::optional<double> valorLiq, std::optional<double> qtd) {
  if (frete_.total <= Money()) return Money();
  // The last position gets the remainder whatever its values, so the shares add up to the total.
  // With ratio 0.1 and items worth 30 and 70, the first gets 3 and the last gets the 7 left.
  if (indice + 1 == elementos_) return resto_;
  // An earlier element without price or quantity gets 0, and its part stays in the remainder for
  // the last element.
  if (!valorLiq || !qtd) return Money();
  const Money parte = EmDecimosMilesimos(*valorLiq * *qtd * frete_.razao,
                                         "VALOR_FRETE do item " + std::to_string(indice + 1));
  resto_ = Diferenca(resto_, parte, "VALOR_FRETE");
  return parte;
}

Impostos CalculaImpostos(double valorLiq, double qtd, Money frete, double descRat, const Aliquotas& a,
                         bool icmsForaDaBase) {
  Impostos r;
  const double mercadoria = valorLiq * qtd + frete.ToDouble() - descRat;
  if (a.baseIcms) r.valorBaseIcms = mercadoria * *a.baseIcms / 100;
  if (r.valorBaseIcms && a.icms) r.valorIcms = *r.valorBaseIcms * *a.icms / 100;

  // Example: 10 x 2 + freight 1 - discount 1 = 20 of goods. A 100% base and an 18% rate give ICMS
  // 3.6; with the ICMS out of the base, PIS and COFINS start from 16.4.
  const double basePisCofins = mercadoria - (icmsForaDaBase ? r.valorIcms.value_or(0) : 0);
  auto contribuicao = [basePisCofins](const std::optional<double>& base, const std::optional<double>& aliquota,
                                      std::optional<double>& valorBc, std::optional<double>& valor) {
    if (base) valorBc = basePisCofins * *base / 100;
    if (valorBc && aliquota) valor = *valorBc * *aliquota / 100;
  };
  contribuicao(a.basePis, a.aliqPis, r.valorBcPis, r.valorPis);
  contribuicao(a.baseCofins, a.aliqCofins, r.valorBcCofins, r.valorCofins);
  return r;
}

Money DescontoUnitario(double precoTabela, double valorLiq, double qtd) {
  return EmDecimosMilesimos(precoTabela * qtd - valorLiq * qtd, "DESC_UNITARIO");
}

Money ValorItemColeta(double preco, double qtd) {
  const double produto = preco * qtd;
  // Checked first, so an infinite or NaN product throws under this name before any rounding.
  if (!std::isfinite(produto)) Fora("PRECO x QTD");
  return EmDecimosMilesimos(util::ArredondaFormatado(produto), "PRECO x QTD");
}

}  // namespace tessaro::routes::vendas

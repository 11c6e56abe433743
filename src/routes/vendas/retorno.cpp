/*
 * Does the return note's arithmetic on Money's raw fixed-point integers: products are formed
 * exactly in 128-bit integers, Divide rounds them back with an explicit tie rule, and Bruto throws
 * std::overflow_error when a result leaves the 64-bit range. DistribuiVendido must run first over
 * all load lines, since it sets each line's returned quantity; CalculaItemRetorno and Parte read
 * that quantity, and TotaisRetorno::Soma adds one item's figures into the invoice totals.
 */
#include "routes/vendas/retorno.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace tessaro::routes::vendas {

namespace {

__extension__ typedef __int128 Int128;

constexpr Int128 Potencia(int n) {
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// n / d to the nearest integer; `par`: ties to even, otherwise halves away
// from zero. d > 0.
Int128 Divide(Int128 n, Int128 d, bool par) {
  // Division truncates toward zero, so a negative remainder is raised by d and the quotient
  // lowered by one, giving the floor with 0 <= r < d: -7 / 2 becomes q = -4, r = 1.
  Int128 q = n / d, r = n % d;
  if (r < 0) {
    r += d;
    --q;
  }
  const Int128 dobro = 2 * r;
  // Twice the remainder against d decides: 5 / 2 has q 2 and an exact half, staying 2 with ties to
  // even and going to 3 away from zero; -7 / 2 stays -4 either way.
  if (dobro > d || (dobro == d && (par ? (q % 2 != 0) : (q >= 0)))) ++q;
  return q;
}

Money Bruto(Int128 v) {
  if (v > INT64_MAX || v < INT64_MIN) throw std::overflow_error("valor fora da faixa da nota de retorno");
  return Money::FromRaw(static_cast<std::int64_t>(v));
}

// A cent is 100 raw units at four decimals, so 1234 cents become raw 123400, that is 12.34.
Money Centavos(Int128 centavos) { return Bruto(centavos * 100); }

}  // namespace

void DistribuiVendido(std::vector<ItemCarga>& itens) {
  std::map<std::pair<std::int64_t, std::int64_t>, Money> restante;
  for (ItemCarga& i : itens) {
    // A product's first line stores its sold quantity; its later lines draw on what is left.
    auto [it, novo] = restante.emplace(std::make_pair(i.idDadosPro, i.filialDadosPro), i.vendido);
    Money& falta = it->second;
    Money parte;
    // A line takes the smaller of its quantity and what is left, or nothing when either is zero or
    // negative; what is left then drops by that part.
    if (i.qtd > Money() && falta > Money()) parte = falta < i.qtd ? falta : i.qtd;
    falta -= parte;
    i.vendidoLinha = parte;
    i.retorno = i.qtd - parte;
  }
}

Money Produto(Money a, Money b) {
  // Two raw values multiply to eight decimals, and dividing by the scale returns to four with ties
  // to even: 9.99 x 0.5 is 99900 x 5000 = 499500000, raw 49950, that is 4.995.
  return Bruto(Divide(Int128(a.Raw()) * b.Raw(), Money::kScale, true));
}

ItemRetorno CalculaItemRetorno(const ItemCarga& i) {
  ItemRetorno r;
  r.total = Produto(i.valun, i.retorno);
  r.icms = i.icms.Rounded(2);
  r.bascalc = i.bascalc.Rounded(2);
  const std::string cst = i.sit.size() >= 3 ? i.sit.substr(1, 2) : std::string();
  if (cst == "51") {
    r.valorBaseIcms = r.total.Rounded(2);
    // total (4 decimals) x rate (4) / 100, to cents: / 10^6 / 100.
    r.valorIcms = Centavos(Divide(Int128(r.total.Raw()) * r.icms.Raw(), Potencia(8), false));
  } else {
    r.valorBaseIcms = Centavos(Divide(Int128(r.total.Raw()) * i.bascalc.Raw(), Potencia(8), false));
    // total x share / 100 x rate / 100 (12 decimals), to cents.
    r.valorIcms =
        Centavos(Divide(Int128(r.total.Raw()) * i.bascalc.Raw() * r.icms.Raw(), Potencia(14), false));
  }
  return r;
}

Money Parte(Money valor, const ItemCarga& i) {
  // With nothing loaded there is no ratio to take, so the whole value is rounded to cents.
  if (i.qtd <= Money()) return valor.Rounded(2);
  // valor x returned / loaded (4 decimals), to cents.
  return Centavos(Divide(Int128(valor.Raw()) * i.retorno.Raw(), Int128(i.qtd.Raw()) * 100, false));
}

void TotaisRetorno::Soma(const ItemCarga& i, const ItemRetorno& r, const fiscal::TIBSCBSResultado& x) {
  bicms += r.valorBaseIcms;
  vicms += r.valorIcms;
  valor += r.total;
  custo += Parte(i.custo, i);
  valorPis += Parte(i.valorPis, i);
  valorCofins += Parte(i.valorCofins, i);
  valorFcp += Parte(i.valorFcp, i);
  stRetV += Parte(i.stRetV, i);
  valorIbpt += Parte(i.valorIbpt, i);
  ibsCbsBase += x.BaseCalculo;
  ibsUf += x.IBSUFValor;
  ibsMun += x.IBSMunValor;
  ibs += x.IBSValor;
  cbs += x.CBSValor;
  monoIbs += x.GMonoVIBS;
  monoCbs += x.GMonoVCBS;
}

std::string DadosRetorno(const std::string& chaveCarga) { return "Retorno FDV - NF carga: " + chaveCarga; }

}  // namespace tessaro::routes::vendas

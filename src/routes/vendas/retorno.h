#pragma once
// The arithmetic of the sales-force return note, apart from the database:
// what comes back of each line of the load note, the figures of a return
// item and the invoice totals.
//
// Quantities and money are fixed point with four decimals; a product of two
// of them is rounded back to four decimals with ties to even. "Rounded to
// two decimals" is the nearest hundredth with halves away from zero,
// computed on the exact decimal value.
#include <cstdint>
#include <string>
#include <vector>

#include "fiscal/ibscbs.h"
#include "fiscal/money.h"

namespace tessaro::routes::vendas {

using fiscal::Money;

// One line of the load note (PRODNF) with the quantity of its product sold
// on the trip, and what DistribuiVendido makes of it.
struct ItemCarga {
  std::string cod, unid, sit, ncm;
  std::int64_t idDadosPro = 0, filialDadosPro = 0;
  Money qtd, valun, custo, icms, bascalc;
  Money valorPis, valorCofins, valorFcp, valorIbpt, stRetV;
  Money vendido;       // the product's sold quantity (the same on each of its lines)
  Money vendidoLinha;  // the part of it that falls on this line
  Money retorno;       // qtd - vendidoLinha: what comes back
};

// Shares each product's sold quantity over the product's lines in their
// order, each line taking at most its own quantity: 5 + 5 loaded and 4 sold
// bring back 1 + 5. A line with nothing (or less than nothing) loaded takes
// no part.
void DistribuiVendido(std::vector<ItemCarga>& itens);

// a x b to four decimals, ties to even.
Money Produto(Money a, Money b);

// The figures of a return item.
struct ItemRetorno {
  Money total;           // VALUN x the returned quantity
  Money icms, bascalc;   // the load line's rate and base share, rounded to two decimals
  Money valorBaseIcms, valorIcms;
};

// SIT's situation code (its second and third characters) 51 (deferral): the
// base is the whole total and the ICMS the total at the (rounded) rate;
// otherwise the base is the total times the load line's unrounded base share
// and the ICMS that base at the rate. Each rounded to two decimals.
ItemRetorno CalculaItemRetorno(const ItemCarga& i);

// The load line's `valor` for the part that comes back (returned / loaded,
// 1 when nothing was loaded), rounded to two decimals.
Money Parte(Money valor, const ItemCarga& i);

// The invoice's totals, summed item by item.
struct TotaisRetorno {
  Money bicms, vicms, valor, custo, valorPis, valorCofins, valorFcp, stRetV, valorIbpt;
  Money ibsCbsBase, ibsUf, ibsMun, ibs, cbs, monoIbs, monoCbs;
  void Soma(const ItemCarga& i, const ItemRetorno& r, const fiscal::TIBSCBSResultado& ibscbs);
};

// The return invoice's DADOS_AD, by which a load note's return is found again.
std::string DadosRetorno(const std::string& chaveCarga);

}  // namespace tessaro::routes::vendas

#pragma once
// Pieces of the budget listing and the sales-force return note that are
// worth testing on their own, and the return note's routes.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/firebird.h"
#include "fiscal/money.h"
#include "web/json/json.h"
#include "web/route.h"

namespace tessaro::routes {

// POST /nota_retorno_fdv.
web::RouteTable RotasRetornoFdv();

namespace vendas {

// A text that reads as a number in the program's format (blanks around it,
// an optional sign, digits, at most one decimal comma, no grouping), written
// with a decimal point: "12,50" -> "12.50"; "1.234,50", "12.5", "" -> nothing.
std::optional<std::string> NumeroBr(std::string_view texto);

// A listed item's "TOTAL": valorliq x qtd + desc_rat_unitario, the product
// rounded to four decimals with ties to even (the sum is exact). The listing
// writes it as a JSON number in the shortest general form ("25", "4.995").
// Throws (std::overflow_error, ValorForaDaFaixa) out of the amounts' range.
fiscal::Money TotalItem(fiscal::Money valorLiq, fiscal::Money qtd, fiscal::Money descRat);

// The budgets of the listing, built from its rows (one per item): rows with
// the same key (ID_ORCA, COD_FILIAL) make one budget, in the order each key
// is first met, wherever its rows stand in the result.
class Agrupamento {
 public:
  using Chave = std::pair<std::int64_t, std::int64_t>;
  // Adds an item to its budget; `cabecalho` builds the budget's keys when the
  // key is new.
  void Adiciona(const Chave& chave, const std::function<json::Value()>& cabecalho, json::Value item);
  std::size_t Quantidade() const { return orcamentos_.size(); }
  // The budgets: the header keys, then "NUMERO_ITENS" and "ITENS_ORCAMENTO".
  json::Value Lista() &&;

 private:
  struct Orcamento {
    json::Value cabecalho;
    json::Value itens;
  };
  std::vector<Orcamento> orcamentos_;
  std::map<Chave, std::size_t> indice_;
};

}  // namespace vendas

}  // namespace tessaro::routes

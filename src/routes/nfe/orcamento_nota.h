#pragma once
// The budget statement: one row per item of a stored budget (ORCA with its
// PRODORCA rows) carrying everything an invoice of it needs: the item, the
// product's tax rule (ALIQUOTAS) with its in-state and out-of-state
// operations (NAT_OP), the product-branch cost, the NCM's margin and
// PIS/COFINS rates, the approximate tax burden, the ERP's NF-e settings
// (CONFIG), the seller's name, the payment plan and the issuing branch's
// regime. Used by the NF-e emission (POST /nfe) and by the conversion of a
// budget into an order; its interface stays as it is.
//
// Columns, besides orca.*, prodorca.* and aliquotas.* (in this order):
//   NATCOD, NATOP_COD_NAT, COD_FILIAL_NAT, PRIORITARIO   in-state operation: CFOP, key, branch, priority
//   NATCOD2, PRIORITARIO2                                 out-of-state operation: CFOP, priority
//   CUSTO                                                 TBLDADOSPRO.CUSTO of the item's product-branch row
//   CALC_PIS_COF                                          the operation's PIS/COFINS switch ("1" computes)
//   CONFIG_SERIE_NFE, CONFIG_CST_PIS, CONFIG_FRENTE_DEFAULT, CONFIG_CST_COFINS   from CONFIG (first row)
//   NOME_VEND                                             the budget's seller
//   NUM_PARC, TIPO, INTER_DIAS                            the budget's payment plan
//   ALIQ_NAC                                              first burden rate of the product's NCM
//   ID_DADOSPRO_FILIAL                                    the product's TBLDADOSPRO row in the issuing branch
//   UNID_PRO, CEST_PRO                                    the product's unit and CEST
//   ALIQ_SIMPLES, CRT                                     the issuing branch's Simples rate and regime
//   MVA_PROD, NCM_PROD, NCM_CST_PIS, NCM_ALIQUOTA_PIS, NCM_CST_COFINS, NCM_ALIQUOTA_COFINS   TBL_NCM_MVA
//
// Columns are fetched by name and the first column of a name answers
// (Query::Field): orca's columns win over prodorca's (ID_ORCA, COD_FILIAL,
// EST_FILIAL, STATUS, DESCONTO, VALOR_FRETE...), and prodorca's CUSTO over the
// product-branch cost, which LinhaOrcamento::CustoProduto() reads.
//
// An item whose product has no tax rule or whose rule has no operation (in
// state or out of state) drops out of the join: compare the row count with
// ItensDoOrcamento() to tell a budget with missing items.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/firebird.h"
#include "fiscal/money.h"

namespace tessaro::routes {

// The statement, with the parameters :ID_ORCA, :COD_FILIAL (the budget's key)
// and :FILIAL (the branch that issues the invoice).
extern const char* const kSqlOrcamentoNota;

// Binds the three parameters and opens the statement (rows are read with Next()).
void AbreOrcamentoNota(db::Query& q, std::int64_t idOrca, std::int64_t codFilial, std::int64_t filialNota);

// The number of PRODORCA rows of a budget (whatever their tax data).
std::int64_t ItensDoOrcamento(db::Connection& dm, std::int64_t idOrca, std::int64_t codFilial);

// A column as a fiscal amount: NUMERIC/DECIMAL and integers exactly, floating
// columns to the nearest 0.0001 (ties to even; one out of the amounts' range
// throws vendas::ValorForaDaFaixa), a text that is a number (with "." or
// ","); NULL and anything else give 0.
fiscal::Money ValorDoCampo(const db::Field& f);

// The current row of an open statement, read by column name (the first column
// of a name answers, case-insensitively). A column the row lacks reads as
// NULL: empty text, 0.
class LinhaOrcamento {
 public:
  explicit LinhaOrcamento(const db::Query& q) : q_(q) {}

  bool Tem(std::string_view coluna) const;
  bool Nulo(std::string_view coluna) const;
  // The column's text (NUMERIC with "," as the ERP's text form; CHAR right-trimmed).
  std::string Texto(std::string_view coluna) const;
  // The text without surrounding blanks.
  std::string TextoLimpo(std::string_view coluna) const;
  std::int64_t Inteiro(std::string_view coluna) const;
  fiscal::Money Valor(std::string_view coluna) const;
  // The product-branch row's unit cost (TBLDADOSPRO.CUSTO), not prodorca's.
  fiscal::Money CustoProduto() const;

  const db::Query& Query() const { return q_; }

 private:
  const db::Field* Campo(std::string_view coluna) const;
  const db::Query& q_;
};

}  // namespace tessaro::routes
